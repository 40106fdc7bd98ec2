#!/usr/bin/env bash
# Writes the Linux compare's weights for code page 1252 and the table of pairs
# the tests check both builds with, from what lstrcmpiA answers under Wine:
#   bash tools/compare_weights/generate.sh
# Needs the mingw toolchain and Wine (scripts/setup.sh installs both). The
# program refuses to write anything when its table and lstrcmpiA disagree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
i686-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Werror -o "$scratch/measure.exe" "$here/measure.c"
export WINEPREFIX=${WINEPREFIX:-$scratch/wine} WINEDEBUG=-all
LC_ALL=en_US.UTF-8 wine "$scratch/measure.exe" "$(winepath -w "$scratch/weights.h")" "$(winepath -w "$scratch/pairs.inc")"
# Wine writes the files in text mode: back to plain line ends.
tr -d '\r' <"$scratch/weights.h" >"$root/src/platform/posix/cp1252_weights.h"
tr -d '\r' <"$scratch/pairs.inc" >"$root/tests/compare_1252_pairs.inc"
echo "wrote src/platform/posix/cp1252_weights.h and tests/compare_1252_pairs.inc"
