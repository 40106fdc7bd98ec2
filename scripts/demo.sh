#!/usr/bin/env bash
# The main job: builds the native tree and runs a whole conversation against the
# bundled reference server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target tvbase-cli >/dev/null
exec build/native/tools/cli/tvbase demo "$@"
