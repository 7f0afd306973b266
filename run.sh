#!/usr/bin/env bash
# Runs the lobby server in the current directory, where it keeps zor.ini and
# zorserver.log, with the arguments given, e.g.
#   ./run.sh LAN 16 my_serv 4077 EU
# Installs missing Debian packages first and builds the Release binaries of
# the server and of lobby-cli (nothing else: no tests, no benchmark tools)
# into build/ when they are missing or out of date (cmake decides); the
# build stays quiet unless it fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mapfile -t packages < <(grep -hv '^#' "$root/scripts/build-packages.txt" | grep -v '^$')
"$root/scripts/ensure-packages.sh" "${packages[@]}" >&2

build="$root/build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLOBBY_BUILD_TESTS=OFF >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
fi
if ! cmake --build "$build" --target lobby-server lobby-cli -j "$(nproc)" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
# The usage text names the command the operator typed.
exec -a "$0" "$build/lobby-server" "$@"
