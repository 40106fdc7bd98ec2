#!/usr/bin/env bash
# Makes the zip of a Windows build with cpack and checks it: the DLL, its import
# library, the .def, the header and the callers' declarations in bindings/ are
# there, as built; and an outside project cross-compiled against the unpacked
# tree through its CMake package links the import library and runs under Wine.
#   check_zip.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "${1:?usage: check_zip.sh BUILD_DIR VERSION}" && pwd); version=${2:?usage}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G ZIP -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
top=tvbase-$version-win32
zip=$scratch/out/$top.zip
[[ -f $zip ]] || fail "no $top.zip: $(ls "$scratch/out")"
mkdir "$scratch/root"
(cd "$scratch/root" && cmake -E tar xf "$zip")
root=$scratch/root/$top
[[ -d $root ]] || fail "the zip has no top directory $top"

same() { cmp -s "$1" "$2" || fail "$3 differs from $1"; }
# The packaged DLL is stripped: it is checked by its export table.
cmake -DDEF="$source_dir/src/exports.def" -DHEADER="$source_dir/include/tvbase.h" \
      -DLIBRARY="$root/bin/tvbase.dll" -DTOOL=objdump -DPROGRAM=i686-w64-mingw32-objdump \
      -DARGS=-p -P "$source_dir/tests/abi/check_exports.cmake"
[[ -s $root/lib/libtvbase.dll.a ]] || fail "no import library lib/libtvbase.dll.a"
same "$source_dir/src/exports.def" "$root/lib/tvbase.def" "lib/tvbase.def"
same "$source_dir/include/tvbase.h" "$root/include/tvbase.h" "include/tvbase.h"
for binding in dotnet/Tvbase.cs vb6/tvbase.bas; do
  [[ -f $root/share/tvbase/bindings/$binding ]] || fail "no share/tvbase/bindings/$binding"
  same "$source_dir/bindings/$binding" "$root/share/tvbase/bindings/$binding" "$binding"
done
same "$source_dir/docs/api.md" "$root/share/doc/tvbase/api.md" "share/doc/tvbase/api.md"
same "$source_dir/LICENSE" "$root/share/doc/tvbase/LICENSE" "share/doc/tvbase/LICENSE"
same "$source_dir/tools/server/sample-config.json" "$root/share/tvbase/sample-config.json" \
     "share/tvbase/sample-config.json"
for file in lib/cmake/tvbase/tvbaseConfig.cmake lib/pkgconfig/tvbase.pc; do
  [[ -f $root/$file ]] || fail "no $file"
done
(cd "$scratch/root" && find . ! -type d | sort)

# The import library binds the header's __stdcall declarations to the DLL's
# undecorated names.
cmake -S "$source_dir/tests/consumer" -B "$scratch/consumer" \
      -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw32.cmake" \
      -Dtvbase_DIR="$root/lib/cmake/tvbase" -DEXPECTED_VERSION="$version" \
      -DCMAKE_EXE_LINKER_FLAGS=-static >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; fail "configuring the consumer"; }
cmake --build "$scratch/consumer" >"$scratch/build.log" || { cat "$scratch/build.log"; fail "building"; }
cp "$root/bin/tvbase.dll" "$scratch/consumer/"
WINEDEBUG=-all wine "$scratch/consumer/consumer.exe" "$version"
