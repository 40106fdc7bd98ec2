"""Finding and loading the shared library, and the prototypes of its exports."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import sysconfig
import threading
from pathlib import Path
from typing import Iterator, List, Optional, Tuple, Union

from ._records import (AddressArray, EnvironmentRecord, HostConnectInfo, HostDefinitionName,
                       HostInfoEntry, SignOnResult, WebServerInfo)

_IS_WINDOWS = sys.platform == "win32"
LIBRARY_FILE = "tvbase.dll" if _IS_WINDOWS else "libtvbase.so"

_i32 = ctypes.c_int32
_i16 = ctypes.c_int16
_socket = ctypes.c_uint32  # tvbase_socket: a 32-bit number on every platform
_text = ctypes.c_char_p
_P = ctypes.POINTER

# name: argument types, as include/tvbase.h declares them. Every export returns int32_t.
PROTOTYPES = {
    "tvbase_ConnectHost": (_text, _text, _P(_i32), _P(_socket), _P(HostConnectInfo)),
    "tvbase_DestroyConnect": (_socket, _i32, _P(_i32)),
    "tvbase_GetServerInfoWithoutAttest": (_socket, _P(_i16), _P(_i32)),
    "tvbase_AttestCheck": (_socket, _text, _text, _text, _i16, _P(_i16), _P(_i32),
                           _P(SignOnResult)),
    "tvbase_AttestCheck_MltSvm": (_socket, _text, _text, _text, _i16, _P(_i16), _P(_i32),
                                  _P(SignOnResult)),
    "tvbase_webgui_AttestCheck": (_socket, _text, _text, _text, _i16, _P(_i16), _P(_i32),
                                  _P(SignOnResult)),
    "tvbase_EnvServer": (_socket, _text, _i16, _P(_i32), _P(EnvironmentRecord)),
    "tvbase_GetVBHostDefCount": (_socket, _text, _i16, _P(_i32), _P(_i16)),
    "tvbase_GetVBHostDefData": (_P(HostDefinitionName), _i16, _i16, _P(_i16)),
    "tvbase_GetVBHostInfCount": (_socket, _text, _i16, _P(_i32), _P(_i16), _text),
    "tvbase_GetVBHostInfData": (_P(HostInfoEntry), _i16, _i16, _P(_i16)),
    "tvbase_LogoutServer": (_socket, _text, _i16, _P(_i32)),
    "tvbase_StartupMutiHostProcess": (_socket, _text, _i16, _P(_i32), _text),
    "tvbase_GetWebServerInfo": (_socket, _text, _i16, _P(_i32), _P(WebServerInfo)),
    "tvbase_isValidAddress": (_text,),
    "tvbase_convertStringAddressToArray": (_text, _P(AddressArray)),
    "tvbase_convertToStringIPAddress": (_P(AddressArray), ctypes.c_char_p),
    "tvbase_getIPAddress": (_text, _i32, ctypes.c_char_p),
    "tvbase_InputCharCheck": (_text, _i32, _i16, _i16),
    "tvbase_InputKANACheck": (_text,),
    "tvbase_GetVBClientEdition": (_P(_i16), _P(_i32)),
}


class LibraryNotFoundError(OSError):
    """The shared library could not be found or loaded; the message lists what was tried."""


class Library:
    """One loaded copy of the library, with every export's prototype set."""

    def __init__(self, handle: ctypes.CDLL, path: str) -> None:
        self.path = path
        self._handle = handle
        for name, argtypes in PROTOTYPES.items():
            function = getattr(handle, name)  # AttributeError: not this library
            function.argtypes = argtypes
            function.restype = _i32
            setattr(self, name, function)

    def __repr__(self) -> str:
        return f"<tvbase.Library {self.path!r}>"


def _loader():
    if _IS_WINDOWS:
        if struct.calcsize("P") != 4:
            raise LibraryNotFoundError(
                "tvbase.dll is a 32-bit DLL: it loads only into a 32-bit Python")
        return ctypes.WinDLL  # __stdcall
    return ctypes.CDLL


def _package_prefixes() -> List[Path]:
    """The prefix this package is installed in, and Python's own."""
    prefixes: List[Path] = []
    here = Path(__file__).resolve()
    for parent in here.parents:
        if parent.name.lower() in ("lib", "lib64"):
            prefixes.append(parent.parent)
            # Debian's pip puts `--prefix P` packages under P/local; the library
            # installed into the same prefix is in P/lib.
            if parent.parent.name == "local":
                prefixes.append(parent.parent.parent)
            break
    for value in (sys.prefix, sys.base_prefix):
        if Path(value) not in prefixes:
            prefixes.append(Path(value))
    return prefixes


def _prefix_candidates() -> Iterator[Path]:
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for prefix in _package_prefixes():
        if _IS_WINDOWS:
            dirs = [prefix / "bin", prefix]
        else:
            dirs = [prefix / "lib"]
            if multiarch:
                dirs.append(prefix / "lib" / multiarch)
            dirs.append(prefix / "lib64")
        for directory in dirs:
            exact = directory / LIBRARY_FILE
            if exact.is_file():
                yield exact
            elif not _IS_WINDOWS and directory.is_dir():
                # Only the runtime package may be installed: libtvbase.so.N
                yield from sorted(directory.glob(LIBRARY_FILE + ".*"), reverse=True)


def _open(path: Union[str, Path]) -> Library:
    loader = _loader()
    try:
        handle = loader(str(path))
    except OSError as e:
        raise LibraryNotFoundError(f"cannot load {path}: {e}") from None
    try:
        return Library(handle, str(path))
    except AttributeError as e:
        raise LibraryNotFoundError(f"{path} is not the tvbase library: {e}") from None


def find_library(path: Optional[Union[str, Path]] = None) -> Library:
    """Loads the library: `path`, else $TVBASE_LIBRARY, else from the prefix this
    package is installed in, else by the system's search. A path that is named
    (by argument or variable) and fails is an error, never passed over."""
    if path is not None:
        return _open(path)
    variable = os.environ.get("TVBASE_LIBRARY")
    if variable:
        return _open(variable)
    tried: List[Tuple[str, str]] = []
    for candidate in _prefix_candidates():
        try:
            return _open(candidate)
        except LibraryNotFoundError as e:
            tried.append((str(candidate), str(e)))
    system_name = ctypes.util.find_library("tvbase") or LIBRARY_FILE
    try:
        return _open(system_name)
    except LibraryNotFoundError as e:
        tried.append((system_name, str(e)))
    raise LibraryNotFoundError(
        "the tvbase library was not found (pass a path, or set $TVBASE_LIBRARY); tried: "
        + "; ".join(reason for _, reason in tried))


_default: Optional[Library] = None
_default_lock = threading.Lock()


def load_library(path: Optional[Union[str, Path]] = None) -> Library:
    """The library the package's functions use. The first call decides: with a
    path it loads that file; later calls return the same library (a different
    path after the first load is an error)."""
    global _default
    with _default_lock:
        if _default is None:
            _default = find_library(path)
        elif path is not None and Path(path).resolve() != Path(_default.path).resolve():
            raise LibraryNotFoundError(
                f"the library is already loaded from {_default.path}; cannot switch to {path}")
        return _default


def ansi_encoding() -> str:
    """The library's ANSI code page as a Python codec name (texts cross the
    interface as bytes of that code page)."""
    if _IS_WINDOWS:
        return "mbcs"
    setting = os.environ.get("TVBASE_CODEPAGE", "")
    if setting.isdigit():
        return "cp" + setting
    for name in ("LC_ALL", "LC_CTYPE", "LANG"):
        value = os.environ.get(name)
        if value:
            break
    else:
        value = ""
    if value.startswith("ja_") or value == "ja":
        return "cp932"
    if value.startswith("zh_CN"):
        return "cp936"
    if value.startswith("ko_") or value == "ko":
        return "cp949"
    if value.startswith("zh_TW"):
        return "cp950"
    return "cp1252"
