#!/usr/bin/env bash
# The main job: builds the native tree and runs a whole conversation against the
# bundled reference server.
#
#   bash scripts/demo.sh --web   the reference server and the web console on
#                                loopback instead: open the URL it prints, sign
#                                on as alice (password demo-alice-1); Ctrl+C ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
if [[ ${1:-} != --web ]]; then
  cmake --build --preset native -j "$(nproc)" --target tvbase-cli >/dev/null
  exec build/native/tools/cli/tvbase demo "$@"
fi

cmake --build --preset native -j "$(nproc)" --target tvbase-server tvbase-web >/dev/null
config=tools/server/sample-config.json
work=$(mktemp -d)
server_pid='' web_pid=''
finish() {
  [[ -n $web_pid ]] && kill "$web_pid" 2>/dev/null && wait "$web_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM
# Both on ports the kernel picks, announced on their first line.
build/native/tools/server/tvbase-server --config "$config" --listen 127.0.0.1 --port 0 \
  >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
server_port=''
for _ in $(seq 100); do
  server_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
  [[ -n $server_port ]] && break
  sleep 0.1
done
[[ -n $server_port ]] || { cat "$work/server.log"; echo "the reference server did not start"; exit 1; }
# The sample configuration's demo key phrase, shared with the server.
phrase=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["wrappingKeyPhrase"])' "$config")
TVBASE_WRAPPING_KEY_PHRASE=$phrase build/native/tools/web/tvbase-web --port 0 \
  --server "127.0.0.1:$server_port" --user alice >"$work/web.out" &
web_pid=$!
url=''
for _ in $(seq 100); do
  url=$(sed -n 's/^tvbase-web: listening on \(http[^ ]*\)$/\1/p' "$work/web.out")
  [[ -n $url ]] && break
  sleep 0.1
done
[[ -n $url ]] || { echo "the web console did not start"; exit 1; }
echo "tvbase demo: reference server on 127.0.0.1:$server_port ($config)"
echo "tvbase demo: web console at $url"
echo "  open it in a browser and sign on as alice, password demo-alice-1 (the sample's demo"
echo "  users are in $config); Ctrl+C ends the demo"
wait "$web_pid"
