#!/usr/bin/env bash
# The Linux library's host definition order under code page 932 against the
# comb sort over lstrcmpiA in the Windows build under Wine in a Japanese locale
# (the oracle), on the same random lists of Japanese names: one hash a list from
# each side, which must all agree.
#   tests/interop/order_932.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR [LISTS [MOST [JOBS]]]
# LISTS lists (default 40) of 2 to MOST names (default 4000; the first of each
# job's share has MOST), the oracle's share split over JOBS Wine processes
# (default 2). scripts/test.sh runs 100 lists of up to 32767 names (under half a
# minute on two cores); 1000 such lists take about a minute on six.
set -euo pipefail
native=${1:-build/native}
windows=${2:-build/windows}
lists=${3:-40}
most=${4:-4000}
jobs=${5:-2}
export WINEDEBUG=-all
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The same shares on both sides: each one's first list has MOST names.
: >"$scratch/linux.shares"
share=$(((lists + jobs - 1) / jobs))
pids=()
for ((job = 0; job < jobs; job++)); do
  first=$((job * share))
  count=$((lists - first < share ? lists - first : share))
  ((count > 0)) || break
  TVBASE_CODEPAGE=932 "$native/tests/tvbase_order_check" library "$first" "$count" "$most" \
    >>"$scratch/linux.shares"
  LC_ALL=ja_JP.UTF-8 wine "$windows/tests/tvbase_order_check.exe" oracle "$first" "$count" "$most" \
    >"$scratch/windows.$job" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
cat "$scratch"/windows.* | tr -d '\r' | sort -n >"$scratch/windows"
sort -n "$scratch/linux.shares" >"$scratch/linux"
checked=$(wc -l <"$scratch/windows")
differ=$(diff "$scratch/linux" "$scratch/windows" | grep -c '^<' || true)
names=$(awk '{ n += $2 } END { print n }' "$scratch/windows")
echo "code page 932: $checked lists ($names names, at most $most a list), $differ in another order than the comb sort over lstrcmpiA"
[ "$checked" = "$lists" ] && [ "$differ" = 0 ]
