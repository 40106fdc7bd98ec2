#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for every build and test here.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
          nlohmann-json3-dev libcli11-dev libcrypt-dev help2man clang-14 libclang-rt-14-dev
          g++-mingw-w64-i686 wine wine32:i386 binutils-mingw-w64-i686
          dpkg-dev file pkgconf python3
          python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
          mono-mcs mono-runtime
          libcpp-httplib-dev chromium chromium-driver python3-selenium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    "${missing[@]}" >/dev/null
fi
