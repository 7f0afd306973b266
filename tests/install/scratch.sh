# Sourced by the install tests: scratch_dir NAME makes $work, a temporary
# folder removed at exit, together with the server a test started there
# ($pid, killed at exit while set); fail prints its words and ends the test;
# wait_for_console waits for that server's first words.
# shellcheck shell=bash

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch_dir() {
  work=$(mktemp -d "/tmp/lobby-$1-XXXXXX")
  pid=
  trap scratch_cleanup EXIT
}

scratch_cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}

# wait_for_console PATTERN WHAT: waits up to 10 s for PATTERN in
# $work/console, the output of the server $pid; fails when WHAT (the
# server's name in the message) ends before it is there.
wait_for_console() {
  local tenths
  for ((tenths = 0; tenths < 100; ++tenths)); do
    grep -q "$1" "$work/console" && return 0
    kill -0 "$pid" 2>/dev/null || fail "$2 ended at once: $(cat "$work/console")"
    sleep 0.1
  done
}
