"""Texts crossing the interface: ANSI bytes of the library's code page."""
from __future__ import annotations

from typing import Optional, Union

from ._library import ansi_encoding

TextArg = Union[str, bytes]


def encode(value: Optional[TextArg], what: str) -> Optional[bytes]:
    """A text argument as NUL-terminated bytes for the library (None stays None:
    the library's own null handling). A NUL inside would silently cut the text,
    so it is refused."""
    if value is None:
        return None
    if isinstance(value, str):
        data = value.encode(ansi_encoding())
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} must not contain a NUL character")
    return data


def require(value: Optional[TextArg], what: str) -> bytes:
    """A text that must be given: None is a TypeError, not an empty text."""
    if value is None:
        raise TypeError(f"{what} must be str or bytes, not None")
    data = encode(value, what)
    assert data is not None
    return data


def decode(raw: bytes) -> str:
    return raw.decode(ansi_encoding(), errors="replace")
