#!/usr/bin/env bash
# The library alone needs a C++ compiler and CMake: configured with every
# optional package made unfindable and the tools, tests and benchmarks off, the
# library builds, installs, and an outside project builds and runs against it.
#   check_library_only.sh VERSION [JOBS]
set -euo pipefail
version=${1:?usage: check_library_only.sh VERSION [JOBS]}; jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
disabled=()
for name in GTest benchmark CLI11 nlohmann_json OpenSSL Python3 PkgConfig; do
  disabled+=("-DCMAKE_DISABLE_FIND_PACKAGE_$name=ON")
done
cmake -S "$source_dir" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release "${disabled[@]}" \
      -DTVBASE_BUILD_TOOLS=OFF -DTVBASE_BUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF \
      >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
# Nothing beyond the compiler and CMake was looked for.
if grep -n -E 'Found (GTest|benchmark|CLI11|nlohmann_json|OpenSSL)|crypt' "$scratch/configure.log"; then
  echo "FAIL: the library-only configure looked for the packages above" >&2; exit 1
fi
cmake --build "$scratch/build" -j "$jobs" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; exit 1; }
bash "$here/../consumer/run.sh" --install "$scratch/build" "$version"
