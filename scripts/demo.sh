#!/usr/bin/env bash
# The main job: builds the native tree and runs a whole conversation against the
# bundled reference server.
#
#   bash scripts/demo.sh --web   the reference server and the web console on
#                                loopback instead: open the URL it prints, sign
#                                on as alice (password demo-alice-1); Ctrl+C ends both.
#                                (`tvbase demo --web`, as the packages run it.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
targets=(tvbase-cli)
[[ ${1:-} == --web ]] && targets+=(tvbase-web)
cmake --build --preset native -j "$(nproc)" --target "${targets[@]}" >/dev/null
exec build/native/tools/cli/tvbase demo "$@"
