#!/usr/bin/env bash
# Takes the screenshots of the server browser page for the README: starts
# the master list host on 127.0.0.1:80 of a private network namespace,
# registers a few real lobby servers (INET mode) with it, and lets headless
# Chromium render the page at a desktop and at a phone width.
#
#   contrib/masterlist/screenshot.sh LOBBY_SERVER_BINARY [OUTPUT_DIR]
#
# Writes OUTPUT_DIR/browser.png and OUTPUT_DIR/browser-phone.png (default:
# this folder). Needs root (the namespace and port 80), nginx, fcgiwrap,
# libdbd-sqlite3-perl and chromium. Everything it starts is stopped when it
# ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: $0 LOBBY_SERVER_BINARY [OUTPUT_DIR]" >&2; exit 2; }
lobby=$(realpath "$1")
out=$(realpath "${2:-$here}")

if [[ -z ${MASTERLIST_SCREENSHOT_IN_NETNS:-} ]]; then
  (($(id -u) == 0)) || { echo "screenshot.sh: needs root for its network namespace" >&2; exit 1; }
  export MASTERLIST_SCREENSHOT_IN_NETNS=1
  exec unshare -n -- "$0" "$lobby" "$out"
fi
ip link set lo up

work=$(mktemp -d "${TMPDIR:-/tmp}/masterlist-screenshot.XXXXXX")
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$here/serve.sh" stop "$work/host" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"$here/serve.sh" --background --host localhost 127.0.0.1 80 "$work/host" >/dev/null

lobbies=(
  "EU|Friday Night Racing"
  "EU|Berlin 24/7"
  "NA|Newcomers welcome"
  "AS|Tokyo ladder"
  "SA|<script>alert('hi')</script>"
  "EU|Clan & friends"
)
for i in "${!lobbies[@]}"; do
  continent=${lobbies[$i]%%|*}
  name=${lobbies[$i]#*|}
  dir="$work/lobby$i"
  mkdir -p "$dir"
  printf '[NetSetup]\nRefHost=localhost\nRefFile=http://localhost/zor.txt\nScrHost=\nScrFile=\n' >"$dir/zor.ini"
  (cd "$dir" && exec "$lobby" INET 16 "$name" 0 "$continent" </dev/null >"$dir/console.log" 2>&1) &
  pids+=("$!")
  for _ in $(seq 100); do
    grep -q "Registred server" "$dir/zorserver.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "Registred server" "$dir/zorserver.log" 2>/dev/null ||
    { echo "screenshot.sh: lobby '$name' did not register; see its log:" >&2; cat "$dir/zorserver.log" >&2 || true; exit 1; }
  # Renewal ages differ a little, as on a real list.
  sleep 1
done

page='http://127.0.0.1/cgi-bin/zor.pl?action=list&format=html'
shoot() {
  local size=$1 file=$2
  timeout 60 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$work/profile" --window-size="$size" --screenshot="$file" "$page" >/dev/null 2>&1
  echo "screenshot.sh: wrote $file"
}
shoot 1000,420 "$out/browser.png"
shoot 412,900 "$out/browser-phone.png"
