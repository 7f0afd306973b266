#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer,
# cross-builds the Windows programs, and runs them all with CTest (the
# Windows ones under Wine). Installs missing Debian packages first.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
mapfile -t packages < <(grep -hv '^#' "$root/scripts/build-packages.txt" "$root/scripts/test-packages.txt" | grep -v '^$')
"$root/scripts/ensure-packages.sh" "${packages[@]}"

build="$root/build/sanitize"
jobs=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLOBBY_SANITIZE=ON -DLOBBY_BUILD_TESTS=ON -DLOBBY_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The Windows programs, cross-built with warnings as errors into
# build-windows/, where the Wine tests (label windows) find them, and
# their zip.
"$root/scripts/windows-build.sh" -DLOBBY_WARNINGS_AS_ERRORS=ON
(cd "$root/build-windows" && cpack >/dev/null)
cd "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --output-on-failure -j "$jobs" --timeout 300
