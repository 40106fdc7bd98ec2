#!/usr/bin/env bash
# Compiles bindings/dotnet/Tvbase.cs and its test program with mcs, starts the
# reference server on a loopback port with a configuration of its own (its own
# key phrase and passwords), and runs the test program with mono against
# libtvbase.so.
#   run.sh BUILD_DIR     (BUILD_DIR holds libtvbase.so and tools/server/tvbase-server)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Tvbase.Interop.dll: a Tvbase.dll would stand where Windows looks for the native tvbase.dll.
mcs -nologo -warnaserror -target:library -out:"$work/Tvbase.Interop.dll" "$root/bindings/dotnet/Tvbase.cs"
mcs -nologo -warnaserror -r:"$work/Tvbase.Interop.dll" -out:"$work/TvbaseTest.exe" \
    "$root/bindings/dotnet/test/TvbaseTest.cs"

# The test's configuration and what the program should see, from the sample.
/usr/bin/python3 - "$root/tools/server/sample-config.json" "$work" <<'PY'
import json, secrets, string, sys
from pathlib import Path
config = json.loads(Path(sys.argv[1]).read_text())
work = Path(sys.argv[2])
alphabet = "./" + string.digits + string.ascii_letters
config["wrappingKeyPhrase"] = "".join(secrets.choice(alphabet) for _ in range(13))
for user in config["users"]:
    user["password"] = "pw-" + secrets.token_hex(8)
(work / "config.json").write_text(json.dumps(config))
(work / "config.json").chmod(0o600)
# An old server: its probe is refused with 3005, and it speaks level 120.
old = dict(config, probeStatus=5, protocolLevel=120, signOnLevel=120)
(work / "old.json").write_text(json.dumps(old))
(work / "old.json").chmod(0o600)
alice = config["users"][0]
first = config["hostInfo"][0]
expect = {
    "TVBASE_WRAPPING_KEY_PHRASE": config["wrappingKeyPhrase"],
    "TVBASE_TEST_USER": alice["name"], "TVBASE_TEST_PASSWORD": alice["password"],
    "TVBASE_TEST_EXTRA_NAME": alice["extraName"],
    "TVBASE_TEST_LEVEL": str(config["protocolLevel"]),
    "TVBASE_TEST_ENV_NUMBER": str(config["environment"]["number"]),
    "TVBASE_TEST_ENV_VALUES": ",".join(map(str, config["environment"]["values"])),
    "TVBASE_TEST_NAMES": str(len(config["hostDefinitions"])),
    "TVBASE_TEST_HOSTS": str(len(config["hostInfo"])),
    "TVBASE_TEST_FIRST_HOST": first["text1"],
    "TVBASE_TEST_FIRST_IPV4": first["ipv4"], "TVBASE_TEST_FIRST_IPV6": first["ipv6"],
    "TVBASE_TEST_WEB": f'{config["webServerInfo"]["infoByte"]}/{config["webServerInfo"]["infoNumber"]}',
}
(work / "expect.env").write_text("".join(f"export {k}='{v}'\n" for k, v in expect.items()))
(work / "expect.env").chmod(0o600)
PY

# start_server NAME: a reference server on a free loopback port with
# $work/NAME.json; its port in $port.
server_pids=()
start_server() {
  mkfifo "$work/$1.ready"
  env -u TVBASE_WRAPPING_KEY_PHRASE "$build/tools/server/tvbase-server" \
    --config "$work/$1.json" --port 0 >"$work/$1.ready" 2>"$work/$1.log" &
  server_pids+=($!)
  # The first line names the port; a server that fails closes the pipe at once.
  read -r -t 20 line <"$work/$1.ready" || { cat "$work/$1.log" >&2; exit 1; }
  port=${line##*:}
  [[ $line == "listening on "* && $port =~ ^[0-9]+$ ]] || { echo "server: $line" >&2; exit 1; }
}
start_server old
export TVBASE_TEST_OLD_PORT=$port
start_server config
echo "ZOVIV $port/tcp" >"$work/services"
export TVBASE_TEST_PORT=$port

# shellcheck disable=SC1091
source "$work/expect.env"
export TVBASE_SERVICES_FILE="$work/services"
export LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
mono "$work/TvbaseTest.exe" "$root/include/tvbase.h"

# The README's example, compiled and run as it stands.
/usr/bin/python3 - "$root/README.md" "$work/example.cs" <<'PY'
import re, sys
from pathlib import Path
text = Path(sys.argv[1]).read_text()
block = re.compile(r"```csharp\n(.*?)```", re.S).search(text, text.index("### C#"))
Path(sys.argv[2]).write_text(block.group(1))
PY
mcs -nologo -warnaserror -r:"$work/Tvbase.Interop.dll" -out:"$work/example.exe" "$work/example.cs"
printf '%s\n' "$TVBASE_TEST_PASSWORD" | (cd "$work" && mono example.exe) >"$work/example.out"
expect_line() {
  grep -qxF "$1" "$work/example.out" || {
    echo "FAIL the README example printed no line '$1':" >&2
    cat "$work/example.out" >&2
    exit 1
  }
}
expect_line "$TVBASE_TEST_USER level $TVBASE_TEST_LEVEL"
expect_line "DEFAULT"
expect_line "$TVBASE_TEST_FIRST_HOST"
expect_line "web server port ${TVBASE_TEST_WEB#*/}"
echo "ok   the README example"
