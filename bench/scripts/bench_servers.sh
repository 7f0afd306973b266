# Starting and stopping the benchmark's servers on loopback, one at a time.
# Sourced by bench.sh, which provides $build, $work and the array
# server_pids (every server still to stop when the script ends).
# start_server sets server_pid and server_port; each server runs in a fresh
# folder under $work (the lobby writes its log and zor.ini there) with its
# console in console.txt.

# The lobby's limits (lobby.ini, section [Limits]) stay on in every run, so
# that their cost per frame is in every figure: a row whose load stays
# within the defaults runs with them, a saturation row raises the limits
# its load would hit to a value no run reaches (0 would turn them off).
# Profiles: a name and the keys it raises; every other key keeps its
# default (contrib/settings/lobby.ini).
raised_limit=1000000000
declare -A limit_profiles=(
  [defaults]=""
  [frames]="FramesPerSecond FrameBurst UserBytesPerSecond UserBurstBytes GameBytesPerSecond GameBurstBytes"
  [chat]="FramesPerSecond FrameBurst UserBytesPerSecond UserBurstBytes LobbyBytesPerSecond LobbyBurstBytes LobbyChatPerSecond LobbyChatBurst LobbyTotalBytesPerSecond LobbyTotalBurstBytes LobbyBlockBytesPerSecond LobbyBlockBurstBytes"
)
declare -A limit_profile_text=(
  [defaults]="defaults"
  [frames]="frame and relay budgets raised"
  [chat]="frame, relay and General_chat budgets raised"
)

# The lobby.ini of a profile.
lobby_ini() {
  local key
  echo "[Limits]"
  [[ -n "${limit_profiles[$1]}" ]] || echo "; every limit at its default"
  for key in ${limit_profiles[$1]}; do echo "$key=$raised_limit"; done
}

# Cores: each server runs on one core of its own, the last one this script
# may use, and the load tool on all the others, the way single-threaded
# servers are measured: a server thread that the scheduler moves between
# cores, or puts beside a busy client thread, makes one run differ from
# the next by more than the servers differ. BENCH_PIN=0 leaves placement
# to the scheduler. Sets server_pin and load_pin (command prefixes, empty
# when not pinning), server_core, load_cores and load_core_count.
choose_cores() {
  local list cpus=() part first last cpu
  server_pin=() load_pin=() server_core="" load_cores="" load_core_count=0
  [[ "${BENCH_PIN:-1}" != 0 ]] || return 0
  command -v taskset >/dev/null || return 0
  list=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//') || return 0
  for part in ${list//,/ }; do
    first=${part%-*} last=${part#*-}
    for ((cpu = first; cpu <= last; cpu++)); do cpus+=("$cpu"); done
  done
  ((${#cpus[@]} >= 2)) || return 0
  server_core=${cpus[-1]}
  unset 'cpus[-1]'
  load_cores=$(IFS=,; echo "${cpus[*]}")
  load_core_count=${#cpus[@]}
  server_pin=(taskset -c "$server_core")
  load_pin=(taskset -c "$load_cores")
}
choose_cores

# Idle cores: while the script runs they poll instead of halting (a CPU
# latency request of 0 us, /dev/cpu_dma_latency held open until the script
# ends), as latency benchmarks run. On a virtual machine a halted core
# wakes through an exit to the host: every delivery to a client whose core
# had halted costs the sending server's core tens of microseconds, and
# whether the load's cores halted between frames moved a run's delays by a
# third. BENCH_POLL=0 leaves the idle policy alone. Sets idle_polling to 1
# when the request holds.
hold_idle_polling() {
  idle_polling=0
  [[ "${BENCH_POLL:-1}" != 0 && -w /dev/cpu_dma_latency ]] || return 0
  exec {idle_latency_fd}>/dev/cpu_dma_latency || return 0
  # One write of a binary 32-bit 0.
  printf '\0\0\0\0' >&"$idle_latency_fd" && idle_polling=1
}
hold_idle_polling

# How each kind is started, for the document; PORT stands for the port.
declare -A server_command=(
  [lobby]="build/lobby-server LAN 20000 bench 0 EU   # in an empty folder with the row's lobby.ini; port 0: the kernel chooses"
  [redis]="redis-server --bind 127.0.0.1 --port PORT --save '' --appendonly no --maxclients 20000 --daemonize no --protected-mode no"
  [relay]="build/minimal-relay 0   # port 0: the kernel chooses"
)

# Prints the first text in file matching the extended regular expression,
# waiting up to 10 s for it while process pid lives.
wait_for_text() {
  local file=$1 pattern=$2 pid=$3 tries
  for ((tries = 0; tries < 200; tries++)); do
    grep -m 1 -oE "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# A port of 127.0.0.1 below the ephemeral range that refuses connections now.
free_port() {
  local port tries
  for ((tries = 0; tries < 100; tries++)); do
    port=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# start_server KIND [PROFILE]: a fresh server of kind lobby, redis or relay,
# the lobby with the limits of PROFILE (default: defaults), which it keeps in
# server_limits; ends the script when the server does not come up.
start_server() {
  local kind=$1 dir console found=""
  server_limits=${2:-defaults}""
  dir=$(mktemp -d "$work/$kind.XXXXXX")
  console="$dir/console.txt"
  case "$kind" in
    lobby)
      lobby_ini "$server_limits" >"$dir/lobby.ini"
      (cd "$dir" && exec "${server_pin[@]}" "$build/lobby-server" LAN 20000 bench 0 EU) >"$console" 2>&1 </dev/null &
      server_pid=$!
      server_pids+=("$server_pid")
      found=$(wait_for_text "$console" 'Listener at port [0-9]+' "$server_pid") || true
      ;;
    relay)
      (cd "$dir" && exec "${server_pin[@]}" "$build/minimal-relay" 0) >"$console" 2>&1 </dev/null &
      server_pid=$!
      server_pids+=("$server_pid")
      found=$(wait_for_text "$console" 'listening on [0-9]+' "$server_pid") || true
      ;;
    redis)
      # redis-server cannot choose its port: try free ones until one binds.
      local port tries=0
      while [[ -z "$found" ]] && ((tries++ < 5)); do
        port=$(free_port) || break
        (cd "$dir" && exec "${server_pin[@]}" redis-server --bind 127.0.0.1 --port "$port" --save '' --appendonly no \
           --maxclients 20000 --daemonize no --protected-mode no) >"$console" 2>&1 </dev/null &
        server_pid=$!
        server_pids+=("$server_pid")
        if wait_for_text "$console" 'Ready to accept connections' "$server_pid" >/dev/null; then
          found="port $port"
        else
          stop_server
        fi
      done
      ;;
  esac
  server_port=${found##* }
  if [[ ! "$server_port" =~ ^[0-9]+$ ]]; then
    echo "bench.sh: the $kind server did not start:" >&2
    cat "$console" >&2
    exit 1
  fi
}

# Stops the current server: SIGTERM, up to 5 s to end, then SIGKILL.
stop_server() {
  local tries pid kept=()
  kill -TERM "$server_pid" 2>/dev/null || true
  for ((tries = 0; tries < 100; tries++)); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  for pid in "${server_pids[@]}"; do [[ "$pid" == "$server_pid" ]] || kept+=("$pid"); done
  server_pids=("${kept[@]}")
}
