# Sourced by the install tests: scratch_dir NAME makes $work, a temporary
# folder removed at exit, together with the server a test started there
# ($pid, killed at exit while set); fail prints its words and ends the test.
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
