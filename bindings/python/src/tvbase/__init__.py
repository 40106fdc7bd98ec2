"""Python bindings for the tvbase client library (ctypes).

    import tvbase
    with tvbase.Session("localhost", "alice", port=9367, timeout=10) as session:
        session.sign_on(password)
        print(session.host_definitions())
"""
from ._records import check_layout as _check_layout

_check_layout()

from ._errors import (HostNotFound, ResultCode, ServerRefused, SignOnRefused,  # noqa: E402
                      TvbaseConnectionError, TvbaseError, TvbaseTimeout, describe, error_for)
from ._library import Library, LibraryNotFoundError, find_library, load_library  # noqa: E402
from ._types import (Address, AddressKind, AddressType, ConnectInfo, Environment,  # noqa: E402
                     HostInfo, SignOnInfo, SignOnVariant, WebServerInfo)
from .helpers import (address_kind, client_edition, format_address, host_address,  # noqa: E402
                      input_char_check, input_kana_check, parse_address)
from .session import DEFAULT_HOST, DEFAULT_TIMEOUT, Session  # noqa: E402

__version__ = "0.1.0"

__all__ = [
    "Address", "AddressKind", "AddressType", "ConnectInfo", "DEFAULT_HOST", "DEFAULT_TIMEOUT",
    "Environment", "HostInfo", "HostNotFound", "Library", "LibraryNotFoundError", "ResultCode",
    "ServerRefused", "Session", "SignOnInfo", "SignOnRefused", "SignOnVariant",
    "TvbaseConnectionError", "TvbaseError", "TvbaseTimeout", "WebServerInfo", "address_kind",
    "client_edition", "describe", "error_for", "find_library",
    "format_address", "host_address", "input_char_check", "input_kana_check", "load_library",
    "parse_address",
]
