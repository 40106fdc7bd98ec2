"""The local helpers: address text, host address lookup, input checks, edition.
None of them talks to a server."""
from __future__ import annotations

import ctypes
from pathlib import Path
from typing import Optional, Union

from . import _records
from ._errors import TvbaseError
from ._library import Library, load_library
from ._text import TextArg, decode, encode
from ._types import Address, AddressKind, AddressType

LibraryArg = Union[Library, str, Path, None]


def _lib(library: LibraryArg) -> Library:
    return library if isinstance(library, Library) else load_library(library)


def address_kind(text: TextArg, *, library: LibraryArg = None) -> AddressKind:
    """Whether the text is an IPv6 address, an IPv4 address, or neither."""
    return AddressKind(_lib(library).tvbase_isValidAddress(encode(text, "text")))


def parse_address(text: TextArg, *, library: LibraryArg = None) -> Address:
    """Address text as an Address; ValueError when it is no address."""
    record = _records.AddressArray()
    if not _lib(library).tvbase_convertStringAddressToArray(encode(text, "text"),
                                                            ctypes.byref(record)):
        raise ValueError(f"not an IP address: {text!r}")
    return Address.from_record(record)


def format_address(address: Address, *, library: LibraryArg = None) -> str:
    """An Address as text, as the library writes it; ValueError when it cannot."""
    record = address.to_record()
    text = ctypes.create_string_buffer(_records.ADDRESS_TEXT_SIZE)
    if not _lib(library).tvbase_convertToStringIPAddress(ctypes.byref(record), text):
        raise ValueError(f"the address cannot be written as text: {address!r}")
    return decode(text.value)


def host_address(host: Optional[TextArg] = "", kind: AddressType = AddressType.ANY, *,
                 library: LibraryArg = None) -> str:
    """The address of a host (empty: the local machine) as text; "" when it has
    none of the kind asked for. A failed lookup raises TvbaseError with the
    Windows Sockets number."""
    text = ctypes.create_string_buffer(_records.ADDRESS_TEXT_SIZE)
    result = _lib(library).tvbase_getIPAddress(encode(host, "host"), int(kind), text)
    if result != 0:
        raise TvbaseError(result, call="tvbase_getIPAddress")
    return decode(text.value)


def input_char_check(text: TextArg, *, max_utf8_bytes: int = 0, check_mode: int = 0,
                     check_item: int = 0, library: LibraryArg = None) -> int:
    """The text's length in bytes when it is acceptable; -1 for a character
    outside the allowed classes (or a failed conversion), -2 when its UTF-8
    form is longer than max_utf8_bytes (with check_mode 3)."""
    return _lib(library).tvbase_InputCharCheck(encode(text, "text"), max_utf8_bytes, check_mode,
                                               check_item)


def input_kana_check(text: TextArg, *, library: LibraryArg = None) -> int:
    """-1 when the text holds a half-width katakana character, else its length
    in bytes."""
    return _lib(library).tvbase_InputKANACheck(encode(text, "text"))


def client_edition(*, library: LibraryArg = None) -> int:
    """The client edition recorded in the registry; TvbaseError when it cannot
    be read."""
    edition = ctypes.c_int16(0)
    error = ctypes.c_int32(0)
    if not _lib(library).tvbase_GetVBClientEdition(ctypes.byref(edition), ctypes.byref(error)):
        raise TvbaseError(error.value, call="tvbase_GetVBClientEdition")
    return edition.value
