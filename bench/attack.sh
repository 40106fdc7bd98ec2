#!/usr/bin/env bash
# Attack figures of the reference server (loopback only, bounded, about three
# minutes per server): descriptor exhaustion, a reconnect storm, password
# spraying, lockout, users behind a shared address, crowds of probed
# connections, the console's address, a signed-on user's p99 during a storm of
# hashed sign-ons (1, 2 and 4 checking threads), the time of refusals, hostile
# configuration files and held integrated sign-ons. With OLD_SERVER (a tvbase-server built from an earlier
# tree), each row also runs against it, "[before]" beside "[now]".
#
#   bash bench/attack.sh [OLD_SERVER]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native -j 4 --target tvbase-server tvbase_server_attack >/dev/null
build/native/bench/tvbase_server_attack tools/server/sample-config.json \
  build/native/tools/server/tvbase-server "$@"
