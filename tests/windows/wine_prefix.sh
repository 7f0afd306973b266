# Sourced by the Wine tests: wine_prefix WINDOWS_BUILD_DIR PROGRAM skips
# (77) when the Windows build has no PROGRAM or Wine is missing, makes
# $work (scratch.sh), and sets up the build's own Wine prefix
# (WINDOWS_BUILD_DIR/wine-prefix, no display, no debug output), made on
# the first run. The prefix's wine server is stopped at exit, so the test's
# output closes with the test.
# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR source=../install/scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/../install/scratch.sh"

wine_prefix() {
  if [[ ! -f $1/$2 ]]; then
    echo "no $1/$2: the Windows build is not configured (scripts/windows-build.sh)"
    exit 77
  fi
  if ! command -v wine >/dev/null; then
    echo "wine is not installed (scripts/windows-packages.txt)"
    exit 77
  fi
  scratch_dir windows
  export WINEPREFIX=$1/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  trap wine_cleanup EXIT
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    local started=$SECONDS
    wineboot -i >"$work/wineboot.out" 2>&1 || fail "wineboot: $(cat "$work/wineboot.out")"
    echo "made the Wine prefix in $((SECONDS - started)) s"
  fi
}

wine_cleanup() {
  scratch_cleanup
  wineserver -k 2>/dev/null || true
}
