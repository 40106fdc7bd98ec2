#!/usr/bin/env bash
# Makes the Debian package of a Linux build with cpack, unpacks it into a
# throw-away root and checks it against the build's own install: the same files
# under /usr, the package's name, version and dependencies, and an outside
# project that finds the library in the unpacked tree through the CMake package
# and through pkg-config and runs against it.
#   check_deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "${1:?usage: check_deb.sh BUILD_DIR VERSION}" && pwd); version=${2:?usage}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/tvbase_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one tvbase_*.deb, found: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "tvbase_${version}_${arch}.deb" ]] || fail "package file $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == tvbase ]] || fail "package name $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "dependencies: '$depends'"

# The package holds exactly what installing the build puts under the prefix.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/installed"
dpkg-deb -x "$deb" "$scratch/root"
(cd "$scratch/root/usr" && find . ! -type d | sed 's|^\./||' | sort) >"$scratch/packaged"
[[ -z $(cd "$scratch/root" && find . ! -type d ! -path './usr/*') ]] || fail "files outside /usr"
diff -u "$scratch/installed" "$scratch/packaged" || fail "package and install differ"
echo "$(wc -l <"$scratch/packaged") files, as installed"

# Every file the CMake package names is where it says.
targets=$(find "$scratch/root/usr" -name 'tvbaseTargets-*.cmake')
[[ -n $targets ]] || fail "no tvbaseTargets-*.cmake in the package"
named=$(grep -o '"${_IMPORT_PREFIX}/[^"]*"' "$targets" | tr -d '"' | sort -u)
[[ -n $named ]] || fail "the CMake package names no files"
for file in $named; do
  path=$scratch/root/usr/${file#\$\{_IMPORT_PREFIX\}/}
  [[ -e $path ]] || fail "the CMake package names $file, missing from the package"
done
grep -q 'INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"' \
  "$(dirname "$targets")/tvbaseTargets.cmake" || fail "include directory not the prefix's"
[[ -f $scratch/root/usr/include/tvbase.h ]] || fail "no header"

# The man pages the build made (with help2man) are in the package, and every
# program in it has one.
shopt -s nullglob
pages=("$build"/tools/man/*.1)
shopt -u nullglob
if ((${#pages[@]})); then
  for program in "$scratch"/root/usr/bin/*; do
    [[ -f $scratch/root/usr/share/man/man1/$(basename "$program").1 ]] ||
      fail "no man page for $(basename "$program")"
  done
fi

# The programs run from the unpacked tree.
"$scratch/root/usr/bin/tvbase" address check 192.0.2.7 >/dev/null
"$scratch/root/usr/bin/tvbase-server" --help >/dev/null
# The web console finds its pages inside the unpacked package: it gets as far as
# listening, on an address this machine does not have.
if [[ -x $scratch/root/usr/bin/tvbase-web ]]; then
  out=$("$scratch/root/usr/bin/tvbase-web" --listen 192.0.2.1 --port 1 2>&1 || true)
  [[ $out == *"cannot listen"* ]] || fail "tvbase-web does not find its pages: $out"
fi

bash "$here/../consumer/run.sh" --prefix "$scratch/root/usr" "$version"
