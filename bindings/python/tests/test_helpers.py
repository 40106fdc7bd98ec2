"""The local helpers and the library's discovery."""
from __future__ import annotations

import ctypes
import ctypes.util
from pathlib import Path

import pytest

import tvbase
from tvbase import _records


@pytest.mark.parametrize("text, kind", [
    ("127.0.0.1", tvbase.AddressKind.IPV4),
    ("::1", tvbase.AddressKind.IPV6),
    ("::ffff:10.0.0.1", tvbase.AddressKind.IPV6),
    ("[2001:db8::1]:80", tvbase.AddressKind.IPV6),
    ("1.2.3.4 ", tvbase.AddressKind.NONE),
    ("256.1.1.1", tvbase.AddressKind.NONE),
    ("", tvbase.AddressKind.NONE),
    (None, tvbase.AddressKind.NONE),
    (b"10.1.2.3", tvbase.AddressKind.IPV4),
])
def test_address_kind(text, kind) -> None:
    assert tvbase.address_kind(text) is kind


@pytest.mark.parametrize("text, ipv4, ipv6, back", [
    ("10.1.2.3", "10.1.2.3", None, "10.1.2.3"),
    ("2001:db8::15", None, "2001:db8::15", "2001:db8::15"),
    ("::ffff:10.11.1.24", None, "::ffff:10.11.1.24", "::ffff:10.11.1.24"),
])
def test_address_round_trip(text: str, ipv4, ipv6, back: str) -> None:
    address = tvbase.parse_address(text)
    assert (address.ipv4, address.ipv6) == (ipv4, ipv6)
    assert tvbase.format_address(address) == back


def test_address_failures() -> None:
    with pytest.raises(ValueError, match="not an IP address"):
        tvbase.parse_address("no.such.address")
    with pytest.raises(ValueError):
        tvbase.Address((1, 2, 3), (0,) * 10).to_record()


@pytest.mark.parametrize("kind, wanted", [
    (tvbase.AddressType.ANY, "127.0.0.1"),
    (tvbase.AddressType.IPV4, "127.0.0.1"),
    (tvbase.AddressType.IPV6, ""),
])
def test_host_address_of_a_numeric_host(kind, wanted: str) -> None:
    assert tvbase.host_address("127.0.0.1", kind) == wanted


def test_host_address_of_an_unknown_host_is_a_winsock_error() -> None:
    with pytest.raises(tvbase.TvbaseError) as caught:
        tvbase.host_address("no-such-host.invalid")
    assert caught.value.code in (11001, 11002)
    assert caught.value.call == "tvbase_getIPAddress"


@pytest.mark.parametrize("text, options, result", [
    ("abc-DEF_12", {}, 10),
    ("abc def", {}, -1),
    ("", {}, 0),
    (None, {}, 0),
    ("abcdef", {"check_mode": 3, "max_utf8_bytes": 5}, -2),
    ("abcde", {"check_mode": 3, "max_utf8_bytes": 5}, 5),
])
def test_input_char_check(text, options, result: int) -> None:
    assert tvbase.input_char_check(text, **options) == result


def test_input_kana_check(monkeypatch) -> None:
    monkeypatch.setenv("TVBASE_CODEPAGE", "932")
    assert tvbase.input_kana_check("ABC") == 3
    assert tvbase.input_kana_check("ｱ") == -1          # half-width katakana, one byte
    assert tvbase.input_kana_check("ア") == 2          # full-width, two bytes
    assert tvbase.input_char_check(b"\xb1") == -1


@pytest.mark.parametrize("content, edition", [
    ('"JM Type"=dword:00000004', 3),
    ('"JM Type"=dword:00000005', 0),
    (None, None),
])
def test_client_edition(tmp_path: Path, monkeypatch, content, edition) -> None:
    registry = tmp_path / "registry.reg"
    lines = ["REGEDIT4", "", r"[HKEY_LOCAL_MACHINE\SOFTWARE\Brenmoor\Tarvolen\CurrentVersion]"]
    registry.write_text("\n".join(lines + ([content] if content else [])) + "\n")
    monkeypatch.setenv("TVBASE_REGISTRY_FILE", str(registry))
    if edition is None:
        with pytest.raises(tvbase.TvbaseError) as caught:
            tvbase.client_edition()
        assert caught.value.code == -1
    else:
        assert tvbase.client_edition() == edition


def test_layout_check_finds_a_wrong_record(monkeypatch) -> None:
    assert _records.layout_mismatches() == []

    class Unpacked(ctypes.Structure):  # what a forgotten _pack_ gives
        _fields_ = [("infoByte", ctypes.c_uint8), ("infoNumber", ctypes.c_uint32)]

    monkeypatch.setitem(_records.RECORDS, "WebServerInfo", Unpacked)
    problems = _records.layout_mismatches()
    assert "WebServerInfo: size 8, the header says 5" in problems
    assert "WebServerInfo.infoNumber: offset 4, the header says 1" in problems
    with pytest.raises(ImportError, match="do not match"):
        _records.check_layout()


LIBRARY = Path(tvbase.load_library().path)


def test_discovery_order(tmp_path: Path, monkeypatch) -> None:
    monkeypatch.setenv("TVBASE_LIBRARY", str(tmp_path / "missing.so"))
    # A named library that fails is an error, never passed over.
    with pytest.raises(tvbase.LibraryNotFoundError, match="missing.so"):
        tvbase.find_library()
    # The argument wins over the variable.
    assert tvbase.find_library(LIBRARY).path == str(LIBRARY)
    not_it = tmp_path / "libother.so"
    not_it.write_bytes(b"not a library")
    with pytest.raises(tvbase.LibraryNotFoundError, match="cannot load"):
        tvbase.find_library(not_it)
    libc = ctypes.util.find_library("c")
    with pytest.raises(tvbase.LibraryNotFoundError, match="not the tvbase library"):
        tvbase.find_library(libc)


def test_the_loaded_library_stays(tmp_path: Path) -> None:
    assert tvbase.load_library() is tvbase.load_library(LIBRARY)
    with pytest.raises(tvbase.LibraryNotFoundError, match="already loaded"):
        tvbase.load_library(tmp_path / "other.so")
