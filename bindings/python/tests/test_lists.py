"""Both lists at their largest, page sizes, and two threads reading lists at once."""
from __future__ import annotations

import threading
from typing import Dict, List

import pytest

import tvbase
from conftest import sample_config

LARGEST = 32767


def host_record(i: int) -> dict:
    return {"text1": f"host-{i:05d}", "value1": i, "text2": f"record {i}",
            "text3": f"/opt/jobs/{i}", "ipv4": f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}",
            "ipv6": f"2001:db8::{i:x}", "value2": i * 3, "stateBits": 1,
            "values": [i, 0, 0, 0, 0, 0, 0, 0, 0, 4294967295 - i]}


def list_config(names: int, records: int) -> dict:
    config = sample_config()
    # Fixed-width names sort the same under any case-insensitive order.
    config["hostDefinitions"] = [f"def-{i:05d}" for i in range(names - 1, 0, -1)] + ["DEFAULT"]
    config["hostInfo"] = [host_record(i) for i in range(records)]
    return config


@pytest.fixture(scope="module")
def largest_lists(tmp_path_factory):
    from conftest import _start, _stop
    server = _start(list_config(LARGEST, LARGEST), tmp_path_factory.mktemp("largest"), [])
    yield server
    _stop(server)


def test_both_lists_at_the_largest_size(largest_lists, monkeypatch) -> None:
    largest_lists.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session:
        session.sign_on(largest_lists.password("alice"))
        names = session.host_definitions()
        assert names == ["DEFAULT"] + [f"def-{i:05d}" for i in range(1, LARGEST)]
        records = session.host_info()
        assert len(records) == LARGEST
        assert [r.text1 for r in records] == [f"host-{i:05d}" for i in range(LARGEST)]
        last = records[-1]
        assert (last.value1, last.value2, last.values[9], last.state) == (
            LARGEST - 1, 3 * (LARGEST - 1), 4294967295 - (LARGEST - 1), 1)
        assert (last.address.ipv4, last.address.ipv6) == ("10.0.127.254", "2001:db8::7ffe")


@pytest.mark.parametrize("page_size", [1, 7, 32, 33, 1000])
def test_page_sizes_deliver_the_same_list(start_server, monkeypatch, page_size: int) -> None:
    server = start_server(list_config(70, 40))
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session:
        session.sign_on(server.password("alice"))
        assert session.host_definitions(page_size=page_size) == session.host_definitions()
        assert session.host_info(page_size=page_size) == session.host_info()


def test_empty_lists(start_server, monkeypatch) -> None:
    server = start_server(list_config(1, 0) | {"hostDefinitions": []})
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session:
        session.sign_on(server.password("alice"))
        assert session.host_definitions() == []
        assert session.host_info() == []


def test_two_threads_each_get_their_own_list_whole(start_server, monkeypatch) -> None:
    # Small pages, so that without the package's lock the two conversations
    # would interleave inside the library's process-wide list state.
    server = start_server(list_config(600, 300))
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as probe:
        probe.sign_on(server.password("alice"))
        names_wanted = probe.host_definitions()
        records_wanted = probe.host_info()
    rounds = 15
    start = threading.Barrier(2)
    results: Dict[str, List[bool]] = {"names": [], "records": []}
    failures: List[BaseException] = []

    def reader(kind: str) -> None:
        try:
            with tvbase.Session("127.0.0.1", "alice") as session:
                session.sign_on(server.password("alice"))
                start.wait(timeout=30)
                for _ in range(rounds):
                    if kind == "names":
                        results[kind].append(session.host_definitions(page_size=3)
                                             == names_wanted)
                    else:
                        results[kind].append(session.host_info(page_size=2) == records_wanted)
        except BaseException as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=reader, args=(kind,)) for kind in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert not failures, failures
    assert results == {"names": [True] * rounds, "records": [True] * rounds}
