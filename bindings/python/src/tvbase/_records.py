"""The caller records of include/tvbase.h as ctypes structures.

Every record is packed (no padding) with numbers in the host's order. The
sizes and offsets are compared with the header's own checks (the generated
_layout module) when the package is imported, so a wrong field here stops the
import instead of corrupting memory later.
"""
from __future__ import annotations

import ctypes
from typing import Dict, Type

from . import _layout

HOST_NAME_SIZE = 132
PASSWORD_AREA_SIZE = 50
ADDRESS_TEXT_SIZE = 48


class AddressArray(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("ipv4Octet", ctypes.c_uint16 * 4),
        ("ipv6Value", ctypes.c_uint32 * 10),
    ]


class HostConnectInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("hostName", ctypes.c_char * HOST_NAME_SIZE),
        ("address", AddressArray),
        ("protocolLevel", ctypes.c_int16),
    ]


class EnvironmentRecord(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("firstByte", ctypes.c_uint16),
        ("number", ctypes.c_uint16),
        ("values", ctypes.c_uint32 * 10),
        ("flagBit0", ctypes.c_uint8),
        ("lastByte", ctypes.c_uint8),
        ("lastNumber", ctypes.c_uint16),
        ("flagBit1", ctypes.c_uint16),
        ("reserved", ctypes.c_uint8 * 206),
    ]


class HostDefinitionName(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("name", ctypes.c_char * 128)]


class HostInfoEntry(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("text1", ctypes.c_char * 132),
        ("value1", ctypes.c_uint32),
        ("text2", ctypes.c_char * 132),
        ("text3", ctypes.c_char * 132),
        ("address", AddressArray),
        ("value2", ctypes.c_uint32),
        ("values", ctypes.c_uint32 * 10),
        ("state", ctypes.c_uint8),
        ("block1", ctypes.c_uint8 * 16),
        ("block2", ctypes.c_uint8 * 16),
        ("block3", ctypes.c_uint8 * 16),
        ("reserved", ctypes.c_uint8 * 3),
    ]


class WebServerInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("infoByte", ctypes.c_uint8),
        ("infoNumber", ctypes.c_uint32),
    ]


class SignOnResult(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("userName", ctypes.c_char * 33),
        ("reserved", ctypes.c_uint8 * 32),
        ("extraName", ctypes.c_char * 65),
        ("signOnAttribute", ctypes.c_uint8),
        ("extendedLayout", ctypes.c_uint8),
    ]


RECORDS: Dict[str, Type[ctypes.Structure]] = {
    cls.__name__: cls
    for cls in (AddressArray, HostConnectInfo, EnvironmentRecord, HostDefinitionName,
                HostInfoEntry, WebServerInfo, SignOnResult)
}


def layout_mismatches() -> list:
    """Every difference between these structures and the header's checks."""
    problems = []
    for name, size in _layout.SIZES.items():
        record = RECORDS.get(name)
        if record is None:
            problems.append(f"{name}: no structure for this record")
        elif ctypes.sizeof(record) != size:
            problems.append(f"{name}: size {ctypes.sizeof(record)}, the header says {size}")
    for (name, field), offset in _layout.OFFSETS.items():
        record = RECORDS.get(name)
        descriptor = getattr(record, field, None) if record is not None else None
        if descriptor is None:
            problems.append(f"{name}.{field}: no such field")
        elif descriptor.offset != offset:
            problems.append(
                f"{name}.{field}: offset {descriptor.offset}, the header says {offset}")
    for name in RECORDS:
        if name not in _layout.SIZES:
            problems.append(f"{name}: the header checks no size for it")
    return problems


def check_layout() -> None:
    problems = layout_mismatches()
    if problems:
        raise ImportError("tvbase: the ctypes records do not match include/tvbase.h: "
                          + "; ".join(problems))
