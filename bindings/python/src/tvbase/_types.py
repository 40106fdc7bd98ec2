"""Results as dataclasses, converted from the caller records."""
from __future__ import annotations

import enum
import ipaddress
from dataclasses import dataclass
from typing import Optional, Tuple

from . import _records


def _text(raw: bytes, encoding: str) -> str:
    return raw.decode(encoding, errors="replace")


@dataclass(frozen=True)
class Address:
    """An AddressArray: an IPv4 part and an IPv6 part, either or both filled
    (a host information record can carry both)."""

    ipv4_octets: Tuple[int, int, int, int]
    ipv6_values: Tuple[int, ...]

    @classmethod
    def from_record(cls, record: _records.AddressArray) -> "Address":
        return cls(tuple(record.ipv4Octet), tuple(record.ipv6Value))  # type: ignore[arg-type]

    def to_record(self) -> _records.AddressArray:
        if len(self.ipv4_octets) != 4 or len(self.ipv6_values) != 10:
            raise ValueError("an Address has 4 octets and 10 IPv6 values")
        record = _records.AddressArray()
        record.ipv4Octet[:] = list(self.ipv4_octets)
        record.ipv6Value[:] = list(self.ipv6_values)
        return record

    @property
    def ipv4(self) -> Optional[str]:
        """The IPv4 part as text, or None when it is all zero."""
        if not any(self.ipv4_octets):
            return None
        return ".".join(str(octet) for octet in self.ipv4_octets)

    @property
    def ipv6(self) -> Optional[str]:
        """The IPv6 part as text (mapped form ::ffff:a.b.c.d, or the eight groups),
        or None when it is all zero."""
        v = self.ipv6_values
        if not any(v):
            return None
        if not any(v[0:5]) and v[5] == 0xFFFF:
            return "::ffff:" + ".".join(str(octet & 0xFF) for octet in v[6:10])
        packed = b"".join((group & 0xFFFF).to_bytes(2, "big") for group in v[0:8])
        return str(ipaddress.IPv6Address(packed))


@dataclass(frozen=True)
class ConnectInfo:
    """What the connect found: the host as named, its address, and the protocol
    level the session starts with."""

    host_name: str
    address: Address
    protocol_level: int


@dataclass(frozen=True)
class SignOnInfo:
    """The sign-on's answer: the names the server signed on, the sign-on
    attribute, whether the extended head layout is in use, and the level."""

    user_name: str
    extra_name: str
    attribute: int
    extended_layout: bool
    protocol_level: int


@dataclass(frozen=True)
class Environment:
    """The server's environment record, field by field."""

    first_byte: int
    number: int
    values: Tuple[int, ...]
    flag_bit0: int
    last_byte: int
    last_number: int
    flag_bit1: int

    @classmethod
    def from_record(cls, r: _records.EnvironmentRecord) -> "Environment":
        return cls(r.firstByte, r.number, tuple(r.values), r.flagBit0, r.lastByte, r.lastNumber,
                   r.flagBit1)


@dataclass(frozen=True)
class HostInfo:
    """One host information record: its texts (in the library's code page),
    address, numbers, state and the three 16-byte blocks."""

    text1: str
    value1: int
    text2: str
    text3: str
    address: Address
    value2: int
    values: Tuple[int, ...]
    state: int
    block1: bytes
    block2: bytes
    block3: bytes

    @classmethod
    def from_record(cls, r: _records.HostInfoEntry, encoding: str) -> "HostInfo":
        return cls(_text(r.text1, encoding), r.value1, _text(r.text2, encoding),
                   _text(r.text3, encoding), Address.from_record(r.address), r.value2,
                   tuple(r.values), r.state, bytes(r.block1), bytes(r.block2), bytes(r.block3))


@dataclass(frozen=True)
class WebServerInfo:
    """The web server information: its byte and its number."""

    info_byte: int
    info_number: int


class SignOnVariant(enum.Enum):
    """Which of the three sign-on exports runs."""

    STANDARD = "tvbase_AttestCheck"
    MULTI_SERVER = "tvbase_AttestCheck_MltSvm"
    WEB = "tvbase_webgui_AttestCheck"


class AddressKind(enum.IntEnum):
    """What tvbase_isValidAddress says a text is: no address, IPv6 or IPv4."""

    NONE = 0
    IPV6 = 1
    IPV4 = 2


class AddressType(enum.IntEnum):
    """The kind of address tvbase_getIPAddress picks."""

    ANY = 0
    RESOLVER_ORDER = 1  # as ANY, but an IPv6 result listed first wins
    IPV4 = 4
    IPV6 = 6
