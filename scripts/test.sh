#!/usr/bin/env bash
# Builds everything and runs every test: native, native-asan, and the Windows
# build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export WINEDEBUG=-all
jobs=${TVBASE_JOBS:-$(nproc)}  # a shared machine may ask for fewer
for preset in native native-asan windows; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== interoperation: the Windows DLL under Wine against the Linux server"
bash tests/interop/run.sh build/native build/windows
