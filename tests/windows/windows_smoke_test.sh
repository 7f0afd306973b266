#!/usr/bin/env bash
# lobby-server.exe under Wine, with Linux clients on loopback: --version;
# a LAN server on a free port that names a client, lists the game another
# one created, keeps its port from a second server, writes zor.ini and
# zorserver.log with CR LF line ends, and on SIGINT (Wine's Ctrl-C) runs
# its stop sequence and ends with status 1.
# In the Windows build's own Wine prefix (wine_prefix.sh); skips (77)
# without the .exe or Wine.
#   windows_smoke_test.sh WINDOWS_BUILD_DIR LOBBY_CLI
set -euo pipefail
windows_build=$1
cli=$2
server_exe=$windows_build/lobby-server.exe
# shellcheck source-path=SCRIPTDIR source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$windows_build" lobby-server.exe

version=$(wine "$server_exe" --version | tr -d '\r')
[[ $version == 0.9b ]] || fail "lobby-server.exe --version: $version"

cd "$work"
# exec: $pid is the Windows process itself, which Wine hands SIGINT to as
# a Ctrl-C.
(exec wine "$server_exe" LAN 16 smoke 0 EU) >"$work/console" 2>&1 </dev/null &
pid=$!
wait_for_console 'Listener at port' "lobby-server.exe"
port=$(grep -o 'Listener at port [0-9]*' "$work/console" | grep -o '[0-9]*$')
[[ $port -gt 0 ]] || fail "no port in: $(cat "$work/console")"

# Alice stays connected while Bob looks: her game lives with her.
"$cli" --bind 127.0.0.2 -c 'name Alice' -c 'create Race 4 1 0 0 alice_car' --wait 10 127.0.0.1 "$port" \
  >"$work/alice.out" 2>&1 &
alice=$!
wait_for_console 'got a new player Alice' "lobby-server.exe"
"$cli" --bind 127.0.0.3 -c 'name Bob' -c 'list' --wait 1 127.0.0.1 "$port" >"$work/bob.out" 2>&1 ||
  fail "Bob's client: $(cat "$work/bob.out")"
grep -q 'Race' "$work/bob.out" || fail "Bob's list has no game Race: $(cat "$work/bob.out")"
kill "$alice" 2>/dev/null || true
wait "$alice" 2>/dev/null || true
grep -q 'name: accepted' "$work/alice.out" || fail "Alice was not named: $(cat "$work/alice.out")"

# A second server cannot take the port of the first (SO_EXCLUSIVEADDRUSE).
mkdir "$work/second"
status=0
(cd "$work/second" && exec wine "$server_exe" LAN 16 second "$port" EU) >"$work/second.out" 2>&1 </dev/null ||
  status=$?
[[ $status -eq 1 ]] || fail "a second server on port $port: status $status: $(cat "$work/second.out")"
grep -q "Can not listen at port $port" "$work/second.out" || fail "second server: $(cat "$work/second.out")"

kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 1 ]] || fail "Ctrl-C ended lobby-server.exe with status $status, not 1: $(cat "$work/console")"
grep -q 'Network manager is destroyed' "$work/console" || fail "no stop sequence: $(cat "$work/console")"

for file in zor.ini zorserver.log; do
  [[ -s $file ]] || fail "no $file"
  # Every line feed comes after a carriage return.
  bare=$(LC_ALL=C tr -cd '\n' <"$file" | wc -c)
  pairs=$(LC_ALL=C grep -c $'\r$' "$file" || true)
  [[ $bare -eq $pairs ]] || fail "$file: $bare line ends, $pairs of them CR LF"
done
echo "lobby-server.exe under Wine: version, LAN session on port $port, CR LF files, Ctrl-C status 1"
