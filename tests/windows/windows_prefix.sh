#!/usr/bin/env bash
# The CTest fixture of the Wine tests: makes the Windows build's shared Wine
# prefix before them (start), and stops its wine server after them (stop),
# so no Windows program of a test outlives the run. Skips (77) without the
# Windows build or Wine.
#   windows_prefix.sh WINDOWS_BUILD_DIR start|stop
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$1" lobby-server.exe
if [[ $2 == stop ]]; then
  wineserver -k 2>/dev/null || true
fi
