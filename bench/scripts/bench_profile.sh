# Where the servers spend their time: the benchmark's profile phase.
# Sourced by bench.sh, which provides $build, $work, the server helpers
# (bench_servers.sh) and the run's sizes.
#
# profile_scenario TARGET PROFILE TAG LOADARGS... runs one load against a
# fresh server and samples the server's CPU with `perf record` (no call
# graphs: a flat count per function) over the middle of the measured span,
# so neither the clients' connects nor the warm-up are in it. The samples
# stay in $work; profile_section turns them into the document's section.

# Samples a second, per core the server uses: enough for shares of a
# per cent over a few seconds, little enough not to slow the server.
profile_frequency=1999
# Functions listed per profile, and the share below which one is left out.
profile_top_entries=12
profile_min_percent=0.8
# The same for the table of functions outside the kernel, which are smaller.
profile_min_user_percent=0.3

# profiled_tags: the TAGs profiled, in order, once each.
profiled_tags=()
declare -A profile_label=()

# profile_scenario TARGET PROFILE TAG LABEL SECONDS LOADARGS...: SECONDS is
# how long the sampling lasts, starting after the load's warm-up.
profile_scenario() {
  local kind=$1 limits=$2 tag=$3 label=$4 seconds=$5 start_after=$6
  shift 6
  start_server "$kind" "$limits"
  note_command "build/lobby-bench $* --target TARGET --first-address 127.200.0.1 --quiet --port PORT --server-pid PID   # profiled"
  printf '[profile %-5s] %-44s' "$kind" "$label" >&2
  timeout 300 "${load_pin[@]}" "$build/lobby-bench" "$@" --target "$kind" --first-address 127.200.0.1 --quiet \
    --port "$server_port" --server-pid "$server_pid" >"$work/profile.out" 2>"$work/profile.err" &
  bench_pid=$!
  sleep "$start_after"
  local data="$work/perf-$kind-$tag.data" status=0
  perf record -q -F "$profile_frequency" -p "$server_pid" -o "$data" -- sleep "$seconds" \
    >"$work/perf-record.log" 2>&1 || status=$?
  wait "$bench_pid" || true
  bench_pid=""
  stop_server
  if ((status != 0)) || [[ ! -s "$data" ]]; then
    echo " no profile: $(tail -n 1 "$work/perf-record.log")" >&2
    return 0
  fi
  perf report -i "$data" --stdio --no-children --sort dso,sym 2>/dev/null |
    awk '/^ *[0-9.]+%/ { print }' >"$work/profile-$kind-$tag.txt"
  perf report -i "$data" --stdio --no-children --sort dso 2>/dev/null |
    awk '/^ *[0-9.]+%/ { print }' >"$work/profile-dso-$kind-$tag.txt"
  if [[ " ${profiled_tags[*]} " != *" $tag "* ]]; then profiled_tags+=("$tag"); fi
  profile_label[$tag]=$label
  echo " $(awk 'NR == 1 { print $1, "in", $NF }' "$work/profile-$kind-$tag.txt")" >&2
}

# user_share KIND TAG: the per cent of the samples outside the kernel.
user_share() {
  local file="$work/profile-dso-$1-$2.txt"
  [[ -s "$file" ]] || { echo "-"; return; }
  awk '{ share = $1; sub(/%/, "", share); if ($2 != "[kernel.kallsyms]") user += share }
       END { printf "%.0f", user }' "$file"
}

# top_entries KIND TAG [user]: a table of the profile's largest functions,
# with "user" only those outside the kernel.
top_entries() {
  local file="$work/profile-$1-$2.txt" only=${3:-all}
  if [[ ! -s "$file" ]]; then
    echo "(no samples)"
    return
  fi
  echo "| Share | Where | Function |"
  echo "|---:|---|---|"
  local least=$profile_min_percent
  [[ "$only" != user ]] || least=$profile_min_user_percent
  awk -v most="$profile_top_entries" -v least="$least" -v only="$only" '
    {
      if (only == "user" && $2 == "[kernel.kallsyms]") next
      share = $1; sub(/%/, "", share)
      if (share + 0 < least || shown == most) next
      where = ($2 == "[kernel.kallsyms]") ? "kernel" : $2
      symbol = ""
      for (i = 4; i <= NF; ++i) symbol = symbol (i > 4 ? " " : "") $i
      printf "| %s %% | %s | `%s` |\n", share, where, symbol
      ++shown
    }' "$file"
}

# The document's section: per profiled row, the user-space shares and the
# largest functions of each server profiled in it.
profile_section() {
  if ((${#profiled_tags[@]} == 0)); then
    echo "No row was profiled in this run (\`perf\` missing, or not among the rows run)."
    return
  fi
  local tag kind
  for tag in "${profiled_tags[@]}"; do
    echo "### ${profile_label[$tag]}"
    echo
    local shares=()
    for kind in lobby redis relay; do
      [[ -s "$work/profile-dso-$kind-$tag.txt" ]] && shares+=("$kind $(user_share "$kind" "$tag") %")
    done
    echo "Samples outside the kernel: $(IFS=,; echo "${shares[*]}" | sed 's/,/, /g')."
    echo
    for kind in lobby redis relay; do
      [[ -s "$work/profile-$kind-$tag.txt" ]] || continue
      echo "$kind, largest functions:"
      echo
      top_entries "$kind" "$tag"
      echo
      echo "$kind, largest functions outside the kernel:"
      echo
      top_entries "$kind" "$tag" user
      echo
    done
  done
}
