"""A conversation with one server: connect, sign on, queries, log out, close."""
from __future__ import annotations

import ctypes
import threading
from pathlib import Path
from types import TracebackType
from typing import List, Optional, Type, Union

from . import _records
from ._errors import TvbaseError
from ._library import Library, ansi_encoding, load_library
from ._state import process_lock
from ._text import TextArg, decode, encode
from ._types import (Address, ConnectInfo, Environment, HostInfo, SignOnInfo, SignOnVariant,
                     WebServerInfo)

# The pages the lists are read in: what one server response can carry at most
# (32 names, 6 long records) is the natural page, but any size works.
NAMES_PAGE = 32
HOST_INFO_PAGE = 64

_WEB_MODE_BITS = {0: 0, 1: 0x80, 2: 0x100}
_OPTION_BIT = 0x02


def _library(library: Union[Library, str, Path, None]) -> Library:
    return library if isinstance(library, Library) else load_library(library)


class Session:
    """One connection to a server, used as a context manager:

        with tvbase.Session("server.example", "alice") as session:
            session.sign_on("secret")
            names = session.host_definitions()

    Leaving the block logs out (when signed on and not yet logged out) and
    closes the connection. A session serialises its own calls; the library's
    process-wide list and sign-on state is guarded by one lock for all sessions.
    """

    def __init__(self, host: TextArg = "", user: TextArg = "", *,
                 library: Union[Library, str, Path, None] = None) -> None:
        self._lib = _library(library)
        self._lock = threading.Lock()
        self._user = encode(user, "user")
        self._signed_on = False
        self._open = False
        error = ctypes.c_int32(0)
        socket = ctypes.c_uint32(0)
        info = _records.HostConnectInfo()
        if not self._lib.tvbase_ConnectHost(encode(host, "host"), self._user,
                                            ctypes.byref(error), ctypes.byref(socket),
                                            ctypes.byref(info)):
            raise TvbaseError(error.value, call="tvbase_ConnectHost")
        self._socket = socket.value
        self._open = True
        self.level = info.protocolLevel
        self.info = ConnectInfo(decode(info.hostName), Address.from_record(info.address),
                                info.protocolLevel)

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
        return not self._open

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
            if not self._lib.tvbase_GetServerInfoWithoutAttest(self._socket, ctypes.byref(level),
                                                               ctypes.byref(error)):
                raise TvbaseError(error.value, call="tvbase_GetServerInfoWithoutAttest")
            self.level = level.value
            return self.level

    def close(self) -> None:
        """Closes the connection; closing a closed session does nothing."""
        with self._lock:
            if not self._open:
                return
            self._open = False
            self._signed_on = False
            error = ctypes.c_int32(0)
            if not self._lib.tvbase_DestroyConnect(self._socket, 0, ctypes.byref(error)):
                raise TvbaseError(error.value, call="tvbase_DestroyConnect")

    # ---- sign-on -----------------------------------------------------------------

    def sign_on(self, password: TextArg, *, extra_name: TextArg = "", option: bool = False,
                variant: SignOnVariant = SignOnVariant.STANDARD,
                web_mode: int = 0) -> SignOnInfo:
        """Password sign-on as the session's user. The password fills the
        library's 50-byte area (at most 50 bytes in the code page)."""
        data = encode(password, "password") or b""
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
        extra = encode(extra_name, "extra_name")
        with self._lock:
            self._check_open()
            level = ctypes.c_int16(self.level)
            error = ctypes.c_int32(0)
            result = _records.SignOnResult()
            # The variants set process-wide flags for the call.
            with process_lock:
                ok = function(self._socket, extra, self._user, password, kind,
                              ctypes.byref(level), ctypes.byref(error), ctypes.byref(result))
            if not ok:
                raise TvbaseError(error.value, call=variant.value)
            self.level = level.value
            self._signed_on = True
            return SignOnInfo(decode(result.userName), decode(result.extraName),
                              result.signOnAttribute, bool(result.extendedLayout), level.value)

    # ---- queries -----------------------------------------------------------------

    def environment(self) -> Environment:
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            record = _records.EnvironmentRecord()
            if not self._lib.tvbase_EnvServer(self._socket, self._user, self.level,
                                              ctypes.byref(error), ctypes.byref(record)):
                raise TvbaseError(error.value, call="tvbase_EnvServer")
            return Environment.from_record(record)

    def host_definitions(self, *, page_size: int = NAMES_PAGE) -> List[str]:
        """The host definition names, in the library's order ("DEFAULT" first)."""
        _check_page(page_size)
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            count = ctypes.c_int16(0)
            with process_lock:
                if not self._lib.tvbase_GetVBHostDefCount(self._socket, self._user, self.level,
                                                          ctypes.byref(error),
                                                          ctypes.byref(count)):
                    raise TvbaseError(error.value, call="tvbase_GetVBHostDefCount")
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
                if not self._lib.tvbase_GetVBHostInfCount(self._socket, self._user, self.level,
                                                          ctypes.byref(error),
                                                          ctypes.byref(count), data):
                    raise TvbaseError(error.value, call="tvbase_GetVBHostInfCount")
                page = (_records.HostInfoEntry * page_size)()
                records: List[HostInfo] = []
                encoding_ = ansi_encoding()
                _read_pages(self._lib.tvbase_GetVBHostInfData, page, page_size, count.value,
                            lambda entry: records.append(HostInfo.from_record(entry, encoding_)))
            return records

    def web_server_info(self) -> WebServerInfo:
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            info = _records.WebServerInfo()
            if not self._lib.tvbase_GetWebServerInfo(self._socket, self._user, self.level,
                                                     ctypes.byref(error), ctypes.byref(info)):
                raise TvbaseError(error.value, call="tvbase_GetWebServerInfo")
            return WebServerInfo(info.infoByte, info.infoNumber)

    def start_multi_host(self, name: Optional[TextArg] = "") -> None:
        """Starts multi-host processing, for the named group when a name is given
        (remembered as host_info's is; None keeps the remembered name)."""
        data = encode(name, "name")
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            with process_lock:
                ok = self._lib.tvbase_StartupMutiHostProcess(self._socket, self._user, self.level,
                                                            ctypes.byref(error), data)
            if not ok:
                raise TvbaseError(error.value, call="tvbase_StartupMutiHostProcess")

    def logout(self) -> None:
        with self._lock:
            self._check_open()
            error = ctypes.c_int32(0)
            if not self._lib.tvbase_LogoutServer(self._socket, self._user, self.level,
                                                 ctypes.byref(error)):
                raise TvbaseError(error.value, call="tvbase_LogoutServer")
            self._signed_on = False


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
