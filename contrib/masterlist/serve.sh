#!/usr/bin/env bash
# Serves the master list of lobby servers with nginx and fcgiwrap.
#
#   serve.sh [--background] [--host HOST] [--user NAME] ADDRESS PORT [RUNTIME_DIR]
#   serve.sh stop RUNTIME_DIR
#
# Everything lives in the runtime folder (a new temporary folder when none is
# given): nginx.conf, the pid files, logs/, tmp/, cache/ (lists kept a few
# seconds), the fcgiwrap socket, www/ with zor.txt, cgi-bin/ with a copy of
# zor.pl, and data/servers.sqlite, the list itself, which survives a restart
# on the same folder (a data/servers.tsv of the earlier form is imported by
# the script's first run). zor.txt names
# HOST (default ADDRESS) as the host of the registration script.
#
# Without --background nginx runs in the foreground until Ctrl-C or TERM,
# and fcgiwrap is stopped with it. With --background both keep running after
# the script returns; it prints the runtime folder and the two pids, and
# "serve.sh stop RUNTIME_DIR" ends them.
#
# As root, nginx's workers and fcgiwrap (so the script) run as NAME of
# --user, by default www-data (or nobody), and the runtime folder is given to
# that user; this also works inside a network namespace made by root
# ("unshare -n", then "ip link set lo up"), where port 80 is free. As another
# user everything runs as that user, which cannot bind a port below 1024
# unless the system allows it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
# nginx and fcgiwrap get this long to come up or go away.
readonly wait_limit_tenths=50

usage() {
  echo "usage: $0 [--background] [--host HOST] [--user NAME] ADDRESS PORT [RUNTIME_DIR]" >&2
  echo "       $0 stop RUNTIME_DIR" >&2
  exit 2
}

fail() {
  echo "serve.sh: $*" >&2
  exit 1
}

find_program() {
  command -v "$1" 2>/dev/null || { [[ -x /usr/sbin/$1 ]] && echo "/usr/sbin/$1"; } ||
    fail "$1 is not installed (Debian package $1)"
}

# True while PID is a live process started for runtime folder DIR: its
# command line names the folder, which guards against a reused pid. A
# zombie has an empty command line and counts as gone.
runs_for() {
  local pid=$1 dir=$2 cmdline
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  cmdline=$( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || return 1
  [[ $cmdline == *"$dir/"* ]]
}

# True while PID is a process that has not ended (a zombie has ended).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

read_pid() {
  [[ -r $1 ]] && tr -dc '0-9' <"$1"
}

# Sends TERM to TARGET (a pid, or -pid for a process group) and waits for
# PID to end; KILL after the wait limit.
end_process() {
  local pid=$1 target=$2 dir=$3 tenths=0
  runs_for "$pid" "$dir" || return 0
  kill -TERM -- "$target" 2>/dev/null || true
  while runs_for "$pid" "$dir"; do
    if ((++tenths > wait_limit_tenths)); then
      kill -KILL -- "$target" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
}

stop_fcgiwrap() {
  local dir=$1 pid
  pid=$(read_pid "$dir/fcgiwrap.pid") || true
  # fcgiwrap leads its own session, so its prefork children go with the group.
  [[ -n $pid ]] && end_process "$pid" "-$pid" "$dir"
  rm -f "$dir/fcgiwrap.pid" "$dir/fcgiwrap.sock"
}

stop_nginx() {
  local dir=$1 pid
  pid=$(read_pid "$dir/nginx.pid") || true
  [[ -n $pid ]] && end_process "$pid" "$pid" "$dir"
  rm -f "$dir/nginx.pid"
}

stop_all() {
  [[ -d $1 ]] || fail "no runtime folder $1"
  local dir
  dir=$(cd "$1" && pwd -P)
  stop_nginx "$dir"
  stop_fcgiwrap "$dir"
}

if [[ ${1:-} == stop ]]; then
  [[ $# -eq 2 ]] || usage
  stop_all "$2"
  exit 0
fi

background=false
script_host=
service_user=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --background) background=true; shift ;;
    --host) [[ $# -ge 2 ]] || usage; script_host=$2; shift 2 ;;
    --user) [[ $# -ge 2 ]] || usage; service_user=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ $# -eq 2 || $# -eq 3 ]] || usage
address=$1
port=$2

# These values go into nginx.conf and zor.txt unquoted by sed: only plain
# characters are let through.
[[ $address =~ ^[A-Za-z0-9.-]+$ ]] || fail "ADDRESS must be an IPv4 address or a host name"
[[ $port =~ ^[0-9]{1,5}$ ]] || fail "PORT must be 1 to 65535"
port=$((10#$port))
((port >= 1 && port <= 65535)) || fail "PORT must be 1 to 65535"
if [[ -z $script_host ]]; then
  [[ $address != 0.0.0.0 ]] || fail "give --host HOST: lobby servers cannot connect to 0.0.0.0"
  script_host=$address
fi
[[ $script_host =~ ^[A-Za-z0-9.-]+$ ]] || fail "--host must be a host name or an IPv4 address"
if ((port != 80)); then
  echo "serve.sh: note: lobby servers connect to port 80 only; port $port is for trying it out" >&2
fi

nginx=$(find_program nginx)
fcgiwrap=$(find_program fcgiwrap)
perl -MDBI -MDBD::SQLite -e 1 2>/dev/null ||
  fail "Perl's DBD::SQLite is not installed (Debian package libdbd-sqlite3-perl)"

if [[ $# -eq 3 ]]; then
  mkdir -p "$3"
  runtime=$(cd "$3" && pwd -P)
else
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/zor-masterlist.XXXXXX")
  runtime=$(cd "$runtime" && pwd -P)
fi
[[ $runtime =~ ^[A-Za-z0-9._/+-]+$ ]] ||
  fail "runtime folder path may hold only letters, digits and . _ / + -: $runtime"
if runs_for "$(read_pid "$runtime/nginx.pid" || true)" "$runtime"; then
  fail "a master list already runs in $runtime (serve.sh stop $runtime)"
fi

user_line=
run_as=()
if (($(id -u) == 0)); then
  if [[ -z $service_user ]]; then
    service_user=nobody
    id -u www-data >/dev/null 2>&1 && service_user=www-data
  fi
  id -u "$service_user" >/dev/null 2>&1 || fail "no user $service_user"
  service_group=$(id -gn "$service_user")
  user_line="user $service_user $service_group;"
  run_as=(setpriv --reuid="$service_user" --regid="$service_group" --init-groups --)
elif [[ -n $service_user ]]; then
  fail "--user needs root"
fi

mkdir -p "$runtime"/{logs,tmp,cache,www,cgi-bin,data}
install -m 0755 "$here/cgi-bin/zor.pl" "$runtime/cgi-bin/zor.pl"
sed "s|@SCRIPT_HOST@|$script_host|" "$here/zor.txt" >"$runtime/www/zor.txt"
sed -e "s|@RUNTIME@|$runtime|g" -e "s|@LISTEN@|$address:$port|" -e "s|@USER@|$user_line|" \
  "$here/nginx.conf.in" >"$runtime/nginx.conf"
if ((${#run_as[@]})); then
  chown -R "$service_user:$service_group" "$runtime"
  "${run_as[@]}" test -w "$runtime/data" -a -x "$runtime/cgi-bin/zor.pl" ||
    fail "cannot run as $service_user, or $service_user cannot reach $runtime (is a parent folder closed to it?)"
fi

rm -f "$runtime/fcgiwrap.sock"
# Each child runs one script at a time; changes queue in the database, lists
# are mostly answered by nginx's cache.
setsid "${run_as[@]}" "$fcgiwrap" -f -c 8 -s "unix:$runtime/fcgiwrap.sock" \
  </dev/null >>"$runtime/logs/fcgiwrap.log" 2>&1 &
fcgiwrap_pid=$!
echo "$fcgiwrap_pid" >"$runtime/fcgiwrap.pid"
tenths=0
until [[ -S $runtime/fcgiwrap.sock ]]; do
  if ! alive "$fcgiwrap_pid" || ((++tenths > wait_limit_tenths)); then
    stop_fcgiwrap "$runtime"
    fail "fcgiwrap did not start; see $runtime/logs/fcgiwrap.log"
  fi
  sleep 0.1
done

nginx_args=(-p "$runtime/" -e "$runtime/logs/error.log" -c "$runtime/nginx.conf")

if $background; then
  if ! "$nginx" "${nginx_args[@]}"; then
    stop_fcgiwrap "$runtime"
    fail "nginx did not start; see $runtime/logs/error.log"
  fi
  tenths=0
  until runs_for "$(read_pid "$runtime/nginx.pid" || true)" "$runtime"; do
    if ((++tenths > wait_limit_tenths)); then
      stop_all "$runtime"
      fail "nginx did not start; see $runtime/logs/error.log"
    fi
    sleep 0.1
  done
  echo "runtime_dir=$runtime"
  echo "nginx_pid=$(read_pid "$runtime/nginx.pid")"
  echo "fcgiwrap_pid=$fcgiwrap_pid"
  echo "serve.sh: serving http://$address:$port/zor.txt; stop with: $0 stop $runtime" >&2
  exit 0
fi

echo "serve.sh: serving http://$address:$port/zor.txt from $runtime; Ctrl-C stops" >&2
trap 'stop_fcgiwrap "$runtime"' EXIT
"$nginx" "${nginx_args[@]}" -g 'daemon off;' &
nginx_pid=$!
trap 'kill -TERM "$nginx_pid" 2>/dev/null || true' INT TERM HUP
# wait returns early when a trapped signal arrives; wait again for nginx's end.
status=0
while kill -0 "$nginx_pid" 2>/dev/null; do
  wait "$nginx_pid" && status=0 || status=$?
done
exit "$status"
