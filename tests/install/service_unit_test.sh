#!/usr/bin/env bash
# The systemd unit of contrib/systemd: systemd-analyze verify finds nothing
# to say about it, systemd-analyze security rates its sandbox at most
# kMaxExposure (both skipped, status 77, without systemd-analyze), and its
# ExecStart line with the shipped settings file starts the server, which
# SIGTERM, the unit's stop signal, ends with status 1, the unit's success.
#   service_unit_test.sh CONTRIB_SYSTEMD_DIR SERVER_BINARY
set -euo pipefail
dir=$1
server=$2
unit=$dir/lobby-server.service
settings=$dir/lobby-server.default
# How long the server gets to stop, in tenths of a second.
readonly wait_limit_tenths=100
# The highest overall exposure systemd-analyze security may give the unit
# ("OK" is below 4.0; a well-sandboxed network service scores about 1).
readonly max_exposure=2.0

# shellcheck source-path=SCRIPTDIR source=scratch.sh
source "$(dirname "$0")/scratch.sh"
scratch_dir unit

# Runs the unit's command line as systemd would: ${NAME} becomes the value
# of NAME from the settings file, as one argument.
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
[[ -n $exec_line ]] || fail "no ExecStart line"
read -ra words <<<"$exec_line"
(
  set -a
  # shellcheck source=/dev/null
  . "$settings"
  set +a
  PORT=0  # any free port
  args=()
  for word in "${words[@]:1}"; do
    if [[ $word =~ ^\$\{([A-Z_]+)\}$ ]]; then
      name=${BASH_REMATCH[1]}
      [[ -n ${!name-} ]] || { echo "FAIL: the settings file sets no $name" >&2; exit 1; }
      args+=("${!name}")
    else
      args+=("$word")
    fi
  done
  printf '%s\n' "${args[@]}" >"$work/args"
) || exit 1
mapfile -t args <"$work/args"

mkdir "$work/state"
(cd "$work/state" && exec "$server" "${args[@]}") >"$work/console" 2>&1 </dev/null &
pid=$!
wait_for_console 'Listener at port' "the server"
grep -q 'Listener at port' "$work/console" || fail "the server did not come up: $(cat "$work/console")"
[[ -s $work/state/zor.ini && -s $work/state/zorserver.log ]] || fail "no zor.ini or zorserver.log in the working directory"

kill -TERM "$pid"
for ((i = 0; i < wait_limit_tenths; ++i)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 1 ]] || fail "SIGTERM ended the server with status $status, not 1"
grep -q '^SuccessExitStatus=1$' "$unit" || fail "the unit does not count status 1 as success"
grep -q '^KillSignal=SIGTERM$' "$unit" || fail "the unit does not stop the server with SIGTERM"
for directive in Type=notify 'WatchdogSec=[1-9]' RuntimeDirectory=lobby-server StateDirectory=lobby-server \
  DynamicUser=yes 'RestrictAddressFamilies=AF_INET AF_UNIX$'; do
  grep -q "^$directive" "$unit" || fail "the unit has no $directive"
done

if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: the unit was not verified"
  exit 77
fi
# verify checks that ExecStart's program exists: point it at the build's.
sed -e "s#^ExecStart=[^ ]*#ExecStart=$server#" -e "s#^EnvironmentFile=.*#EnvironmentFile=$settings#" \
  "$unit" >"$work/lobby-server.service"
status=0
output=$(systemd-analyze verify --man=no "$work/lobby-server.service" 2>&1) || status=$?
if grep -q 'lobby-server' <<<"$output"; then
  fail "systemd-analyze verify: $output"
fi
if [[ $status -ne 0 ]]; then
  echo "systemd-analyze verify cannot run here (status $status): $output"
  exit 77
fi

output=$(systemd-analyze security --offline=yes --no-pager "$work/lobby-server.service" 2>&1) ||
  fail "systemd-analyze security: $output"
exposure=$(sed -n 's/.*Overall exposure level for lobby-server.service: \([0-9.]*\).*/\1/p' <<<"$output")
[[ -n $exposure ]] || fail "no exposure level in: $output"
awk -v got="$exposure" -v most="$max_exposure" 'BEGIN { exit !(got <= most) }' ||
  fail "exposure $exposure is above $max_exposure: $(grep '✗' <<<"$output")"
echo "unit verified, exposure $exposure; the server started with the shipped settings and stopped with status 1"
