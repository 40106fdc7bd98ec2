#!/usr/bin/env bash
# Builds and runs the consumer program against an installed tvbase, once found
# with find_package and once with pkg-config, as an outside project would.
#   run.sh --install BUILD_DIR VERSION   install BUILD_DIR into a temporary prefix first
#   run.sh --prefix PREFIX VERSION       use a tree that is installed already
# CC names the C compiler (default cc). Every scratch file is removed on exit.
set -euo pipefail
mode=${1:?usage}; where=${2:?usage}; version=${3:?usage}
here=$(cd "$(dirname "$0")" && pwd)
cc=${CC:-cc}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $mode in
  --install)
    prefix=$scratch/prefix
    cmake --install "$where" --prefix "$prefix" >"$scratch/install.log" ||
      { cat "$scratch/install.log"; exit 1; } ;;
  --prefix) prefix=$(cd "$where" && pwd) ;;
  *) echo "usage: run.sh --install BUILD_DIR VERSION | --prefix PREFIX VERSION" >&2; exit 2 ;;
esac

fail() { echo "FAIL: $*" >&2; exit 1; }

# The program must take the library from the prefix, under its SONAME, and
# bind every export to the library's version node.
check_binding() {
  local program=$1 libdir=$2
  # Each tool's whole output is taken first and matched afterwards: a reader
  # that quits at its first match (grep -q) can kill the writer with SIGPIPE,
  # and pipefail then fails a check whose line was found.
  local loaded symbols
  loaded=$(LD_LIBRARY_PATH=$libdir ldd "$program") || fail "ldd $program failed"
  [[ $loaded == *"libtvbase.so.0 => $libdir/"* ]] ||
    { printf '%s\n' "$loaded"; fail "$program does not load $libdir/libtvbase.so.0"; }
  symbols=$(nm -D --undefined-only "$program") || fail "nm $program failed"
  local unversioned
  unversioned=$(printf '%s\n' "$symbols" | grep ' tvbase_' | grep -v '@TVBASE_0' || true)
  [[ -z $unversioned ]] || fail "exports bound without the version node: $unversioned"
}

echo "--- find_package(tvbase) from $prefix"
cmake -S "$here" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DEXPECTED_VERSION="$version" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "configuring the consumer"; }
config_dir=$(sed -n 's/^tvbase_DIR:PATH=//p' "$scratch/cmake/CMakeCache.txt")
[[ $config_dir == "$prefix"/* ]] || fail "find_package found $config_dir, not the prefix"
cmake --build "$scratch/cmake" >"$scratch/build.log" || { cat "$scratch/build.log"; fail "building"; }
found=$(find "$prefix" -name 'libtvbase.so.0')
[[ -n $found ]] || fail "no libtvbase.so.0 under $prefix"
libdir=$(dirname "${found%%$'\n'*}")
check_binding "$scratch/cmake/consumer" "$libdir"
"$scratch/cmake/consumer" "$version"

echo "--- pkg-config tvbase from $prefix"
pc=$(find "$prefix" -name tvbase.pc)
[[ -n $pc ]] || fail "no tvbase.pc under $prefix"
export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH=
PKG_CONFIG_LIBDIR=$(dirname "$pc")
[[ $(pkg-config --modversion tvbase) == "$version" ]] || fail "pkg-config version $(pkg-config --modversion tvbase)"
pc_libdir=$(cd "$(pkg-config --variable=libdir tvbase)" && pwd)
[[ $pc_libdir == "$libdir" ]] || fail "pkg-config libdir $pc_libdir, the library is in $libdir"
mkdir "$scratch/pc"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror -o "$scratch/pc/consumer" "$here/consumer.c" \
      $(pkg-config --cflags --libs tvbase)
check_binding "$scratch/pc/consumer" "$pc_libdir"
LD_LIBRARY_PATH=$pc_libdir "$scratch/pc/consumer" "$version"
