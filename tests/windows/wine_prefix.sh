# Sourced by the Wine tests: wine_prefix WINDOWS_BUILD_DIR PROGRAM [PREFIX]
# skips (77) when the Windows build has no PROGRAM or Wine is missing,
# makes $work (scratch.sh), and points Wine at the build's prefix
# WINDOWS_BUILD_DIR/PREFIX (wine-prefix unless named; no display, no debug
# output), made on the first run. The Wine tests share wine-prefix and run
# at once; the CTest fixture wine (windows_prefix, windows_prefix_stop)
# makes it before them and stops its wine server after them.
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
  export WINEPREFIX=$1/${3:-wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    local started=$SECONDS
    wineboot -i >"$work/wineboot.out" 2>&1 || fail "wineboot: $(cat "$work/wineboot.out")"
    echo "made the Wine prefix $WINEPREFIX in $((SECONDS - started)) s"
  fi
}
