#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz and runs
# every target for the given number of seconds (default 60), all at once.
# Each run starts from the target's corpus in fuzz/corpus/<target>; the
# inputs that reach new code are merged back into it. A crash, a leak or a
# broken lobby rule leaves its input in build/fuzz/artifacts/ and makes this
# script fail; keep it in the corpus as a reproducer once it is mended.
#
# Usage: ./fuzz.sh [seconds] [target...]
# FUZZ_JOBS=N runs N processes per target on one work corpus (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(lobby_fuzzer ini_fuzzer masterlist_fuzzer admin_fuzzer)

mapfile -t packages < <(grep -hv '^#' "$root/scripts/build-packages.txt" | grep -v '^$')
"$root/scripts/ensure-packages.sh" "${packages[@]}" clang libclang-rt-14-dev

build="$root/build/fuzz"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLOBBY_FUZZ=ON -DLOBBY_BUILD_TESTS=OFF -DLOBBY_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=${FUZZ_JOBS:-1}
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a work folder first; only those that add coverage are
  # merged into the corpus kept in the repository.
  work="$build/corpus/$target"
  mkdir -p "$work"
  rm -f "$build/$target".*.log
  (
    status=0
    workers=()
    for ((job = 1; job <= jobs; ++job)); do
      "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$work" "$root/fuzz/corpus/$target" \
        >"$build/$target.$job.log" 2>&1 &
      workers+=($!)
    done
    for worker in "${workers[@]}"; do wait "$worker" || status=1; done
    "$build/fuzz/$target" -merge=1 "$root/fuzz/corpus/$target" "$work" >"$build/$target.merge.log" 2>&1 || status=1
    exit "$status"
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=ok
  wait "${pids[$i]}" || { status=FAILED; failed=1; }
  runs=0
  for log in "$build/$target".[0-9]*.log; do
    count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    runs=$((runs + ${count:-0}))
  done
  echo "$target: $status, $runs runs in ${seconds} s x $jobs process(es)"
done
[[ $failed -eq 0 ]] || echo "see $build/<target>.*.log and $build/artifacts/" >&2
exit "$failed"
