#!/usr/bin/env bash
# Cross-builds lobby-server.exe and lobby-cli.exe for 64-bit Windows into
# build-windows/ (cmake --preset windows), installing the Debian packages it
# needs first as the other scripts do. Extra arguments go to the configure step, e.g.
#   scripts/windows-build.sh -DLOBBY_WARNINGS_AS_ERRORS=ON
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mapfile -t packages < <(grep -hv '^#' "$root/scripts/windows-packages.txt" | grep -v '^$')
# The build machine's own cmake and make come from the build's list.
packages+=(cmake make)
"$root/scripts/ensure-packages.sh" "${packages[@]}" >&2

cd "$root"
cmake --preset windows "$@" >/dev/null
cmake --build --preset windows -j "$(nproc)"
