#!/usr/bin/env bash
# The Windows build's unit tests (portable_tests.exe: buffers, helpers,
# budgets, the admin parser and bans, the WSAPoll wait backend on
# loopback) under Wine, in the build's own prefix; skips (77) without the
# .exe or Wine.
#   windows_unit_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
windows_build=$1
# shellcheck source-path=SCRIPTDIR source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$windows_build" portable_tests.exe
wine "$windows_build/portable_tests.exe" --gtest_brief=1
