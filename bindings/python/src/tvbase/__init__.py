"""Python bindings for the tvbase client library (ctypes).

    import tvbase
    with tvbase.Session("127.0.0.1", "alice") as session:
        session.sign_on(password)
        print(session.host_definitions())
"""
from ._records import check_layout as _check_layout

_check_layout()

from ._errors import ResultCode, TvbaseError, describe  # noqa: E402
from ._library import Library, LibraryNotFoundError, find_library, load_library  # noqa: E402
from ._types import (Address, AddressKind, AddressType, ConnectInfo, Environment,  # noqa: E402
                     HostInfo, SignOnInfo, SignOnVariant, WebServerInfo)
from .helpers import (address_kind, client_edition, format_address, host_address,  # noqa: E402
                      input_char_check, input_kana_check, parse_address)
from .session import Session  # noqa: E402

__version__ = "0.1.0"

__all__ = [
    "Address", "AddressKind", "AddressType", "ConnectInfo", "Environment", "HostInfo", "Library",
    "LibraryNotFoundError", "ResultCode", "Session", "SignOnInfo", "SignOnVariant", "TvbaseError",
    "WebServerInfo", "address_kind", "client_edition", "describe", "find_library",
    "format_address", "host_address", "input_char_check", "input_kana_check", "load_library",
    "parse_address",
]
