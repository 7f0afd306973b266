#!/usr/bin/env bash
# Runs a Linux test binary whose tests start the server (ServerProcess)
# against the Windows build under Wine instead: LOBBY_TEST_SERVER_COMMAND
# names "wine WINDOWS_BUILD_DIR/lobby-server.exe", and the real Linux
# clients of the tests talk to it on loopback as they do to the Linux
# binary. PREFIX is the Wine prefix's folder in the build (wine-prefix,
# shared; a test in a network namespace of its own needs a prefix of its
# own, whose wine server starts inside it and is stopped at the end).
# Skips (77) without the Windows build or Wine.
#   wine_gtest.sh WINDOWS_BUILD_DIR PREFIX TEST_BINARY [ARGUMENTS...]
set -euo pipefail
windows_build=$(cd "$1" 2>/dev/null && pwd || echo "$1")
prefix=$2
binary=$3
shift 3
# shellcheck source-path=SCRIPTDIR source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$windows_build" lobby-server.exe "$prefix"
if [[ $prefix != wine-prefix ]]; then
  # The first Windows program of the test starts this prefix's wine server,
  # in the test's own network.
  wineserver -k 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true; scratch_cleanup' EXIT
fi
export LOBBY_TEST_SERVER_COMMAND="wine $windows_build/lobby-server.exe"
"$binary" --gtest_brief=1 "$@"
