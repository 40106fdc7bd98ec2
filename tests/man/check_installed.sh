#!/usr/bin/env bash
# The install rules put the man pages of both programs under share/man/man1,
# each made from its program's --help at the project's version.
#   check_installed.sh BUILD_DIR VERSION
set -euo pipefail
build=${1:?usage: check_installed.sh BUILD_DIR VERSION}; version=${2:?usage}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; exit 1; }
for page in tvbase tvbase-server; do
  file=$scratch/prefix/share/man/man1/$page.1
  [[ -s $file ]] || { echo "FAIL: $file not installed" >&2; exit 1; }
  title=$(echo "$page" | tr '[:lower:]' '[:upper:]')
  grep -q "^\.TH $title \"1\"" "$file" || { echo "FAIL: $file has no .TH $title" >&2; exit 1; }
  grep -q "$page $version" "$file" || { echo "FAIL: $file does not name $page $version" >&2; exit 1; }
done
echo "man pages installed"
