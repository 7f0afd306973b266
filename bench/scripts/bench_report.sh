# The benchmark's report: the summary table, the delay plot and the whole
# of docs/performance.md, made from the medians of bench_results.sh.
# Sourced by bench.sh after the runs, which provides the sizes, $rates,
# $repeat, $elapsed, $root, $build and $work.

# A figure for the table: "-" stays; fewer decimals for larger numbers.
figure() {
  awk -v v="$1" 'BEGIN {
    if (v == "-") { print "-"; exit }
    a = v < 0 ? -v : v
    printf (a >= 100 ? "%.0f\n" : (a >= 10 ? "%.1f\n" : "%.2f\n")), v
  }'
}

# a / b with two decimals; "-" when either is missing or b is 0.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b }'
}

# table_row LABEL BETTER LOBBY REDIS RELAY
table_row() {
  echo "| $1 | $(figure "$3") | $(figure "$4") | $(figure "$5") | $(ratio "$3" "$4") | $(ratio "$3" "$5") | $2 |"
}

# table_figure LABEL BETTER TAG KEY: the medians of one key for the three.
table_figure() {
  table_row "$1" "$2" "$(median lobby "$3" "$4")" "$(median redis "$3" "$4")" "$(median relay "$3" "$4")"
}

# The room's p50 with idle neighbours over its p50 without, for target.
idle_slowdown() {
  ratio "$(median "$1" "room$room_idle" p50_us)" "$(median "$1" room0 p50_us)"
}

# The offered rate at half of Redis's saturation, and its tag.
half_rate() {
  local i
  for i in "${!fractions[@]}"; do
    [[ "${fractions[$i]}" == 0.5 ]] && { echo "${rates[$i]} rate0.5"; return; }
  done
  echo "- -"
}

summary_table() {
  local half half_tag
  read -r half half_tag < <(half_rate)
  echo "| Scenario | Lobby | Redis | Minimal relay | Lobby / Redis | Lobby / relay | Better |"
  echo "|---|---:|---:|---:|---:|---:|---|"
  table_figure "Fanout saturation: deliveries/s ($members members, $senders senders, $payload B, window $window)" \
    higher saturation deliveries_per_s
  table_figure "Fanout saturation: deliveries/s (the same, window $deep_window)" higher deep deliveries_per_s
  table_figure "Fanout p99 delay at half of Redis's saturation ($half frames/s), µs" lower "$half_tag" p99_us
  table_figure "Room of $room_members at $room_rate frames/s, p50 delay, no idle clients, µs" lower room0 p50_us
  table_figure "Room of $room_members at $room_rate frames/s, p50 delay, $room_idle idle clients, µs" lower \
    "room$room_idle" p50_us
  table_row "Room p50 with $room_idle idle clients / without" "lower" \
    "$(idle_slowdown lobby)" "$(idle_slowdown redis)" "$(idle_slowdown relay)"
  table_figure "Connect $connect_clients clients: connects/s" higher connect connects_per_s
  table_figure "Connect $connect_clients clients: answered" higher connect answered
  table_figure "Idle $idle_clients clients: bytes per client beyond the empty server" lower idle bytes_per_client
  table_figure "Idle $idle_clients clients: CPU % of one core" lower idle cpu_percent
  table_figure "Burst of $burst_frames frames: ms until all answered" lower burst ms
}

# One row per offered rate: p50 / p99 / p99.9 of each server.
sweep_table() {
  local i target cells
  echo "| Offered frames/s | Share of Redis's saturation | Lobby p50 / p99 / p99.9 µs | Redis p50 / p99 / p99.9 µs | Relay p50 / p99 / p99.9 µs |"
  echo "|---:|---:|---:|---:|---:|"
  for i in "${!rates[@]}"; do
    cells=""
    for target in lobby redis relay; do
      cells+=" $(figure "$(median "$target" "rate${fractions[$i]}" p50_us)") /"
      cells+=" $(figure "$(median "$target" "rate${fractions[$i]}" p99_us)") /"
      cells+=" $(figure "$(median "$target" "rate${fractions[$i]}" p999_us)") |"
    done
    echo "| ${rates[$i]} | ${fractions[$i]} |$cells"
  done
}

# plot_delay PNG: p99 (solid) and p50 (dashed) against the offered rate.
plot_delay() {
  local png=$1 data="$work/delay.dat" i target row
  : >"$data"
  for i in "${!rates[@]}"; do
    row="${rates[$i]}"
    for target in lobby redis relay; do
      row+=" $(median "$target" "rate${fractions[$i]}" p50_us) $(median "$target" "rate${fractions[$i]}" p99_us)"
    done
    echo "$row" >>"$data"
  done
  gnuplot <<EOF
set terminal pngcairo size 960,600 font "sans,11"
set output "$png"
set title "Delay against offered rate: $members members, $senders senders, $payload-byte chat frames"
set xlabel "offered rate, frames/s over all senders"
set ylabel "delay, µs (log scale)"
set logscale y
set format y "10^{%L}"
set grid
set key top left Left reverse box opaque
set datafile missing "-"
plot "$data" using 1:3 with linespoints lw 2 pt 7 lc rgb "#c0392b" title "lobby p99", \
     "$data" using 1:2 with linespoints lw 1 dt 2 pt 6 lc rgb "#c0392b" title "lobby p50", \
     "$data" using 1:5 with linespoints lw 2 pt 5 lc rgb "#2471a3" title "Redis p99", \
     "$data" using 1:4 with linespoints lw 1 dt 2 pt 4 lc rgb "#2471a3" title "Redis p50", \
     "$data" using 1:7 with linespoints lw 2 pt 9 lc rgb "#229954" title "minimal relay p99", \
     "$data" using 1:6 with linespoints lw 1 dt 2 pt 8 lc rgb "#229954" title "minimal relay p50"
EOF
}

# The machine, one "- name: value" line each.
machine_lines() {
  local cpu cxx commit
  cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
  [[ -n "$cpu" ]] || cpu=$(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -n 1)
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "unknown")
  [[ -z "$(git -C "$root" status --porcelain 2>/dev/null)" ]] || commit+=" with uncommitted changes"
  echo "- CPU: $cpu, $(nproc) hardware threads"
  echo "- Memory: $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "- Kernel: $(uname -sr)"
  echo "- Compiler: $("${cxx:-c++}" --version | head -n 1), Release build"
  echo "- Redis: $(redis-server --version | grep -oE 'v=[^ ]+' | cut -c3-)"
  echo "- Source: commit $commit"
  echo "- Run: $(date -u '+%Y-%m-%d %H:%M UTC'), $((elapsed / 60)) min $((elapsed % 60)) s of measuring, $repeat repetitions"
}

write_document() {
  local half
  read -r half _ < <(half_rate)
  cat <<EOF
# Performance

This document is written by \`./bench.sh\`, and every figure in it comes from
the run described under [Machine](#machine); running the script again
replaces it.

The benchmark loads the lobby server where its cost shows: relaying chat
frames to the members of a room (how many deliveries per second at most, and
with what delay at a given load), a room's delay when thousands of other
clients sit idle beside it, taking many connections at once, holding many
idle ones, and answering a burst of requests from one client. The load comes
from \`lobby-bench\` (bench/lobby-bench), on the same machine over loopback;
every client binds its own 127.x.y.z address, as the lobby admits one
connection per address.

Each figure stands beside two others, measured the same way in the same run:

- **Redis** (\`redis-server\`, persistence off) is a mature, widely deployed
  server built the way the lobby is: one thread, one event loop,
  non-blocking sockets. For the fan-out its subscribers of one channel are
  the room's members and its publishers the senders. *Lobby / Redis* shows
  how the lobby compares with well-tuned production code doing the same
  work.
- **minimal-relay** (bench/minimal-relay) is the smallest relay that speaks
  the lobby's framing: one thread, epoll, every frame copied to every other
  connection and written once per connection and event-loop pass, and
  nothing else: no names, rooms or bookkeeping. It is what a
  single-threaded relay can reach on this machine at all; *lobby / relay*
  shows how much of that limit the lobby keeps after its own work.

The three servers run in turn (lobby, Redis, relay, then again), each fresh
for every repetition, and the figures are medians over the repetitions.

## Results

$(summary_table)

Ratios are the lobby's figure over the other server's; *Better* says which
direction is good for the figure. The connect, idle and idle-neighbour
scenarios use $many clients (\`BENCH_CLIENTS\`) and run once per server
(the other rows are medians): the lobby tells every member of General_chat
when a client names itself, so N clients arriving cost it work that grows
with N squared.

What the scenarios do:

- **Fanout saturation**: $members clients in one room, $senders of them send
  $payload-byte chat frames, each keeping $window frames in flight (a frame
  lands when one chosen receiver has it). Deliveries are frames received by
  members, counted over $sat_seconds s after $warmup s of warm-up. The
  second row keeps $deep_window frames in flight: a relay that copies every
  frame of a read at once sends ever fewer, larger writes as the window
  grows, while the lobby handles one frame per connection and pass.
- **Delay at half of Redis's saturation**: the same room offered a fixed
  $half frames/s (paced, delay measured from each frame's scheduled send
  time); the whole sweep is below.
- **Room with idle clients**: a room of $room_members with one sender at
  $room_rate frames/s, first alone, then with $room_idle more clients
  connected and answered beside it. Lobby: the idle clients stay in
  General_chat. Redis: they subscribe to nothing. The relay has no rooms, so
  its idle clients receive every frame too: its row measures a relay that
  must fan out to everyone.
- **Connect**: $connect_clients clients connect at once. Lobby: each names
  itself and waits for the status answer; Redis: CLIENT SETNAME and +OK;
  relay: the completed connect is the answer.
- **Idle**: $idle_clients clients connect, are answered and then do nothing
  for $idle_seconds s. Bytes per client is the server's resident memory
  (VmRSS) while they idle minus before they connected, over the clients; CPU
  is the server's user and system time in that span, as % of one core.
- **Burst**: one client writes $burst_frames frames at once and waits for
  all answers. Lobby: game-time requests; Redis: PING; relay: the frames
  arrive at a second client.

## Delay against offered rate

The room of $members members with $senders senders is offered fixed rates,
the same for all three servers: fractions of Redis's median saturation,
turned from deliveries into frames per second. The delay is taken from each
frame's scheduled send time, so a server that falls behind shows its queue
growing. Solid lines are p99, dashed lines p50.

![p99 and p50 delay against offered rate](performance-delay.png)

$(sweep_table)

A cell shows "-" where a run did not finish (the load tool gives up when
answers stay missing, for example when the server dropped a client as a
slow consumer).

## Machine

$(machine_lines)

## Commands

The servers, each started fresh for every repetition:

\`\`\`
$(for target in lobby redis relay; do echo "${server_command[$target]}"; done)
\`\`\`

The load, in this order against each server (TARGET is lobby, redis or
relay; PORT and PID are the server's):

\`\`\`
$(cat "$work/commands.txt")
\`\`\`

## Re-running

\`\`\`
./bench.sh                    # the full run: installs what is missing, builds build/ (Release)
BENCH_REPEAT=5 ./bench.sh     # more repetitions per median (default 3)
BENCH_CLIENTS=2000 ./bench.sh # clients of the connect and idle scenarios (default 1000)
BENCH_QUICK=1 ./bench.sh      # tiny sizes to check the script; writes build/bench-quick/
\`\`\`

The script raises the open-file limit and needs nothing else of the machine;
other load on it shows in the figures.
EOF
}
