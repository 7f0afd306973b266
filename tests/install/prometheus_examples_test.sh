#!/usr/bin/env bash
# The shipped Prometheus examples of contrib/prometheus: promtool accepts
# the scrape configuration and the alert rules, and the rules fire on the
# series they are meant for (promtool test rules) and not before.
# Skipped (status 77) without promtool.
#   prometheus_examples_test.sh CONTRIB_PROMETHEUS_DIR TEST_RULES_FILE
set -euo pipefail
dir=$1
tests=$2
if ! command -v promtool >/dev/null; then
  echo "promtool (Debian prometheus) is not installed"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=scratch.sh
source "$(dirname "$0")/scratch.sh"
scratch_dir prometheus
promtool check config "$dir/prometheus.yml" >"$work/out" 2>&1 || fail "check config: $(cat "$work/out")"
promtool check rules "$dir/lobby-alerts.yml" >"$work/out" 2>&1 || fail "check rules: $(cat "$work/out")"
sed "s#RULES#$dir/lobby-alerts.yml#" "$tests" >"$work/alerts_test.yml"
promtool test rules "$work/alerts_test.yml" >"$work/out" 2>&1 || fail "test rules: $(cat "$work/out")"
echo "scrape configuration and alert rules accepted; the alerts fire as tested"
