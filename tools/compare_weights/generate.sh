#!/usr/bin/env bash
# Writes the Linux compare's weights for code pages 1252 and 932 and the tables
# of pairs the tests check both builds with, from what lstrcmpiA answers under
# Wine (1252 in an English locale, 932 in a Japanese one):
#   bash tools/compare_weights/generate.sh
# Needs the mingw toolchain and Wine (scripts/setup.sh installs both). Each
# program refuses to write anything when its table and lstrcmpiA disagree.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
i686-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -Werror -o "$scratch/measure.exe" "$here/measure.c"
i686-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static \
  -o "$scratch/measure932.exe" "$here/measure932.cpp"
export WINEPREFIX=${WINEPREFIX:-$scratch/wine} WINEDEBUG=-all
LC_ALL=en_US.UTF-8 wine "$scratch/measure.exe" "$(winepath -w "$scratch/weights.h")" "$(winepath -w "$scratch/pairs.inc")"
LC_ALL=ja_JP.UTF-8 wine "$scratch/measure932.exe" "$(winepath -w "$scratch/weights932.h")" \
  "$(winepath -w "$scratch/pairs932.inc")"
# Wine writes the files in text mode: back to plain line ends.
tr -d '\r' <"$scratch/weights.h" >"$root/src/platform/posix/cp1252_weights.h"
tr -d '\r' <"$scratch/pairs.inc" >"$root/tests/compare_1252_pairs.inc"
tr -d '\r' <"$scratch/weights932.h" >"$root/src/platform/posix/cp932_weights.h"
tr -d '\r' <"$scratch/pairs932.inc" >"$root/tests/compare_932_pairs.inc"
echo "wrote src/platform/posix/cp1252_weights.h, src/platform/posix/cp932_weights.h," \
  "tests/compare_1252_pairs.inc and tests/compare_932_pairs.inc"
