#!/usr/bin/env bash
# Builds everything and runs every test: native, native-asan, the list threads
# under ThreadSanitizer (native-tsan), and the Windows build under Wine; then a
# plain Release build as a user configures it, native (its tests run too) and
# with the Windows toolchain file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export WINEDEBUG=-all
# A fresh Wine prefix is set up by the first program that starts in it; a test
# program started meanwhile can find the prefix's server gone ("wine: chdir to
# /tmp/wine-.../server-...: No such file or directory"). So the prefix is made,
# and its server let go, before ctest starts Windows programs in parallel.
winepath -u 'C:\' >/dev/null
wineserver -w
jobs=${TVBASE_JOBS:-$(nproc)}  # a shared machine may ask for fewer
for preset in native native-asan windows; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# ThreadSanitizer: only what threads share is built and run, to keep it short.
echo "=== native-tsan ==="
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j "$jobs" --target tvbase_list_threads_test
ctest --preset native-tsan -j "$jobs" -R '^ListThreads\.'
echo "=== interoperation: the Windows DLL under Wine against the Linux server"
bash tests/interop/run.sh build/native build/windows
echo "=== code page 932: the Linux list order against lstrcmpiA under Wine"
bash tests/interop/order_932.sh build/native build/windows 100 32767 2

# A user's own build: no preset and warnings not made errors, so it must work
# with any compiler. Here it must also build without a single warning at -O3.
plain_release() {
  local dir=$1
  shift
  echo "=== plain Release build: $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  local log="$dir/build.log"
  if ! cmake --build "$dir" -j "$jobs" >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  if grep -n 'warning:' "$log"; then
    echo "the plain Release build in $dir raises warnings (above)"
    exit 1
  fi
}
plain_release build/release
ctest --test-dir build/release -j "$jobs" --output-on-failure
plain_release build/windows-release -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw32.cmake"

# The library built with nothing but a compiler and CMake, and the three Debian
# packages (one more build, of the library and the tools only), checked with
# lintian and run from a scratch root.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
echo "=== library-only build"
bash tests/package/check_library_only.sh "$version" "$jobs"
echo "=== Debian packages"
bash tests/package/check_debian.sh "$version" "$jobs"
