#!/usr/bin/env bash
# Every benchmark figure beside its baseline measured in the same run, as
# ratios. Each list benchmark runs in a process of its own, alone and right
# after one Count of the other list, so that no earlier list decides what the
# heap holds; the Windows figures come from tvbase.dll under Wine.
#
# The figures also go to bench/results.md, which this script rewrites whole:
# the one place the project keeps its benchmark figures.
#
#   bash bench/run.sh            (after scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TVBASE_JOBS:-4}
results=bench/results.md
run_all() {
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target tvbase_bench >/dev/null
bench=build/native/bench/tvbase_bench

echo "=== native: one process per list benchmark"
for name in $("$bench" --benchmark_list_tests | grep -E '^Host'); do
  "$bench" --benchmark_filter="^${name}\$" 2>/dev/null | grep -E '^Host'
done
echo "=== native: the rest"
"$bench" --benchmark_filter='^(BM_|Environment)' 2>/dev/null | grep -E '^(BM_|Environment)'

echo "=== windows: tvbase.dll under Wine against a bare Winsock loop"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target tvbase tvbase_list_bench >/dev/null
export WINEDEBUG=-all
(cd build/windows && wine bench/windows/tvbase_list_bench.exe tvbase.dll 4)

echo "=== web console: 200 signed-on sessions at once, one worker each"
cmake --build --preset native -j "$jobs" --target tvbase-server tvbase-web >/dev/null
/usr/bin/python3 -W ignore bench/web_sessions_bench.py build/native

# 20 s of the 60 the benchmark measures by itself: four polls a session.
# TVBASE_LIVE_CPUS=2,3 keeps the console and the server on two processors.
echo "=== web console: the live Hosts view, 50 sessions polling 32767 host records every 5 s"
/usr/bin/python3 -W ignore bench/web_live_bench.py build/native --seconds 20 \
  ${TVBASE_LIVE_CPUS:+--cpus "$TVBASE_LIVE_CPUS"}

echo "=== web console: tvbase-web in headless Chromium, 32767 names"
if [[ -x /usr/bin/chromium && -x /usr/bin/chromedriver ]]; then
  cmake --build --preset native -j "$jobs" --target tvbase-server tvbase-web >/dev/null
  /usr/bin/python3 -W ignore bench/web_bench.py build/native
else
  echo "chromium and chromedriver are not installed (scripts/setup.sh installs them)"
fi

echo "=== exporter: tvbase-exporter probing 32767 host records"
cmake --build --preset native -j "$jobs" --target tvbase-server tvbase-exporter tvbase-cli >/dev/null
/usr/bin/python3 -W ignore bench/exporter_bench.py build/native 10
}
{
  echo "# Benchmark figures"
  echo
  echo "Written by \`bash bench/run.sh\`; run it again to replace them. Each figure stands beside"
  echo "its baseline from the same run (docs/benchmarks.md says what each one measures)."
  echo
  echo "- when: $(date -u +%Y-%m-%dT%H:%MZ)"
  echo "- commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- processor: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(nproc) cores"
  echo
  echo '```'
} >"$results.new"
run_all | tee -a "$results.new"
echo '```' >>"$results.new"
mv "$results.new" "$results"
echo "figures written to $results"
