"""A conversation with one server: connect, sign on, queries, log out, close."""
from __future__ import annotations

import ctypes
import errno
import ipaddress
import socket as _socket
import struct
import threading
import time
from pathlib import Path
from types import TracebackType
from typing import Any, Callable, List, Optional, Type, Union

from . import _connection, _records
from ._errors import TvbaseConnectionError, TvbaseError, TvbaseTimeout, error_for
from ._library import Library, ansi_encoding, load_library
from ._state import process_lock
from ._text import TextArg, decode, encode, require
from ._types import (Address, ConnectInfo, Environment, HostInfo, SignOnInfo, SignOnVariant,
                     WebServerInfo)

# The pages the lists are read in: what one server response can carry at most
# (32 names, 6 long records) is the natural page, but any size works.
NAMES_PAGE = 32
HOST_INFO_PAGE = 64

_WEB_MODE_BITS = {0: 0, 1: 0x80, 2: 0x100}
_OPTION_BIT = 0x02

DEFAULT_HOST = "localhost"
"""The host a session reaches when none is given: the loopback, where the
reference server listens by default. An empty host is the library's "local
machine", whose connect rules skip this machine's loopback addresses."""

DEFAULT_TIMEOUT = 30.0
"""Seconds that connecting, and each call that waits for the server, may take
as a whole; None waits as long as the server takes."""

# Waits are cut into slices this long so that Ctrl-C is seen promptly.
_WAIT_SLICE = 0.05

# Socket errors of our own connect, as the library's result codes.
_CONNECT_ERRNO_CODES = {errno.ECONNREFUSED: 1106, errno.ENETUNREACH: 1107,
                        errno.EHOSTUNREACH: 1134, errno.ECONNRESET: 1122,
                        errno.EADDRNOTAVAIL: 1102}


def _library(library: Union[Library, str, Path, None]) -> Library:
    return library if isinstance(library, Library) else load_library(library)


class Session:
    """One connection to a server, used as a context manager:

        with tvbase.Session("server.example", "alice", port=9367) as session:
            session.sign_on("secret")
            names = session.host_definitions()

    Leaving the block logs out (when signed on and not yet logged out) and
    closes the connection. A session serialises its own calls, so threads may
    share one; the library's process-wide list and sign-on state is guarded by
    one lock for all sessions.

    Attributes: `info` (a ConnectInfo: the host as named, its address and the
    protocol level the connect found) and `level` (the level the next call is
    made with; a sign-on updates it).

    Failures raise TvbaseError, or the subclass of its class of result code:
    TvbaseTimeout (also a TimeoutError), TvbaseConnectionError and HostNotFound
    (also a ConnectionError), SignOnRefused, ServerRefused. Ctrl-C while a call
    waits raises KeyboardInterrupt at once and closes the session: its socket
    is shut down so that the library's call returns.
    """

    def __init__(self, host: TextArg = DEFAULT_HOST, user: TextArg = "", *,
                 port: Optional[int] = None, timeout: Optional[float] = DEFAULT_TIMEOUT,
                 library: Union[Library, str, Path, None] = None) -> None:
        """Connects to host (default "localhost") as user.

        Without a port the library's own connect runs: the registered "ZOVIV"
        service's port, else 9367, and its rules for choosing among the host's
        addresses. With a port the binding connects the socket itself (nothing
        process-wide changes) and asks the server for its level as the
        library's connect does.

        timeout bounds the connect and every later call that waits for the
        server, each as a whole (seconds, default 30; None: no limit). A call
        that outlives it raises TvbaseTimeout and closes the session."""
        self._open = False
        host_bytes = require(host, "host")
        self._user = require(user, "user")
        if timeout is not None:
            if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
                raise TypeError(f"timeout must be a number of seconds or None, not "
                                f"{type(timeout).__name__}")
            if not timeout > 0:
                raise ValueError("timeout must be above 0 seconds (None: no limit)")
        if port is not None:
            if isinstance(port, bool) or not isinstance(port, int):
                raise TypeError(f"port must be an int, not {type(port).__name__}")
            if not 1 <= port <= 65535:
                raise ValueError("port is 1 to 65535")
        self._lib = _library(library)
        self._lock = threading.Lock()
        self._timeout = float(timeout) if timeout is not None else None
        self._signed_on = False
        self._own: Optional[_socket.socket] = None  # a socket the binding connected
        self._socket = 0
        if port is None:
            self._connect_library(host_bytes)
        else:
            self._connect_direct(host, host_bytes, port)

    # ---- connecting ----------------------------------------------------------------

    def _connect_library(self, host: bytes) -> None:
        error = ctypes.c_int32(0)
        handle = ctypes.c_uint32(0)
        info = _records.HostConnectInfo()
        lib, user = self._lib, self._user
        guard = threading.Lock()
        state = {"abandoned": False, "finished": False, "ok": False}

        def connect() -> None:
            ok = bool(lib.tvbase_ConnectHost(host, user, ctypes.byref(error),
                                             ctypes.byref(handle), ctypes.byref(info)))
            with guard:
                state["ok"] = ok
                state["finished"] = True
                if ok and state["abandoned"]:
                    # The caller gave up waiting: nobody will use this socket.
                    lib.tvbase_DestroyConnect(handle.value, 0, ctypes.byref(ctypes.c_int32()))

        def give_up() -> bool:
            """True when the call had finished after all (its result stands)."""
            with guard:
                if state["finished"]:
                    return True
                state["abandoned"] = True
                return False

        # The library's connect holds no socket of ours until it returns, so it
        # cannot be cut short; past the deadline (or on Ctrl-C) it is left to
        # finish on its own thread, which closes what it opened.
        done = _start(connect)
        try:
            finished = _wait(done, self._deadline())
        except BaseException:
            if give_up() and state["ok"]:
                lib.tvbase_DestroyConnect(handle.value, 0, ctypes.byref(ctypes.c_int32()))
            raise
        if not finished and not give_up():
            raise TvbaseTimeout(1105, call="tvbase_ConnectHost")
        if not state["ok"]:
            # The library's own 1105 here is a connect that no address took.
            code = error.value
            if code == 1105:
                raise TvbaseConnectionError(code, call="tvbase_ConnectHost")
            raise error_for(code, call="tvbase_ConnectHost")
        self._socket = handle.value
        self._open = True
        self._apply_socket_timeouts()
        self.level = info.protocolLevel
        self.info = ConnectInfo(decode(info.hostName), Address.from_record(info.address),
                                info.protocolLevel)

    def _connect_direct(self, host: TextArg, host_bytes: bytes, port: int) -> None:
        name = host if isinstance(host, str) else host_bytes.decode(ansi_encoding())
        if name.startswith("[") and name.endswith("]"):
            name = name[1:-1]
        try:
            own = _socket.create_connection((name, port), timeout=self._timeout)
        except _socket.gaierror:
            raise error_for(1123, call="connect") from None
        except _socket.timeout:
            raise TvbaseTimeout(1105, call="connect") from None
        except OSError as failure:
            code = _CONNECT_ERRNO_CODES.get(failure.errno or 0, 1105)
            raise TvbaseConnectionError(code, call="connect") from None
        own.setblocking(True)  # the library's calls block; the deadline bounds them
        self._own = own
        self._socket = own.fileno()
        self._open = True
        self._apply_socket_timeouts()
        peer = own.getpeername()[0]
        try:
            address = _address_of(peer)
            level = self._probe_level(_connection.CLIENT_LEVEL)
        except BaseException:
            self._abandon()
            raise
        self.level = level
        self.info = ConnectInfo(name, address, level)

    def _probe_level(self, level_in: int) -> int:
        """The server's level as the library's connect reads it (an old server's
        refusal taken as its old level; levels the old servers rename, renamed)."""
        level = ctypes.c_int16(level_in)
        error = ctypes.c_int32(0)
        ok = self._run("tvbase_GetServerInfoWithoutAttest",
                       self._lib.tvbase_GetServerInfoWithoutAttest, self._socket,
                       ctypes.byref(level), ctypes.byref(error))
        if not ok:
            if error.value == _connection.OLD_SERVER_CODE:
                if len(self._user) > _connection.OLD_SERVER_USER_NAME_LIMIT:
                    raise error_for(_connection.OLD_SERVER_LONG_USER_NAME_CODE,
                                    call="tvbase_GetServerInfoWithoutAttest")
                return _connection.OLD_SERVER_LEVEL
            raise error_for(error.value, call="tvbase_GetServerInfoWithoutAttest")
        value = _connection.RENAMED_LEVELS.get(level.value, level.value)
        return min(value, _connection.CLIENT_LEVEL)

    def _apply_socket_timeouts(self) -> None:
        # Each send and receive is bounded too (the library reads that as 1105);
        # the deadline of _run bounds the call as a whole.
        if self._timeout is None:
            return
        seconds = int(self._timeout)
        micros = int(round((self._timeout - seconds) * 1e6))
        limit = struct.pack("ll", seconds, micros)
        probe = _socket.socket(fileno=_socket.dup(self._socket))
        try:
            probe.setsockopt(_socket.SOL_SOCKET, _socket.SO_RCVTIMEO, limit)
            probe.setsockopt(_socket.SOL_SOCKET, _socket.SO_SNDTIMEO, limit)
        finally:
            probe.close()

    # ---- calls that wait for the server ---------------------------------------------

    def _deadline(self) -> Optional[float]:
        return None if self._timeout is None else time.monotonic() + self._timeout

    def _run(self, call: str, function: Callable[..., Any], *args: Any) -> Any:
        """Runs one library call that waits for the server on a thread of its
        own, so that its deadline and Ctrl-C can end it: the socket is shut
        down, which makes the library's send or receive return, and the session
        is closed. Called with the session's lock held."""
        result: List[Any] = []

        def work() -> None:
            result.append(function(*args))

        done = _start(work)
        try:
            finished = _wait(done, self._deadline())
        except BaseException:  # KeyboardInterrupt, or any other signal's exception
            self._shut_down()
            done.wait(5)
            self._abandon()
            raise
        if not finished:
            self._shut_down()
            done.wait(5)
            self._abandon()
            raise TvbaseTimeout(1105, call=call)
        if not result:
            raise RuntimeError(f"{call} did not return")
        return result[0]

    def _shut_down(self) -> None:
        try:
            handle = _socket.socket(fileno=_socket.dup(self._socket))
        except OSError:
            return
        try:
            handle.shutdown(_socket.SHUT_RDWR)
        except OSError:
            pass
        finally:
            handle.close()

    def _abandon(self) -> None:
        """Closes the connection without asking anything more of the server."""
        if not self._open:
            return
        self._open = False
        self._signed_on = False
        if self._own is not None:
            self._own.close()
            self._own = None
        else:
            self._lib.tvbase_DestroyConnect(self._socket, 0, ctypes.byref(ctypes.c_int32()))

    # ---- context manager -------------------------------------------------------

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        try:
            if self._signed_on and self._open:
                self.logout()
        except TvbaseError:
            if kind is None:
                self.close()
                raise
        self.close()

    def __del__(self) -> None:
        # A session dropped without close must not keep the socket open.
        if getattr(self, "_open", False):
            try:
                self.close()
            except Exception:
                pass

    @property
    def socket(self) -> int:
        """The library's socket handle, for calling the exports directly."""
        return self._socket

    @property
    def closed(self) -> bool:
        """True once the session is closed (by close, by leaving the block, or
        by a time-out or Ctrl-C during a call)."""
        return not self._open

    @property
    def timeout(self) -> Optional[float]:
        """The seconds each call may wait for the server, or None."""
        return self._timeout

    def _check_open(self) -> None:
        if not self._open:
            raise ValueError("the session is closed")

    # ---- connection ------------------------------------------------------------

    def probe(self) -> int:
        """Asks the server for its level without signing on (the level is updated)."""
        with self._lock:
            self._check_open()
            level = ctypes.c_int16(self.level)
            error = ctypes.c_int32(0)
            if not self._run("tvbase_GetServerInfoWithoutAttest",
                             self._lib.tvbase_GetServerInfoWithoutAttest, self._socket,
                             ctypes.byref(level), ctypes.byref(error)):
                raise error_for(error.value, call="tvbase_GetServerInfoWithoutAttest")
            self.level = level.value
            return self.level

    def close(self) -> None:
        """Closes the connection; closing a closed session does nothing."""
        with self._lock:
            if not self._open:
                return
            self._open = False
            self._signed_on = False
            if self._own is not None:
                self._own.close()
                self._own = None
                return
            error = ctypes.c_int32(0)
            if not self._lib.tvbase_DestroyConnect(self._socket, 0, ctypes.byref(error)):
                raise error_for(error.value, call="tvbase_DestroyConnect")

    # ---- sign-on -----------------------------------------------------------------

    def sign_on(self, password: TextArg, *, extra_name: TextArg = "", option: bool = False,
                variant: SignOnVariant = SignOnVariant.STANDARD,
                web_mode: int = 0) -> SignOnInfo:
        """Password sign-on as the session's user. The password fills the
        library's 50-byte area (at most 50 bytes in the code page)."""
        data = require(password, "password")
        if len(data) > _records.PASSWORD_AREA_SIZE:
            raise ValueError(f"the password is longer than {_records.PASSWORD_AREA_SIZE} bytes")
        area = ctypes.create_string_buffer(data, _records.PASSWORD_AREA_SIZE)
        try:
            kind = 1 | (_OPTION_BIT if option else 0) | self._web_bits(variant, web_mode)
            return self._sign_on(variant, extra_name, ctypes.cast(area, ctypes.c_char_p), kind)
        finally:
            ctypes.memset(area, 0, _records.PASSWORD_AREA_SIZE)

    def sign_on_integrated(self, *, extra_name: TextArg = "",
                           variant: SignOnVariant = SignOnVariant.STANDARD,
                           web_mode: int = 0) -> SignOnInfo:
        """Integrated sign-on through the plug-in; an empty user name stands for
        the user running the process."""
        return self._sign_on(variant, extra_name, None, self._web_bits(variant, web_mode))

    @staticmethod
    def _web_bits(variant: SignOnVariant, web_mode: int) -> int:
        if web_mode not in _WEB_MODE_BITS:
            raise ValueError("web_mode is 0, 1 or 2")
        if web_mode and variant is not SignOnVariant.WEB:
            raise ValueError("web_mode applies to the web variant only")
        return _WEB_MODE_BITS[web_mode]

    def _sign_on(self, variant: SignOnVariant, extra_name: TextArg,
                 password: Optional[ctypes.c_char_p], kind: int) -> SignOnInfo:
        function = getattr(self._lib, variant.value)
        extra = require(extra_name, "extra_name")
        with self._lock:
            self._check_open()
            level = ctypes.c_int16(self.level)
            error = ctypes.c_int32(0)
            result = _records.SignOnResult()
            # The variants set process-wide flags for the call.
            with process_lock:
                ok = self._run(variant.value, function, self._socket, extra, self._user,
                               password, kind, ctypes.byref(level), ctypes.byref(error),
                               ctypes.byref(result))
            if not ok:
                raise error_for(error.value, call=variant.value)
            self.level = level.value
            self._signed_on = True
            return SignOnInfo(decode(result.userName), decode(result.extraName),
                              result.signOnAttribute, bool(result.extendedLayout), level.value)

    # ---- queries -----------------------------------------------------------------

    def environment(self) -> Environment:
        """The server's environment record."""
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            record = _records.EnvironmentRecord()
            if not self._run("tvbase_EnvServer", self._lib.tvbase_EnvServer, self._socket,
                             self._user, self.level, ctypes.byref(error), ctypes.byref(record)):
                raise error_for(error.value, call="tvbase_EnvServer")
            return Environment.from_record(record)

    def host_definitions(self, *, page_size: int = NAMES_PAGE) -> List[str]:
        """The host definition names, in the library's order ("DEFAULT" first)."""
        _check_page(page_size)
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            count = ctypes.c_int16(0)
            with process_lock:
                if not self._run("tvbase_GetVBHostDefCount", self._lib.tvbase_GetVBHostDefCount,
                                 self._socket, self._user, self.level, ctypes.byref(error),
                                 ctypes.byref(count)):
                    raise error_for(error.value, call="tvbase_GetVBHostDefCount")
                page = (_records.HostDefinitionName * page_size)()
                names: List[str] = []
                _read_pages(self._lib.tvbase_GetVBHostDefData, page, page_size, count.value,
                            lambda slot: names.append(decode(slot.name)))
            return names

    def host_info(self, name: Optional[TextArg] = "", *,
                  page_size: int = HOST_INFO_PAGE) -> List[HostInfo]:
        """The host information records; with a name, those of that group.

        The library remembers the name for the process (it also selects the
        multi-host start's variant). The default "" asks for every record and
        clears it; None keeps whatever name was remembered last."""
        _check_page(page_size)
        data = encode(name, "name")
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            count = ctypes.c_int16(0)
            with process_lock:
                if not self._run("tvbase_GetVBHostInfCount", self._lib.tvbase_GetVBHostInfCount,
                                 self._socket, self._user, self.level, ctypes.byref(error),
                                 ctypes.byref(count), data):
                    raise error_for(error.value, call="tvbase_GetVBHostInfCount")
                page = (_records.HostInfoEntry * page_size)()
                records: List[HostInfo] = []
                encoding_ = ansi_encoding()
                _read_pages(self._lib.tvbase_GetVBHostInfData, page, page_size, count.value,
                            lambda entry: records.append(HostInfo.from_record(entry, encoding_)))
            return records

    def web_server_info(self) -> WebServerInfo:
        """The server's web server information."""
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            info = _records.WebServerInfo()
            if not self._run("tvbase_GetWebServerInfo", self._lib.tvbase_GetWebServerInfo,
                             self._socket, self._user, self.level, ctypes.byref(error),
                             ctypes.byref(info)):
                raise error_for(error.value, call="tvbase_GetWebServerInfo")
            return WebServerInfo(info.infoByte, info.infoNumber)

    def start_multi_host(self, name: Optional[TextArg] = "") -> None:
        """Starts multi-host processing, for the named group when a name is given
        (remembered as host_info's is; None keeps the remembered name)."""
        data = encode(name, "name")
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            with process_lock:
                ok = self._run("tvbase_StartupMutiHostProcess",
                               self._lib.tvbase_StartupMutiHostProcess, self._socket, self._user,
                               self.level, ctypes.byref(error), data)
            if not ok:
                raise error_for(error.value, call="tvbase_StartupMutiHostProcess")

    def logout(self) -> None:
        """Logs out; the connection stays open until close."""
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            if not self._run("tvbase_LogoutServer", self._lib.tvbase_LogoutServer, self._socket,
                             self._user, self.level, ctypes.byref(error)):
                raise error_for(error.value, call="tvbase_LogoutServer")
            self._signed_on = False


def _start(work: Callable[[], None]) -> threading.Event:
    """Runs work on a daemon thread; the event is set when it has returned."""
    done = threading.Event()

    def run() -> None:
        try:
            work()
        finally:
            done.set()

    threading.Thread(target=run, name="tvbase-call", daemon=True).start()
    return done


def _wait(done: threading.Event, deadline: Optional[float]) -> bool:
    """Waits for the event until the deadline, in short slices so that a signal
    (Ctrl-C) raises its exception here promptly. False when the deadline passed."""
    while True:
        if deadline is None:
            if done.wait(_WAIT_SLICE):
                return True
            continue
        left = deadline - time.monotonic()
        if left <= 0:
            return done.is_set()
        if done.wait(min(left, _WAIT_SLICE)):
            return True


def _address_of(text: str) -> Address:
    """The peer's address as the library's record holds it."""
    parsed = ipaddress.ip_address(text.split("%", 1)[0])
    if isinstance(parsed, ipaddress.IPv6Address) and parsed.ipv4_mapped is not None:
        parsed = parsed.ipv4_mapped
    if isinstance(parsed, ipaddress.IPv4Address):
        return Address(tuple(parsed.packed), (0,) * 10)  # type: ignore[arg-type]
    groups = struct.unpack(">8H", parsed.packed)
    return Address((0, 0, 0, 0), tuple(groups) + (0, 0))


def _check_page(page_size: int) -> None:
    if not 1 <= page_size <= 32767:
        raise ValueError("page_size is 1 to 32767")


def _read_pages(data_call, page, page_size: int, count: int, take) -> None:
    """Data pages from index 0 until the page that reaches the count, which
    releases the library's cache (also for an empty list). Fewer records than
    counted means another caller in this process broke into the list: that is
    reported, never returned as a short list."""
    delivered = ctypes.c_int16(0)
    index = 0
    total = 0
    while True:
        delivered.value = 0
        data_call(page, page_size, index, ctypes.byref(delivered))
        for i in range(delivered.value):
            take(page[i])
        total += delivered.value
        index += page_size
        if index >= count:
            break
    if total != count:
        raise RuntimeError(f"the library delivered {total} of {count} list entries: another "
                           "list conversation in this process interleaved with this one")
