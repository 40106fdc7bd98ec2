#!/usr/bin/env bash
# Runs every libFuzzer harness for a bounded time (seconds each, default 60),
# starting from its committed corpus. A crash leaves its input in
# build/fuzz/findings/ and fails the run; add such an input to
# fuzz/regressions/<harness>/ so every build replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
mkdir -p build/fuzz/findings
status=0
for harness in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$harness")
  work=build/fuzz/work/$name
  mkdir -p "$work"
  echo "=== $name (${seconds}s)"
  if ! "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix=build/fuzz/findings/"$name"- -print_final_stats=1 \
       "$work" fuzz/corpus/"$name" 2>build/fuzz/work/"$name".log; then
    status=1
    tail -40 build/fuzz/work/"$name".log
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov:' build/fuzz/work/"$name".log | tail -3
done
exit $status
