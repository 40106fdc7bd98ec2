"""Edges of the package's own work: the web sign-on modes as they reach the wire
(read back by a peer from the byte table), the largest page size, and a list
that another list conversation in the process cuts short."""
from __future__ import annotations

import socket
import threading
from pathlib import Path
import pytest

import tvbase
from conftest import new_phrase
from test_lists import list_config

# Offsets of the heads and of the extended password sign-on body.
LEGACY_LENGTH_AT = 24
EXTENDED_LENGTH_AT, EXTENDED_STATUS_AT = 68, 72
SIGN_ON_FLAGS_AT, WEB_CLIENT_AT = 219, 220
STATUS_REFUSED = 11


def _receive(connection: socket.socket, count: int) -> bytes:
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise ConnectionError(f"closed after {len(data)} of {count} bytes")
        data += piece
    return data


def _u16(data: bytes, at: int) -> int:
    return data[at] << 8 | data[at + 1]


class SignOnPeer:
    """Answers the connect probe with level 206, records the sign-on request
    that follows and refuses it, then waits for the client to close."""

    def __init__(self) -> None:
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(10)
        self.port = self._listener.getsockname()[1]
        self.sign_on_body = b""
        self.failure = ""
        self._thread = threading.Thread(target=self._serve)
        self._thread.start()

    def _serve(self) -> None:
        try:
            connection, _ = self._listener.accept()
            with connection:
                connection.settimeout(10)
                probe = _receive(connection, 256)
                _receive(connection, _u16(probe, LEGACY_LENGTH_AT) - 256)
                answer = bytearray(256)
                answer[LEGACY_LENGTH_AT:LEGACY_LENGTH_AT + 2] = (256 + 3).to_bytes(2, "big")
                connection.sendall(bytes(answer) + bytes([0, 206, 0]))
                head = _receive(connection, 256)
                self.sign_on_body = _receive(connection, _u16(head, EXTENDED_LENGTH_AT) - 256)
                refusal = bytearray(256)
                refusal[EXTENDED_LENGTH_AT:EXTENDED_LENGTH_AT + 2] = (256).to_bytes(2, "big")
                refusal[EXTENDED_STATUS_AT:EXTENDED_STATUS_AT + 2] = STATUS_REFUSED.to_bytes(
                    2, "big")
                connection.sendall(bytes(refusal))
                while connection.recv(256):
                    pass
        except (OSError, ConnectionError) as e:
            self.failure = repr(e)
        finally:
            self._listener.close()

    def finish(self) -> None:
        self._thread.join(timeout=15)
        assert not self._thread.is_alive(), "the peer is still waiting"
        assert not self.failure, self.failure


@pytest.mark.parametrize("web_mode, flags", [(0, 0x00), (1, 0x04), (2, 0x08)])
def test_web_mode_reaches_the_wire(web_mode: int, flags: int, tmp_path: Path,
                                   monkeypatch) -> None:
    peer = SignOnPeer()
    services = tmp_path / "services"
    services.write_text(f"ZOVIV {peer.port}/tcp\n", encoding="ascii")
    monkeypatch.setenv("TVBASE_SERVICES_FILE", str(services))
    monkeypatch.setenv("TVBASE_WRAPPING_KEY_PHRASE", new_phrase())
    with tvbase.Session("127.0.0.1", "alice") as session:
        with pytest.raises(tvbase.TvbaseError):
            session.sign_on("pw", variant=tvbase.SignOnVariant.WEB, web_mode=web_mode)
    peer.finish()
    body = peer.sign_on_body
    assert len(body) == 256
    assert body[:6] == b"alice\0"
    assert body[SIGN_ON_FLAGS_AT] == flags
    assert body[WEB_CLIENT_AT] == 1


def test_the_largest_page_size_is_taken(start_server, monkeypatch) -> None:
    server = start_server(list_config(70, 40))
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session:
        session.sign_on(server.password("alice"))
        assert session.host_definitions(page_size=32767) == session.host_definitions()
        assert session.host_info(page_size=32767) == session.host_info()
        for refused in (0, 32768):
            with pytest.raises(ValueError):
                session.host_definitions(page_size=refused)


class _BreaksIn:
    """The library as one session sees it, where another list conversation
    runs whole before the session's first Data call."""

    def __init__(self, library, other_conversation) -> None:
        self._library = library
        self._other = other_conversation
        self.broke_in = False

    def __getattr__(self, name: str):
        real = getattr(self._library, name)
        if name != "tvbase_GetVBHostDefData":
            return real

        def data_call(*arguments):
            if not self.broke_in:
                self.broke_in = True
                self._other()
            return real(*arguments)
        return data_call


def test_a_list_cut_short_by_another_list_conversation_is_an_error(start_server,
                                                                   monkeypatch) -> None:
    server = start_server(list_config(70, 40))
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session, \
            tvbase.Session("127.0.0.1", "bob") as other:
        session.sign_on(server.password("alice"))
        other.sign_on(server.password("bob"))
        whole = session.host_definitions()
        assert len(whole) == 70
        breaking = _BreaksIn(session._lib, other.host_info)
        monkeypatch.setattr(session, "_lib", breaking)
        with pytest.raises(RuntimeError, match="interleaved"):
            session.host_definitions(page_size=32)
        assert breaking.broke_in
        monkeypatch.setattr(session, "_lib", breaking._library)
        assert session.host_definitions() == whole  # the next list is whole again
