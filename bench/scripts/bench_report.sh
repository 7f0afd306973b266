# The benchmark's report: the summary table, the delay plot and the whole
# of docs/performance.md, made from the medians and spreads of
# bench_results.sh. Sourced by bench.sh after the runs, which provides the
# sizes, $rates, $fixed_rates, $repeat, $elapsed, $root, $build, $work and
# tag_limits (the lobby's limit profile of each tag, profiles of
# bench_servers.sh).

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

# The lobby's limits in the runs of the tags given, for the table: the
# profile's text when they share one.
limits_of() {
  local tag profile texts=()
  for tag in "$@"; do
    profile=${tag_limits[$tag]:-}
    if [[ -n "$profile" ]]; then texts+=("${limit_profile_text[$profile]}"); else texts+=("-"); fi
  done
  printf '%s\n' "${texts[@]}" | sort -u | paste -sd ';' | sed 's/;/; /g'
}

# table_row LABEL BETTER LOBBY REDIS RELAY SPREAD LIMITS
table_row() {
  echo "| $1 | $(figure "$3") | $(figure "$4") | $(figure "$5") | $(ratio "$3" "$4") | $(ratio "$3" "$5") | $2 | $6 | $7 |"
}

# table_figure LABEL BETTER TAG KEY: the medians of one key for the three,
# their spread over the repetitions and the lobby's limits.
table_figure() {
  local target spreads=()
  for target in lobby redis relay; do spreads+=("$(spread "$target" "$3" "$4")"); done
  table_row "$1" "$2" "$(median lobby "$3" "$4")" "$(median redis "$3" "$4")" "$(median relay "$3" "$4")" \
    "${spreads[0]} / ${spreads[1]} / ${spreads[2]}" "$(limits_of "$3")"
}

# The connect storm's floor for the lobby in seconds: the "joined" notices
# of N clients naming themselves (each name goes to every member of
# General_chat, N^2/2 over all) at the lobby's own fan-out rate, its median
# deliveries/s at saturation in this run.
storm_floor() {
  awk -v n="$connect_clients" -v d="$(median lobby saturation deliveries_per_s)" \
    'BEGIN { if (d == "-" || d + 0 == 0) print "-"; else printf "%.10g\n", n * n / 2 / d }'
}

# The room's p50 with idle neighbours over its p50 without, for target.
idle_slowdown() {
  ratio "$(median "$1" "room$room_idle" p50_us)" "$(median "$1" room0 p50_us)"
}

# The offered rate at half of Redis's saturation, and its tag.
half_rate() {
  local i
  for i in "${!rates[@]}"; do
    [[ "${fractions[$i]}" == 0.5 ]] && { echo "${rates[$i]} rate0.5"; return; }
  done
  echo "- -"
}

summary_table() {
  local half half_tag rate
  read -r half half_tag < <(half_rate)
  echo "| Scenario | Lobby | Redis | Minimal relay | Lobby / Redis | Lobby / relay | Better |" \
       "Spread over runs: lobby / Redis / relay | Lobby limits |"
  echo "|---|---:|---:|---:|---:|---:|---|---|---|"
  table_figure "Fanout saturation: deliveries/s ($members members, $senders senders, $payload B, window $window)" \
    higher saturation deliveries_per_s
  table_figure "Fanout saturation: deliveries/s (the same, window $deep_window)" higher deep deliveries_per_s
  table_figure "Fanout saturation: deliveries/s, room of $small_room ($senders senders, window $window)" higher \
    "fan$small_room" deliveries_per_s
  table_figure "Fanout saturation: deliveries/s, room of $small_room ($senders senders, window $deep_window)" higher \
    "fan${small_room}deep" deliveries_per_s
  table_figure "Fanout saturation: deliveries/s, room of $big_room (lobby: General_chat; $senders senders, window $window)" \
    higher "fan$big_room" deliveries_per_s
  table_figure "Fanout p99 delay at half of Redis's saturation ($half frames/s), µs" lower "$half_tag" p99_us
  for rate in "${fixed_rates[@]}"; do
    table_figure "Fanout p50 delay at $rate frames/s ($members members, $senders senders), µs" lower "fixed$rate" p50_us
    table_figure "Fanout p99 delay at $rate frames/s ($members members, $senders senders), µs" lower "fixed$rate" p99_us
  done
  table_figure "Room of $room_members at $room_rate frames/s, p50 delay, no idle clients, µs" lower room0 p50_us
  table_figure "Room of $room_members at $room_rate frames/s, p50 delay, $room_idle idle clients, µs" lower \
    "room$room_idle" p50_us
  table_row "Room p50 with $room_idle idle clients / without" "lower" \
    "$(idle_slowdown lobby)" "$(idle_slowdown redis)" "$(idle_slowdown relay)" "of the rows above" \
    "$(limits_of room0 "room$room_idle")"
  table_figure "Connect $connect_clients clients: connects/s" higher connect connects_per_s
  table_figure "Connect $connect_clients clients: answered" higher connect answered
  table_figure "Connect storm of $connect_clients (each names itself): s until all answered" lower connect seconds
  table_row "Connect storm: floor, s ($connect_clients²/2 \"joined\" notices at the lobby's fan-out rate)" lower \
    "$(storm_floor)" - - "of the rows above" "$(limits_of connect saturation)"
  table_row "Connect storm: time / floor" lower "$(ratio "$(median lobby connect seconds)" "$(storm_floor)")" - - \
    "of the rows above" "$(limits_of connect saturation)"
  table_figure "Connect storm: listen-queue overflows meanwhile (machine-wide)" lower connect listen_overflows
  table_figure "Connect storm of $connect_clients all at once: s until all answered" lower connectall seconds
  table_figure "Connect storm all at once: listen-queue overflows meanwhile (machine-wide)" lower connectall \
    listen_overflows
  table_figure "Idle $idle_clients clients: bytes per client beyond the empty server" lower idle bytes_per_client
  table_figure "Idle $idle_clients clients: CPU % of one core" lower idle cpu_percent
  table_figure "Burst of $burst_frames frames: ms until all answered" lower burst ms
  table_figure "Game filled to $fill_players players by single joins: ms" lower gamefill ms
  table_figure "Mass leave of $leave_users users (games of $leave_game finished): ms until every \"is gone\"" lower \
    massleave ms
  table_figure "Mass leave: longest wait for an answer meanwhile, ms" lower massleave longest_wait_ms
}

# The lobby.ini of every limit profile the runs used, with the rows' texts.
limit_profiles_text() {
  local profile used
  used=$(printf '%s\n' "${tag_limits[@]}")
  for profile in defaults frames chat; do
    grep -qx "$profile" <<<"$used" || continue
    echo "${limit_profile_text[$profile]}:"
    echo
    echo "\`\`\`"
    lobby_ini "$profile"
    echo "\`\`\`"
    echo
  done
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
  # A run of some scenarios only (BENCH_ONLY) may have no sweep.
  ((${#rates[@]} > 0)) || return 0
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
# Where the servers and the load ran.
placement_text() {
  if [[ -n "$server_core" ]]; then
    echo "Each server runs on a core of its own (core $server_core) and the load tool on"
    echo "the other $load_core_count, so that no run has the server moved between cores"
    echo "or placed beside a busy client thread."
  else
    echo "Servers and load run wherever the scheduler places them."
  fi
  if [[ "$idle_polling" == 1 ]]; then
    echo "Idle cores poll instead of halting while the benchmark runs (a CPU"
    echo "latency request of 0 µs on /dev/cpu_dma_latency): on a virtual machine a"
    echo "halted core wakes through an exit to the host, so every delivery to a"
    echo "client whose core had halted cost the server's core tens of"
    echo "microseconds, and whether the load's cores halted between frames moved"
    echo "a run's delays by a third."
  else
    echo "Idle cores halt as the machine's idle policy decides (no CPU latency"
    echo "request was made)."
  fi
}

machine_lines() {
  local cpu cxx commit
  cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
  [[ -n "$cpu" ]] || cpu=$(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -n 1)
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "unknown")
  # The document and plot this script writes are no change of the source.
  [[ -z "$(git -C "$root" status --porcelain -- . ':!docs/performance.md' ':!docs/performance-delay.png' \
           2>/dev/null)" ]] || commit+=" with uncommitted changes"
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
$(placement_text)
Before each step of a scenario the load tool takes its sockets out of
delayed-ACK mode (\`TCP_QUICKACK\`), for the clients of every server alike.
On loopback a client's receive work runs on the core that sent to it: its
delayed-ACK timers fire on the server's core, and each ACK they send is
sent and taken in there, work that a client on another machine keeps to
itself. The lobby's clients, which name themselves and join a game before
they are measured, are in that mode unless taken out of it.

## Results

$(summary_table)

Ratios are the lobby's figure over the other server's; *Better* says which
direction is good for the figure. *Spread over runs* is how much the
$repeat repetitions of a figure differed: (largest - smallest) / median,
for the lobby, Redis and the relay; "1 run" where a scenario runs once,
"of the rows above" for a figure computed from others, and "(2 of 3
runs)" or "1 run of 3" where runs failed and the median is of the others.
The connect, idle and idle-neighbour scenarios use $many clients
(\`BENCH_CLIENTS\`) and run once per server (the other rows are medians):
the lobby tells every member of General_chat when a client names itself,
so N clients arriving cost it work that grows with N squared. The storm
of $many clients all at once runs in every repetition all the same: its
listen-queue overflows are what one run tells least about. The game fill
and the mass leave are the lobby's own (games and goodbyes): the other
servers have no such rows.

*Lobby limits* says with which of the lobby's limits (lobby.ini,
[Limits]) the row ran. None is ever off, so that their cost per frame is
in every figure: a row whose load stays within the defaults keeps them,
and a saturation row, whose load is far above what one player sends,
raises the limits it would hit to $raised_limit (see
[Lobby limits](#lobby-limits)).

What the scenarios do:

- **Fanout saturation**: $members clients in one room, $senders of them send
  $payload-byte chat frames, each keeping $window frames in flight (a frame
  lands when one chosen receiver has it). Deliveries are frames received by
  members, counted over $sat_seconds s after $warmup s of warm-up. The
  second row keeps $deep_window frames in flight: a relay that copies every
  frame of a read at once sends ever fewer, larger writes as the window
  grows, while the lobby serves a bounded turn of each connection's frames
  per pass.
- **Delay at half of Redis's saturation**: the same room offered a fixed
  $half frames/s (paced, delay measured from each frame's scheduled send
  time); the whole sweep is below.
- **Delay at $(printf '%s and ' "${fixed_rates[@]}" | sed 's/ and $//') frames/s**: the same room offered these
  rates over all $senders senders, for $rate_seconds s after $warmup s of
  warm-up, p50 and p99 of the delay from each frame's scheduled send time
  to its arrival at each member. Unlike the sweep's shares of Redis's
  saturation, the rates are the same on every machine and in every run,
  so the rows compare across runs; each repetition has a fresh server.
- **Room with idle clients**: a room of $room_members with one sender at
  $room_rate frames/s, first alone, then with $room_idle more clients
  connected and answered beside it. Lobby: the idle clients stay in
  General_chat. Redis: they subscribe to nothing. The relay has no rooms, so
  its idle clients receive every frame too: its row measures a relay that
  must fan out to everyone.
- **Fanout in rooms of $small_room and $big_room**: the saturation of the
  first row with rooms of other sizes ($senders senders, window $window; the
  room of $small_room also with window $deep_window, a game whose every
  player sends at full speed). A lobby game holds at most 256 players, so
  the lobby's room of $big_room is General_chat, where the chat limits for
  General_chat are raised too.
- **Connect**: $connect_clients clients connect as fast as the load tool
  lets them: at most 256 handshakes in flight at a time, well under the
  servers' listen backlogs. Lobby: each names itself and waits for the
  status answer; Redis: CLIENT SETNAME and +OK; relay: the completed
  connect is the answer.
- **Connect storm against its floor**: in the lobby, each of the
  $connect_clients names is announced ("NAME joined") to every member of
  General_chat, about $connect_clients²/2 notices in all. The floor is that
  count at the lobby's own fan-out rate (the first row's deliveries/s, same
  run): the least time any delivery of those notices can take. *Time /
  floor* says how far the storm stays from it. The listen-queue overflows
  are the kernel's TcpExt ListenOverflows (/proc/net/netstat) after the
  storm minus before; the count is the whole machine's.
- **Connect storm all at once**: the same $connect_clients clients
  without the cap on handshakes in flight (\`--handshakes 0\`): every
  client connects before the load tool waits for any answer, so the
  listener's queue must hold whatever the server has not accepted yet. A
  handshake the kernel drops for a full queue is repeated by TCP about a
  second later (and later again), which shows in the time as well as in
  the overflows.
- **Idle**: $idle_clients clients connect, are answered and then do nothing
  for $idle_seconds s. Bytes per client is the server's resident memory
  (VmRSS) while they idle minus before they connected, over the clients; CPU
  is the server's user and system time in that span, as % of one core.
- **Burst**: one client writes $burst_frames frames at once and waits for
  all answers. Lobby: game-time requests; Redis: PING; relay: the frames
  arrive at a second client.
- **Game fill**: one client creates a game with one player, and
  $((fill_players - 1)) more join it at once, one player each, until it
  holds $fill_players. Every join is announced to every member. The time
  runs from the joins' send to the last join answer.
- **Mass leave**: $leave_users users in games of $leave_game (the last one
  smaller) and one watcher in General_chat. The creators finish their
  games, so every user is back in General_chat as after a round, and then
  all say goodbye (MsgDisconnect) at once: each goodbye tells General_chat
  "NAME is gone", about $leave_users²/2 notices. The first figure runs from
  the goodbyes' send to the watcher's last "is gone"; the second is the
  watcher's longest wait for a game-time answer meanwhile (one request
  every 20 ms, so a pass that froze for F shows as a wait between F - 20 ms
  and F).

## Where the time goes

Each profiled row ran once more, apart from the measured runs, while
\`perf record\` sampled the server ($profile_frequency samples a second, no call
graphs) for $profile_seconds s in the middle of the load: the rooms at window
$deep_window, the heaviest fan-out, for the lobby and the relay; the room of
$members offered ${fixed_rates[0]} frames/s, ordinary load, for all three; and
the lobby in the storm of $connect_clients clients all at once. A share is
the function's part of all the server's samples; "Where" is the kernel, the
server's own program, or the library the function is in.

What is outside the kernel is the server's own work per frame (cutting,
budgets, rooms, copies into outputs). The kernel's part is the receives and
the sends themselves: allocating and filling socket buffers
(\`post_alloc_hook\`, \`_copy_from_iter\`), freeing them once acknowledged
(\`skb_release_data\`), and waking each receiving client, which shows as
\`_raw_spin_unlock_irqrestore\`, where the wake-up's samples land once
interrupts are enabled again. That part grows with the system calls (one
receive per ready sender, one send per member and pass) and with the
bytes; where two servers spend about the same share in it, what is left
between them is the number of sends and how much each carries, not their
own code.

$(profile_section)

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

## Lobby limits

Every lobby runs with a lobby.ini of one of these; a key not in it keeps
its default (contrib/settings/lobby.ini), so the time-outs, the output
limits and the log limit are at their defaults in every row.

$(limit_profiles_text)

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
BENCH_CLIENTS=2000 ./bench.sh # clients of the connect and idle scenarios (default 10000)
BENCH_PIN=0 ./bench.sh        # leave the placement of servers and load to the scheduler
BENCH_POLL=0 ./bench.sh       # let idle cores halt as the machine's idle policy decides
BENCH_QUICK=1 ./bench.sh      # tiny sizes to check the script; writes build/bench-quick/
BENCH_ONLY=storm,smallroomdeep ./bench.sh  # some scenarios only (names in bench.sh); writes build/bench-only/
\`\`\`

The script raises the open-file limit and needs nothing else of the machine;
other load on it shows in the figures.
EOF
}
