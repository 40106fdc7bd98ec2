#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for every build and test here.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
          nlohmann-json3-dev libcli11-dev libcrypt-dev clang-14 libclang-rt-14-dev
          g++-mingw-w64-i686 wine wine32:i386 binutils-mingw-w64-i686
          dpkg-dev debhelper fakeroot lintian systemd file pkgconf python3
          python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
          mono-mcs mono-runtime
          libboost-dev chromium chromium-driver python3-selenium
          prometheus prometheus-alertmanager python3-jsonschema)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    "${missing[@]}" >/dev/null
fi

# The npm packages the console's tests use, from the npm registry at the
# versions the committed lock files pin: axe-core for the browser test and the
# validator of the API document. Installed here, never while the tests run; if
# the registry cannot be reached this fails, and so does the set-up.
npm_install() {  # lock folder, cache folder, a file the install leaves
  local from=$1 dir=$2 sign=$3
  if cmp -s "$from/package-lock.json" "$dir/package-lock.json" && [[ -f $dir/$sign ]]; then
    return
  fi
  if ! command -v npm >/dev/null; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq npm >/dev/null
  fi
  mkdir -p "$dir"
  cp "$from/package.json" "$from/package-lock.json" "$dir/"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tvbase
npm_install tests/web/axe "${TVBASE_AXE_DIR:-$cache/axe}" node_modules/axe-core/axe.min.js
npm_install tests/web/openapi-check "${TVBASE_OPENAPI_CHECK_DIR:-$cache/openapi-check}" \
  node_modules/@apidevtools/swagger-parser/package.json
