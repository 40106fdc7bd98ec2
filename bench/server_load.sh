#!/usr/bin/env bash
# Load and hostile-client figures of the reference server (loopback only,
# bounded, about a minute): sessions at once, a real client's wait beside idle
# connections, memory under clients that do not read, a slow reader.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target tvbase-server tvbase_server_load >/dev/null
build/native/bench/tvbase_server_load build/native/tools/server/tvbase-server \
  tools/server/sample-config.json
