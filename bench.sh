#!/usr/bin/env bash
# Benchmarks the lobby server on loopback against two other servers doing
# the same work: redis-server (PUBLISH/SUBSCRIBE, a mature single-threaded
# event loop) and minimal-relay (nothing but the framing: the limit of a
# relay on this machine). Every scenario of lobby-bench runs against all
# three (the lobby's own game fill and mass leave against the lobby only),
# interleaved, BENCH_REPEAT times (default 3); the medians and their spread
# go into one table on standard output and into docs/performance.md with
# the plot docs/performance-delay.png. The lobby keeps its limits on in
# every run: the defaults, or raised (never off) in the saturation rows
# (bench/scripts/bench_servers.sh); the document names them per row.
#
#   ./bench.sh                  the full run (about 15 minutes)
#   BENCH_QUICK=1 ./bench.sh    tiny sizes, to check the script itself; its
#                               document goes to build/bench-quick/ instead
#   BENCH_CLIENTS=N ./bench.sh  N clients in the connect and idle scenarios
#                               and N idle neighbours (default 10 000)
#   BENCH_PIN=0 ./bench.sh      servers and load where the scheduler puts
#                               them (by default each server runs on the
#                               last core, the load tool on the others)
#   BENCH_POLL=0 ./bench.sh     idle cores may halt (by default they poll
#                               while the script runs)
#   BENCH_ONLY=LIST ./bench.sh  only the scenarios named in LIST (commas
#                               between): idle, connect, connectall, burst,
#                               saturation, deep, fixedrate, smallroom,
#                               smallroomdeep, bigroom, room, idleroom,
#                               gamefill, massleave, sweep (needs saturation,
#                               for Redis's rate), and storm (connect,
#                               connectall and saturation, the storm's
#                               floor), and profile (where the lobby and the
#                               relay spend their time in the rooms at window
#                               256 and in the storm, sampled by perf); its
#                               document goes to build/bench-only/ and rows
#                               not run show "-"
#
# The lobby tells every member of General_chat when a client names itself,
# so N clients arriving cost it work that grows with N squared (10 000 take
# it several seconds): the connect, idle and idle-neighbour scenarios run
# in the first repetition only, the others in every one. The storm of
# N clients all at once (connectall) runs in every repetition too: its
# listen-queue overflows are the figure one run tells least about.
#
# Installs missing Debian packages first and builds the Release tree build/.
# Every server it starts is stopped when it ends, also on failure or Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$root/build"
quick=${BENCH_QUICK:-0}
if [[ "$quick" == 1 ]]; then repeat=${BENCH_REPEAT:-1}; else repeat=${BENCH_REPEAT:-3}; fi
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_REPEAT must be a positive number" >&2; exit 2; }
[[ "${BENCH_CLIENTS:-1}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_CLIENTS must be a positive number" >&2; exit 2; }

# --- Sizes ------------------------------------------------------------------
if [[ "$quick" == 1 ]]; then
  members=10 senders=2 window=16 deep_window=64 payload=64 warmup=0 sat_seconds=1 rate_seconds=1
  fractions=(0.1 0.5 0.9)
  fixed_rates=(1000 4000)
  many=${BENCH_CLIENTS:-200}
  room_members=10 room_rate=50 room_idle=$many room_seconds=1
  connect_clients=$many idle_clients=$many idle_seconds=1 burst_frames=100
  small_room=10 big_room=100 fill_players=256 leave_users=100 leave_game=255
  profile_seconds=1 profile_after=0.5
  out_dir="$build/bench-quick"
else
  members=100 senders=10 window=16 deep_window=256 payload=64 warmup=1 sat_seconds=5 rate_seconds=3
  fractions=(0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9)
  # Offered rates of their own rows, the same on every machine: the
  # sweep's rates follow Redis's saturation of the run.
  fixed_rates=(10000 40000)
  many=${BENCH_CLIENTS:-10000}
  room_members=10 room_rate=50 room_idle=$many room_seconds=5
  connect_clients=$many idle_clients=$many idle_seconds=5 burst_frames=1000
  small_room=10 big_room=1000 fill_players=256 leave_users=999 leave_game=255
  profile_seconds=3 profile_after=1.5
  out_dir="$root/docs"
fi
targets=(lobby redis relay)

# --- The scenarios to run ---------------------------------------------------
only=",${BENCH_ONLY:-},"
only=${only//,storm,/,connect,connectall,saturation,}
known=",idle,connect,connectall,burst,saturation,deep,fixedrate,smallroom,smallroomdeep,bigroom,room,idleroom,"
known+="gamefill,massleave,sweep,profile,"
if [[ -n "${BENCH_ONLY:-}" ]]; then
  for name in ${BENCH_ONLY//,/ }; do
    [[ "$name" == storm || "$known" == *",$name,"* ]] || { echo "BENCH_ONLY: unknown scenario $name" >&2; exit 2; }
  done
  out_dir="$build/bench-only"
fi
# wanted NAME: the scenario is to run.
wanted() { [[ -z "${BENCH_ONLY:-}" || "$only" == *",$1,"* ]]; }

# --- Packages, build, limits ------------------------------------------------
mapfile -t packages < <(grep -hv '^#' "$root/scripts/build-packages.txt" "$root/scripts/bench-packages.txt" | grep -v '^$')
"$root/scripts/ensure-packages.sh" "${packages[@]}" >&2

work=$(mktemp -d /tmp/lobby-bench.XXXXXX)
server_pids=()
bench_pid=""
cleanup() {
  local pid
  if [[ -n "$bench_pid" ]]; then
    kill -TERM "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  for pid in "${server_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "Building the Release tree build/ ..." >&2
configure=(-DCMAKE_BUILD_TYPE=Release)
[[ -f "$build/CMakeCache.txt" ]] || configure+=(-DLOBBY_BUILD_TESTS=OFF)
if ! cmake -S "$root" -B "$build" "${configure[@]}" >"$work/build.log" 2>&1 ||
   ! cmake --build "$build" --target lobby-server lobby-bench minimal-relay -j "$(nproc)" >>"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi

# Every client and every server connection is a descriptor: lobby-bench
# holds one per client, the server one per connection.
most_clients=$(printf '%s\n' "$idle_clients" "$connect_clients" "$((room_members + room_idle))" "$big_room" \
  "$fill_players" "$((leave_users + 1))" | sort -n | tail -n 1)
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if (( $(ulimit -n) < most_clients + 100 )); then
  echo "bench.sh: the open-file limit $(ulimit -n) is too low for $most_clients clients" >&2
  exit 1
fi

source "$root/bench/scripts/bench_servers.sh"
source "$root/bench/scripts/bench_results.sh"

# --- One lobby-bench run ----------------------------------------------------
# Runs lobby-bench against the current server and records its RESULT line
# under (repetition, target, tag); a failed run is reported and recorded as
# missing, so one overloaded scenario does not end the benchmark. The
# lobby's limit profile of each tag goes into tag_limits for the document.
declare -A tag_limits=()
# How many runs of each "target tag" were tried, for the spread's count.
declare -A runs_tried=()
address_block=0
run_bench() {
  local tag=$1 label=$2
  shift 2
  [[ "$target" != lobby ]] || tag_limits[$tag]=$server_limits
  runs_tried["$target $tag"]=$((${runs_tried["$target $tag"]:-0} + 1))
  address_block=$((address_block + 1))
  # Every run of a server's life gets addresses of its own: the lobby keeps
  # a user whose connection dropped without a goodbye for a while, and one
  # coming back from that address would rejoin instead of arriving new.
  local options=("$@" --target "$target" --first-address "127.$address_block.0.1" --quiet)
  note_command "build/lobby-bench $* --target TARGET --first-address 127.$address_block.0.1 --quiet --port PORT --server-pid PID"
  printf '[%d/%d %-5s] %-44s' "$rep" "$repeat" "$target" "$label" >&2
  # In the background, so that a signal to this script is handled at once
  # (the trap stops the run); every wait of lobby-bench is bounded, the
  # time-out only catches one that keeps progressing too slowly.
  timeout 900 "${load_pin[@]}" "$build/lobby-bench" "${options[@]}" --port "$server_port" --server-pid "$server_pid" \
    >"$work/bench.out" 2>"$work/bench.err" &
  bench_pid=$!
  local status=0 line
  wait "$bench_pid" || status=$?
  bench_pid=""
  line=$(grep '^RESULT ' "$work/bench.out" | tail -n 1 || true)
  if [[ $status -ne 0 || -z "$line" ]]; then
    echo " failed (status $status): $(tail -n 1 "$work/bench.err")" >&2
    return 0
  fi
  record_result "$rep" "$target" "$tag" "$line"
  echo " $(brief_result "$line")" >&2
}

# --- Phase 1: idle, connect, burst, fanout saturation, room delay, games ----
# Each scenario gets a fresh server: "empty" is then empty for idle, and the
# clients a scenario leaves behind (the lobby keeps a dropped user 30 s and
# then tells General_chat it is gone) cannot load the next one.
# fresh_bench NAME PROFILE TAG LABEL ARGS...: NAME is the scenario's name
# for BENCH_ONLY, PROFILE the lobby's limits.
fresh_bench() {
  wanted "$1" || return 0
  start_server "$target" "$2"
  shift 2
  address_block=0
  run_bench "$@"
  stop_server
}
started=$SECONDS
for ((rep = 1; rep <= repeat; rep++)); do
  for target in "${targets[@]}"; do
    if ((rep == 1)); then
      fresh_bench idle defaults idle "idle, $idle_clients clients" idle --clients "$idle_clients" \
        --duration "$idle_seconds"
      fresh_bench connect defaults connect "connect, $connect_clients clients" connect --clients "$connect_clients"
    fi
    # The same storm without the tool's cap on handshakes in flight: every
    # client connects at once, and the listener's queue takes the crowd.
    fresh_bench connectall defaults connectall "connect, $connect_clients clients at once" connect \
      --clients "$connect_clients" --handshakes 0
    fresh_bench burst frames burst "burst, $burst_frames frames" burst --frames "$burst_frames"
    fresh_bench saturation frames saturation "fanout saturation, window $window" fanout --clients "$members" \
      --senders "$senders" --size "$payload" --window "$window" --duration "$sat_seconds" --warmup "$warmup"
    fresh_bench deep frames deep "fanout saturation, window $deep_window" fanout --clients "$members" \
      --senders "$senders" --size "$payload" --window "$deep_window" --duration "$sat_seconds" --warmup "$warmup"
    for rate in "${fixed_rates[@]}"; do
      fresh_bench fixedrate frames "fixed$rate" "delay at $rate frames/s" fanout --clients "$members" \
        --senders "$senders" --size "$payload" --rate "$rate" --duration "$rate_seconds" --warmup "$warmup"
    done
    fresh_bench smallroom frames "fan$small_room" "fanout saturation, room of $small_room" fanout \
      --clients "$small_room" --senders "$senders" --size "$payload" --window "$window" --duration "$sat_seconds" \
      --warmup "$warmup"
    fresh_bench smallroomdeep frames "fan${small_room}deep" "room of $small_room, window $deep_window" fanout \
      --clients "$small_room" --senders "$senders" --size "$payload" --window "$deep_window" \
      --duration "$sat_seconds" --warmup "$warmup"
    # More than a game holds (256 players): the lobby's room is General_chat.
    fresh_bench bigroom chat "fan$big_room" "fanout saturation, room of $big_room" fanout --clients "$big_room" \
      --general-chat --senders "$senders" --size "$payload" --window "$window" --duration "$sat_seconds" \
      --warmup "$warmup"
    fresh_bench room defaults room0 "room of $room_members, no idle clients" fanout --clients "$room_members" \
      --senders 1 --size "$payload" --rate "$room_rate" --duration "$room_seconds" --warmup "$warmup"
    if ((rep == 1)); then
      fresh_bench idleroom defaults "room$room_idle" "room of $room_members, $room_idle idle clients" fanout \
        --clients "$room_members" --senders 1 --size "$payload" --rate "$room_rate" --idle-clients "$room_idle" \
        --duration "$room_seconds" --warmup "$warmup"
    fi
    # Games and goodbyes are the lobby's own: the other two have no such rows.
    if [[ "$target" == lobby ]]; then
      fresh_bench gamefill defaults gamefill "game filled to $fill_players by single joins" gamefill \
        --clients "$fill_players"
      fresh_bench massleave defaults massleave "mass leave, $leave_users users" massleave --clients "$leave_users" \
        --game-size "$leave_game"
    fi
  done
done

# --- Phase 2: delay against offered rate ------------------------------------
# The same absolute rates for all three: fractions of Redis's median
# saturation, in frames per second (deliveries over receivers per frame).
rates=()
if wanted sweep; then
  redis_frames=$(saturation_frames_per_s redis)
  if [[ "$redis_frames" == "-" ]]; then
    echo "bench.sh: no saturation figure for Redis; cannot choose the offered rates" >&2
    exit 1
  fi
  for fraction in "${fractions[@]}"; do
    rates+=("$(awk -v f="$fraction" -v r="$redis_frames" 'BEGIN { x = int(f * r + 0.5); print (x < 1 ? 1 : x) }')")
  done
fi
for ((rep = 1; rep <= repeat; rep++)); do
  wanted sweep || break
  for target in "${targets[@]}"; do
    start_server "$target" frames
    address_block=0
    for i in "${!rates[@]}"; do
      run_bench "rate${fractions[$i]}" "rate ${rates[$i]}/s (${fractions[$i]} of Redis)" fanout \
        --clients "$members" --senders "$senders" --size "$payload" --rate "${rates[$i]}" \
        --duration "$rate_seconds" --warmup "$warmup"
    done
    stop_server
  done
done

# --- Phase 3: where the time goes -------------------------------------------
# The rooms at the deep window (the heaviest fan-out), the first fixed rate
# (ordinary load) and the storm all at once, sampled once each with perf
# over the middle of a run of their own (the figures above come from runs
# without it).
source "$root/bench/scripts/bench_profile.sh"
if wanted profile; then
  for target in lobby relay; do
    for room in "$small_room" "$members"; do
      profile_scenario "$target" frames "room$room" "room of $room, window $deep_window" "$profile_seconds" \
        "$profile_after" fanout --clients "$room" --senders "$senders" --size "$payload" --window "$deep_window" \
        --duration "$((profile_seconds + 1))" --warmup 1
    done
  done
  # Ordinary load, where delay is what counts: all three servers.
  for target in "${targets[@]}"; do
    profile_scenario "$target" frames "fixed${fixed_rates[0]}" "delay at ${fixed_rates[0]} frames/s, room of $members" \
      "$profile_seconds" "$profile_after" fanout --clients "$members" --senders "$senders" --size "$payload" \
      --rate "${fixed_rates[0]}" --duration "$((profile_seconds + 1))" --warmup 1
  done
  profile_scenario lobby defaults storm "connect storm of $connect_clients at once" "$profile_seconds" 0.2 \
    connect --clients "$connect_clients" --handshakes 0
fi
elapsed=$((SECONDS - started))

# --- Table and document -----------------------------------------------------
source "$root/bench/scripts/bench_report.sh"
summary_table >"$work/table.md"
echo
cat "$work/table.md"
mkdir -p "$out_dir"
plot_delay "$out_dir/performance-delay.png"
write_document >"$out_dir/performance.md"
echo
written="performance.md"
((${#rates[@]} == 0)) || written+=" and performance-delay.png"
echo "Wrote ${out_dir#"$root"/}/$written ($((elapsed / 60)) min $((elapsed % 60)) s of measuring)."
