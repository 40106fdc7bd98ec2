"""How a session reaches a server: the default host, a port of its own, time-outs
as deadlines, Ctrl-C, and the exceptions a failure raises."""
from __future__ import annotations

import os
import pickle
import pydoc
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path
from typing import Iterator, List

import pytest

import tvbase
from conftest import ROOT, Server, sample_config

class MuteListener:
    """Accepts connections and never answers; with trickle, sends one byte of
    zeros every `trickle` seconds instead (each receive is quick, a whole
    answer never comes)."""

    def __init__(self, trickle: float = 0.0) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.trickle = trickle
        self.stopping = threading.Event()
        self.accepted: List[socket.socket] = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        self.listener.settimeout(0.05)
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
                self.accepted.append(connection)
            except socket.timeout:
                pass
            if self.trickle:
                for connection in self.accepted:
                    try:
                        connection.send(b"\0")
                    except OSError:
                        pass
                self.stopping.wait(self.trickle)

    def services(self, directory: Path) -> Path:
        path = directory / "mute-services"
        path.write_text(f"ZOVIV {self.port}/tcp\n", encoding="ascii")
        return path

    def close(self) -> None:
        self.stopping.set()
        self.thread.join()
        for connection in self.accepted:
            connection.close()
        self.listener.close()


@pytest.fixture
def mute() -> Iterator[MuteListener]:
    listener = MuteListener()
    yield listener
    listener.close()


@pytest.fixture
def trickle() -> Iterator[MuteListener]:
    listener = MuteListener(trickle=0.2)
    yield listener
    listener.close()


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- the default host and a port of the session's own ------------------------------

def test_the_default_host_is_localhost_and_reaches_the_server(server: Server) -> None:
    assert tvbase.DEFAULT_HOST == "localhost"
    with tvbase.Session(user="alice") as session:
        assert session.info.host_name == "localhost"
        assert session.info.address.ipv4 == "127.0.0.1"
        session.sign_on(server.password("alice"))
    # An empty host is the library's "local machine": its connect rules skip the
    # loopback the server listens on. Not a time-out, a failed connection.
    with pytest.raises(tvbase.TvbaseConnectionError) as failed:
        tvbase.Session("", "alice")
    assert not isinstance(failed.value, TimeoutError)


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost", b"127.0.0.1"])
def test_a_port_of_the_sessions_own_changes_nothing_process_wide(
        sample_server: Server, monkeypatch: pytest.MonkeyPatch, host) -> None:
    monkeypatch.delenv("TVBASE_SERVICES_FILE", raising=False)
    monkeypatch.setenv("TVBASE_WRAPPING_KEY_PHRASE", sample_server.config["wrappingKeyPhrase"])
    before = dict(os.environ)
    with tvbase.Session(host, "alice", port=sample_server.port, timeout=5) as session:
        assert session.info.protocol_level == sample_server.config["protocolLevel"]
        assert session.info.address.ipv4 == "127.0.0.1"
        assert session.probe() == sample_server.config["protocolLevel"]
        session.sign_on(sample_server.password("alice"))
        assert session.host_definitions()[0] == "DEFAULT"
    assert session.closed
    assert dict(os.environ) == before
    assert "command=CMD_LOGOUT" in sample_server.log()


@pytest.mark.parametrize("server_level, read", [
    (300, 206), (207, 206), (206, 206), (205, 205), (146, 136), (143, 133), (140, 130)])
def test_a_port_of_the_sessions_own_reads_the_level_as_the_librarys_connect(
        start_server, monkeypatch, server_level: int, read: int) -> None:
    config = sample_config()
    config["protocolLevel"] = server_level
    server = start_server(config)
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice", port=server.port) as own:
        assert (own.info.protocol_level, own.level) == (read, read)
    with tvbase.Session("127.0.0.1", "alice") as library:
        assert (library.info.protocol_level, library.level) == (read, read)


def test_an_old_server_through_a_port_of_the_sessions_own(start_server, monkeypatch) -> None:
    config = sample_config()
    config["probeStatus"] = 5
    config["protocolLevel"] = config["signOnLevel"] = 120
    server = start_server(config)
    monkeypatch.setenv("TVBASE_WRAPPING_KEY_PHRASE", config["wrappingKeyPhrase"])
    with tvbase.Session("127.0.0.1", "alice", port=server.port) as session:
        assert session.info.protocol_level == 126  # as the library's own connect has it
        assert session.sign_on(server.password("alice")).protocol_level == 120
    with pytest.raises(tvbase.TvbaseError) as long_name:
        tvbase.Session("127.0.0.1", "a.very.long.user.name.for.tests", port=server.port)
    assert long_name.value.code == -18


@pytest.mark.parametrize("arguments, error", [
    ({"port": 0}, ValueError), ({"port": 65536}, ValueError), ({"port": "9367"}, TypeError),
    ({"port": True}, TypeError), ({"timeout": 0}, ValueError), ({"timeout": -1}, ValueError),
    ({"timeout": "5"}, TypeError), ({"host": None}, TypeError), ({"user": None}, TypeError),
])
def test_bad_connection_arguments(arguments, error) -> None:
    with pytest.raises(error):
        tvbase.Session(**{"host": "127.0.0.1", "user": "alice", **arguments})


def test_failed_connections_through_a_port_are_connection_errors() -> None:
    with pytest.raises(ConnectionError) as refused:
        tvbase.Session("127.0.0.1", "alice", port=free_port())
    assert refused.value.code == 1106
    with pytest.raises(tvbase.HostNotFound) as unknown:
        tvbase.Session("no-such-host.invalid", "alice", port=9367)
    assert unknown.value.code == 1123 and isinstance(unknown.value, ConnectionError)


# ---- time-outs as deadlines ------------------------------------------------------------

@pytest.mark.parametrize("through", ["port", "service"])
def test_a_listener_that_never_answers_times_out(mute: MuteListener, tmp_path, monkeypatch,
                                                 through: str) -> None:
    arguments = {"port": mute.port} if through == "port" else {}
    if through == "service":
        monkeypatch.setenv("TVBASE_SERVICES_FILE", str(mute.services(tmp_path)))
    started = time.monotonic()
    with pytest.raises(TimeoutError) as timed_out:
        tvbase.Session("127.0.0.1", "alice", timeout=0.5, **arguments)
    took = time.monotonic() - started
    assert isinstance(timed_out.value, tvbase.TvbaseTimeout) and timed_out.value.code == 1105
    assert took < 1.5, took


@pytest.mark.parametrize("through", ["port", "service"])
def test_a_server_that_trickles_is_cut_off_at_the_deadline(trickle: MuteListener, tmp_path,
                                                           monkeypatch, through: str) -> None:
    # A byte every 0.2 s: no single receive waits the second, the answer never
    # completes (and would take 51 s for its head alone).
    arguments = {"port": trickle.port} if through == "port" else {}
    if through == "service":
        monkeypatch.setenv("TVBASE_SERVICES_FILE", str(trickle.services(tmp_path)))
    started = time.monotonic()
    with pytest.raises(tvbase.TvbaseTimeout):
        tvbase.Session("127.0.0.1", "alice", timeout=1, **arguments)
    assert time.monotonic() - started < 2.0


def test_a_time_out_during_a_call_closes_the_session(start_server, monkeypatch) -> None:
    config = sample_config()
    config["faults"] = {"answerDelayMilliseconds": 1500}
    server = start_server(config)
    server.use(monkeypatch)
    session = tvbase.Session("127.0.0.1", "alice", port=server.port, timeout=3)
    session._timeout = 0.3  # the connect had its own time; now each call has 0.3 s
    started = time.monotonic()
    with pytest.raises(tvbase.TvbaseTimeout) as timed_out:
        session.environment()
    assert time.monotonic() - started < 1.2
    assert timed_out.value.call == "tvbase_EnvServer"
    assert session.closed


# ---- Ctrl-C ---------------------------------------------------------------------------

CHILD = textwrap.dedent("""
    import os, sys, time
    sys.path.insert(0, sys.argv[1])
    import tvbase
    arguments = {"port": int(sys.argv[2])} if sys.argv[2] != "service" else {}
    print("connecting", flush=True)
    session = None
    try:
        session = tvbase.Session("127.0.0.1", "alice", timeout=30, **arguments)
        print("connected", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(5)
""")


@pytest.mark.parametrize("through", ["port", "service"])
def test_ctrl_c_ends_a_waiting_call_at_once(mute: MuteListener, tmp_path, through: str) -> None:
    env = dict(os.environ)
    if through == "service":
        env["TVBASE_SERVICES_FILE"] = str(mute.services(tmp_path))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(ROOT / "bindings" / "python" / "src"),
         str(mute.port) if through == "port" else "service"],
        stdout=subprocess.PIPE, env=env)
    try:
        assert child.stdout is not None
        assert child.stdout.readline() == b"connecting\n"
        time.sleep(0.5)  # inside the call, which would wait 30 s
        assert child.poll() is None
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        code = child.wait(timeout=10)
        took = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert took < 2.0, took
    assert code == 5
    assert child.stdout.read() == b"interrupted\n"


def test_ctrl_c_in_a_call_closes_the_session(start_server, monkeypatch) -> None:
    config = sample_config()
    config["faults"] = {"answerDelayMilliseconds": 2000}
    server = start_server(config)
    server.use(monkeypatch)
    session = tvbase.Session("127.0.0.1", "alice", port=server.port, timeout=30)
    timer = threading.Timer(0.3, lambda: signal.raise_signal(signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        session.environment()
    timer.join()
    assert time.monotonic() - started < 1.5
    assert session.closed


# ---- exceptions ---------------------------------------------------------------------

def test_failures_raise_the_exception_of_their_class(start_server, monkeypatch) -> None:
    config = sample_config()
    config["faults"] = {"statusOverrides": {"CMD_ENVIRONMENT": 10}}
    server = start_server(config)
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session:
        with pytest.raises(tvbase.SignOnRefused) as refused:
            session.sign_on("not-the-password")
        assert refused.value.code == 3011
        session.sign_on(server.password("alice"))
        with pytest.raises(tvbase.ServerRefused) as status:
            session.environment()
        assert status.value.code == 3010
    for error in (refused.value, status.value):
        assert isinstance(error, tvbase.TvbaseError)
        assert not isinstance(error, (ConnectionError, TimeoutError))


@pytest.mark.parametrize("code, kind, also", [
    (1105, tvbase.TvbaseTimeout, TimeoutError),
    (1106, tvbase.TvbaseConnectionError, ConnectionError),
    (1122, tvbase.TvbaseConnectionError, ConnectionError),
    (1123, tvbase.HostNotFound, ConnectionError),
    (3011, tvbase.SignOnRefused, tvbase.TvbaseError),
    (3010, tvbase.ServerRefused, tvbase.TvbaseError),
    (-1, tvbase.ServerRefused, tvbase.TvbaseError),
    (-35, tvbase.TvbaseError, tvbase.TvbaseError),
])
def test_each_code_has_its_exception_and_keeps_its_arguments(code, kind, also) -> None:
    error = tvbase.error_for(code, call="tvbase_EnvServer")
    assert type(error) is kind and isinstance(error, also)
    assert error.args == (code, tvbase.describe(code).name, tvbase.describe(code).meaning)
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is kind and again.args == error.args and again.call == error.call
    assert str(again) == str(error)


def test_none_where_a_text_is_required_is_a_type_error(server: Server) -> None:
    with tvbase.Session("127.0.0.1", "alice") as session:
        with pytest.raises(TypeError):
            session.sign_on(None)  # type: ignore[arg-type]
        with pytest.raises(TypeError):
            session.sign_on("x", extra_name=None)  # type: ignore[arg-type]


def test_every_public_name_is_documented() -> None:
    for name in tvbase.__all__:
        value = getattr(tvbase, name)
        if callable(value) or isinstance(value, type):
            assert (value.__doc__ or "").strip(), name
            # A dataclass without one gets its signature as the text.
            assert not value.__doc__.startswith(f"{name}("), name
    page = pydoc.render_doc(tvbase.Session)
    assert "Initialize self" not in page
    for name, member in vars(tvbase.Session).items():
        if not name.startswith("_") and (callable(member) or isinstance(member, property)):
            assert (member.__doc__ or "").strip(), name
