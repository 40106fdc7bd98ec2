"""Fixtures: the reference server as a process on a loopback port, with a
configuration written for the test (its own key phrase and passwords)."""
from __future__ import annotations

import copy
import json
import os
import secrets
import select
import signal
import string
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("TVBASE_BUILD_DIR", ROOT / "build" / "native"))
SERVER = Path(os.environ.get("TVBASE_SERVER", BUILD / "tools" / "server" / "tvbase-server"))
SAMPLE_CONFIG = ROOT / "tools" / "server" / "sample-config.json"

# The tests import the package from the source tree unless told otherwise.
if os.environ.get("TVBASE_TEST_INSTALLED") != "1":
    sys.path.insert(0, str(ROOT / "bindings" / "python" / "src"))
os.environ.setdefault("TVBASE_LIBRARY", str(BUILD / "libtvbase.so"))

import tvbase  # noqa: E402

START_TIMEOUT = 20  # seconds for the server to report its port
PHRASE_ALPHABET = "./" + string.digits + string.ascii_letters


def new_phrase() -> str:
    return "".join(secrets.choice(PHRASE_ALPHABET) for _ in range(13))


def sample_config() -> dict:
    config = json.loads(SAMPLE_CONFIG.read_text(encoding="utf-8"))
    config["wrappingKeyPhrase"] = new_phrase()
    for user in config["users"]:
        user["password"] = "pw-" + secrets.token_hex(8)
    return config


@dataclass
class Server:
    config: dict
    port: int
    directory: Path
    process: subprocess.Popen
    log_path: Path

    def password(self, user: str) -> str:
        return next(u["password"] for u in self.config["users"] if u["name"] == user)

    def use(self, monkeypatch: pytest.MonkeyPatch) -> None:
        """Points the library's connect and password wrapping at this server."""
        monkeypatch.setenv("TVBASE_SERVICES_FILE", str(self.directory / "services"))
        monkeypatch.setenv("TVBASE_WRAPPING_KEY_PHRASE", self.config["wrappingKeyPhrase"])

    def log(self) -> str:
        return self.log_path.read_text(encoding="utf-8", errors="replace")


def _start(config: dict, directory: Path, extra: List[str]) -> Server:
    directory.mkdir(parents=True, exist_ok=True)
    config_path = directory / "config.json"
    config_path.write_text(json.dumps(config), encoding="utf-8")
    config_path.chmod(0o600)
    log_path = directory / "server.log"
    env = dict(os.environ)
    env.pop("TVBASE_WRAPPING_KEY_PHRASE", None)  # the server takes the file's phrase
    with open(log_path, "wb") as log:
        process = subprocess.Popen(
            [str(SERVER), "--config", str(config_path), "--port", "0", *extra],
            stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL, env=env)
    assert process.stdout is not None
    line = b""
    ready, _, _ = select.select([process.stdout], [], [], START_TIMEOUT)
    if ready:
        line = process.stdout.readline()
    if not line.startswith(b"listening on "):
        process.kill()
        process.wait()
        raise RuntimeError(f"the server did not start: {line!r} {log_path.read_text()}")
    port = int(line.rsplit(b":", 1)[1])
    (directory / "services").write_text(f"ZOVIV {port}/tcp\n", encoding="ascii")
    return Server(config, port, directory, process, log_path)


def _stop(server: Server) -> None:
    if server.process.poll() is None:
        server.process.send_signal(signal.SIGTERM)
        try:
            server.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.process.kill()
            server.process.wait()
    if server.process.stdout is not None:
        server.process.stdout.close()


@pytest.fixture
def start_server(tmp_path: Path) -> Iterator[Callable[..., Server]]:
    """Starts servers for one test (a changed configuration each), stops them after."""
    started: List[Server] = []

    def start(config: Optional[dict] = None, extra: Optional[List[str]] = None) -> Server:
        server = _start(config if config is not None else sample_config(),
                        tmp_path / f"server{len(started)}", extra or [])
        started.append(server)
        return server

    yield start
    for server in started:
        _stop(server)


@pytest.fixture(scope="module")
def sample_server(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Server]:
    """One server with the sample data, shared by a module's tests."""
    server = _start(sample_config(), tmp_path_factory.mktemp("sample"), [])
    yield server
    _stop(server)


@pytest.fixture
def server(sample_server: Server, monkeypatch: pytest.MonkeyPatch) -> Server:
    sample_server.use(monkeypatch)
    return sample_server
