#!/usr/bin/env bash
# The Windows build under Wine talking to the Linux-built reference server over
# loopback. The server takes port 9367, the one the DLL uses when the service is
# not registered in Wine's own services file.
#   tests/interop/run.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
native=${1:-build/native}
windows=${2:-build/windows}
config=tools/server/sample-config.json
server=$native/tools/server/tvbase-server
export WINEDEBUG=-all

log=$(mktemp)
"$server" --config "$config" --port 9367 >"$log.out" 2>"$log" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -f "$log" "$log.out" "$log.client"' EXIT
for _ in $(seq 50); do
  grep -q "listening on" "$log.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$log.out" || { echo "the server did not start"; cat "$log"; exit 1; }

# Client and server share the demo key phrase of the sample configuration.
export TVBASE_WRAPPING_KEY_PHRASE=DemoPhrase.42
export TVBASE_INTEROP_PASSWORD=demo-alice-1
# Wine can end a crashed program with status 0, so the program's own closing
# line decides, not the exit status alone.
if wine "$windows/tools/interop/tvbase_interop.exe" "$(winepath -w "$windows/tvbase.dll")" \
     127.0.0.1 alice | tee "$log.client" && grep -q "^interoperation ok" "$log.client"; then
  echo "1 passed, 0 failed"
else
  echo "--- server log"; cat "$log"
  echo "0 passed, 1 failed"
  exit 1
fi
