#!/usr/bin/env bash
# The Windows build under Wine talking to the Linux-built reference server over
# loopback. The server takes a free port, which is registered as the "ZOVIV"
# service in the Wine prefix's own services file for the length of the run (and
# the file put back afterwards), so two runs on one machine never meet.
#   tests/interop/run.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
native=${1:-build/native}
windows=${2:-build/windows}
config=tools/server/sample-config.json
server=$native/tools/server/tvbase-server
export WINEDEBUG=-all

log=$(mktemp)
saved=$(mktemp)
services=
had_services=0
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ -n "$services" ]; then
    if [ "$had_services" = 1 ]; then cp "$saved" "$services"; else rm -f "$services"; fi
  fi
  rm -f "$log" "$log.out" "$log.client" "$saved"
}
trap cleanup EXIT

"$server" --config "$config" --port 0 >"$log.out" 2>"$log" &
pid=$!
for _ in $(seq 50); do
  grep -q "listening on" "$log.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "listening on" "$log.out" || { echo "the server did not start"; cat "$log"; exit 1; }
port=$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$log.out")
[ -n "$port" ] || { echo "no port in: $(cat "$log.out")"; exit 1; }

# winepath also creates the prefix when there is none yet.
services=$(winepath -u 'C:\windows\system32\drivers\etc\services')
if [ -f "$services" ]; then
  had_services=1
  cp "$services" "$saved"
fi
mkdir -p "$(dirname "$services")"
{ grep -v '^ZOVIV' "$saved" || true; echo "ZOVIV $port/tcp"; } >"$services"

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
