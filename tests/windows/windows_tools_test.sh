#!/usr/bin/env bash
# lobby-cli.exe with lobby-server.exe under Wine: as a client (names
# itself, makes a game a Linux client sees, lists it), and on the admin
# channel, the named pipe \\.\pipe\lobby-admin-PORT: status, users, kick,
# an unknown command, commands from standard input, an idle session closed
# by the server, reopen-log (the log
# renamed whole, a new one started, CR LF and no NUL in both); and a
# connection to the pipe's loopback bridge from outside is refused.
# Skips (77) without the .exe files or Wine.
#   windows_tools_test.sh WINDOWS_BUILD_DIR LOBBY_CLI
set -euo pipefail
windows_build=$1
cli=$2
server_exe=$windows_build/lobby-server.exe
cli_exe=$windows_build/lobby-cli.exe
# shellcheck source-path=SCRIPTDIR source=wine_prefix.sh
source "$(dirname "$0")/wine_prefix.sh"
wine_prefix "$windows_build" lobby-cli.exe

cd "$work"
printf '[Admin]\nSessionTimeout=1\n' >lobby.ini
(exec wine "$server_exe" LAN 16 tools 0 EU) >"$work/console" 2>&1 </dev/null &
pid=$!
wait_for_console 'Admin socket at' "lobby-server.exe"
port=$(grep -o 'Listener at port [0-9]*' "$work/console" | grep -o '[0-9]*$')
pipe="\\\\.\\pipe\\lobby-admin-$port"
grep -qF "Admin socket at $pipe" "$work/console" || fail "no pipe $pipe: $(cat "$work/console")"

# The client: Erin's game, seen by a Linux client.
wine "$cli_exe" --bind 127.0.0.41 -c 'name Erin' -c 'create Rally 4 1 0 0 car' --wait 8 127.0.0.1 "$port" \
  >"$work/erin.out" 2>&1 &
erin=$!
wait_for_console 'got a new player Erin' "lobby-server.exe"
"$cli" --bind 127.0.0.42 -c 'name Finn' -c 'list' --wait 1 127.0.0.1 "$port" >"$work/finn.out" 2>&1 ||
  fail "Finn's client: $(cat "$work/finn.out")"
grep -q 'Rally' "$work/finn.out" || fail "no game Rally for Finn: $(cat "$work/finn.out")"

admin() { wine "$cli_exe" --admin "$pipe" "$@" 2>&1 | tr -d '\r'; }
status_out=$(admin -c status)
grep -q "^port: $port$" <<<"$status_out" || fail "status: $status_out"
users_out=$(admin -c users)
grep -q 'Erin' <<<"$users_out" || fail "users: $users_out"
admin -c 'kick Erin testing' >/dev/null || fail "kick Erin"
wait "$erin" 2>/dev/null || true
grep -q 'Admin: kick (testing) user Erin' zorserver.log || fail "no kick in the log"
status=0
wine "$cli_exe" --admin "$pipe" -c 'frobnicate' >"$work/bad.out" 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "an unknown command: status $status: $(cat "$work/bad.out")"
piped=$(printf 'status\nbans\n' | wine "$cli_exe" --admin "$pipe" 2>&1 | tr -d '\r')
grep -q "^port: $port$" <<<"$piped" || fail "commands from standard input: $piped"

# A program that finds the bridges' loopback listener gets no admin session.
bridge=$(grep -o 'bridged through 127\.0\.0\.1:[0-9]*' "$work/console" | grep -o '[0-9]*$')
[[ -n $bridge ]] || fail "no bridge port in: $(cat "$work/console")"
answer=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$bridge; echo status >&3; cat <&3" 2>/dev/null || true)
[[ -z $answer ]] || fail "the bridge listener answered an outsider: $answer"
grep -q "^admin_connections: 1$" <<<"$(admin -c status)" || fail "the outsider holds an admin session"

# The server's close of a session reaches the pipe's client: an idle one
# is told and ends (status 4) while its input is still open.
mkfifo "$work/idle.in"
sleep 20 >"$work/idle.in" 2>/dev/null &
holder=$!
status=0
timeout 15 wine "$cli_exe" --admin "$pipe" <"$work/idle.in" >"$work/idle.out" 2>&1 || status=$?
kill "$holder" 2>/dev/null || true
[[ $status -eq 4 ]] || fail "an idle admin client: status $status: $(cat "$work/idle.out")"
grep -q 'idle for 1 s' "$work/idle.out" || fail "the idle client was not told: $(cat "$work/idle.out")"

rotated=$(admin -c reopen-log)
old=${rotated#renamed: }
[[ $rotated == "renamed: zorserver-"*.log && -f $old ]] || fail "reopen-log: $rotated"
"$cli" --bind 127.0.0.43 -c 'name Gail' --wait 0 127.0.0.1 "$port" >/dev/null 2>&1 || true
for tenths in $(seq 50); do grep -q 'set name <Gail>' zorserver.log && break; sleep 0.1; done
grep -q 'set name <Erin>' "$old" || fail "the renamed log lacks the early lines"
grep -q 'set name <Gail>' zorserver.log || fail "the new log lacks the later lines"
head -1 zorserver.log | grep -q 'Log file reopened' || fail "new log starts: $(head -1 zorserver.log)"

kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 1 ]] || fail "Ctrl-C: status $status"
for file in zorserver.log "$old"; do
  [[ $(LC_ALL=C tr -cd '\000' <"$file" | wc -c) -eq 0 ]] || fail "$file has NUL bytes"
  bare=$(LC_ALL=C tr -cd '\n' <"$file" | wc -c)
  pairs=$(LC_ALL=C grep -c $'\r$' "$file" || true)
  [[ $bare -eq $pairs ]] || fail "$file: $bare line ends, $pairs of them CR LF"
done
echo "lobby-cli.exe under Wine: client on port $port, admin through $pipe, reopen-log to $old"
