# The benchmark's results: every RESULT line of lobby-bench, kept as lines
# "repetition target tag key value" in $work/results.txt, and their medians.
# Sourced by bench.sh, which provides $work and runs_tried.

# record_result REPETITION TARGET TAG "RESULT scenario=... key=value ..."
record_result() {
  local rep=$1 target=$2 tag=$3 line=$4 pair
  for pair in ${line#RESULT }; do
    if [[ "$pair" == *=* ]]; then echo "$rep $target $tag ${pair%%=*} ${pair#*=}"; fi
  done >>"$work/results.txt"
}

# The value of key in a RESULT line; "-" when it is absent.
result_value() {
  local line=$1 key=$2 pair
  for pair in $line; do
    [[ "$pair" == "$key="* ]] && { echo "${pair#*=}"; return; }
  done
  echo "-"
}

# The few figures of a RESULT line that the progress line shows.
brief_result() {
  local line=$1
  case "$(result_value "$line" scenario)" in
    fanout) echo "$(result_value "$line" deliveries_per_s) deliveries/s, p50 $(result_value "$line" p50_us) us," \
                 "p99 $(result_value "$line" p99_us) us" ;;
    connect) echo "$(result_value "$line" connects_per_s) connects/s, $(result_value "$line" answered) answered," \
                  "$(result_value "$line" listen_overflows) listen-queue overflows" ;;
    idle) echo "$(result_value "$line" bytes_per_client) bytes/client, $(result_value "$line" cpu_percent) % CPU" ;;
    gamefill) echo "$(result_value "$line" players) players in $(result_value "$line" ms) ms" ;;
    massleave) echo "$(result_value "$line" gone) gone in $(result_value "$line" ms) ms," \
                    "longest wait $(result_value "$line" longest_wait_ms) ms" ;;
    burst) echo "$(result_value "$line" answered) answered in $(result_value "$line" ms) ms" ;;
  esac
}

# The median of the numbers on standard input, one a line; "-" for none.
median_of_input() {
  sort -g | awk '{ v[NR] = $1 }
    END {
      if (NR == 0) print "-"
      else if (NR % 2) printf "%.10g\n", v[(NR + 1) / 2]
      else printf "%.10g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2
    }'
}

# median TARGET TAG KEY: over the repetitions that recorded it.
median() {
  figures "$1" "$2" "$3" | median_of_input
}

# figures TARGET TAG KEY: the values of the repetitions that recorded it,
# one a line.
figures() {
  touch "$work/results.txt"
  awk -v t="$1" -v g="$2" -v k="$3" '$2 == t && $3 == g && $4 == k { print $5 }' "$work/results.txt"
}

# spread TARGET TAG KEY: how much the repetitions of a figure differed, as
# (largest - smallest) / median in per cent; "1 run" for a single one, "-"
# for none. When fewer runs recorded it than were tried (runs_tried of
# bench.sh), it says so: "12 % (2 of 3 runs)".
spread() {
  local values middle tried=${runs_tried["$1 $2"]:-0}
  values=$(figures "$1" "$2" "$3")
  middle=$(median_of_input <<<"$values")
  [[ -n "$values" ]] || { echo "-"; return; }
  sort -g <<<"$values" | awk -v m="$middle" -v tried="$tried" '{ v[NR] = $1 }
    END {
      if (NR == 1) text = "1 run"
      else if (m == 0) text = (v[NR] == v[1] ? "0 %" : "-")
      else text = sprintf("%.0f %%", 100 * (v[NR] - v[1]) / (m < 0 ? -m : m))
      if (NR < tried) text = text (NR == 1 ? " of " tried : " (" NR " of " tried " runs)")
      print text
    }'
}

# Frames per second at the median saturation of target. Redis delivers each
# published frame to every subscriber, the lobby and the relay to every
# member but the sender.
saturation_frames_per_s() {
  local target=$1 deliveries receivers=$members
  [[ "$target" == redis ]] || receivers=$((members - 1))
  deliveries=$(median "$target" saturation deliveries_per_s)
  [[ "$deliveries" == "-" ]] && { echo "-"; return; }
  awk -v d="$deliveries" -v n="$receivers" 'BEGIN { printf "%.10g\n", d / n }'
}

# Keeps each distinct lobby-bench command line once, in the order of first use.
note_command() {
  touch "$work/commands.txt"
  grep -qxF -- "$1" "$work/commands.txt" || echo "$1" >>"$work/commands.txt"
}
