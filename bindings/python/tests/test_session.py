"""Whole sessions against the reference server."""
from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

import tvbase
from conftest import Server


def test_whole_session(server: Server) -> None:
    config = server.config
    with tvbase.Session("127.0.0.1", "alice") as session:
        assert session.info.host_name == "127.0.0.1"
        assert session.info.address.ipv4 == "127.0.0.1"
        assert session.info.protocol_level == config["protocolLevel"]

        signed = session.sign_on(server.password("alice"))
        assert signed == tvbase.SignOnInfo("alice", "Operations", 1, True,
                                           config["signOnLevel"])
        assert session.level == config["signOnLevel"]

        env = session.environment()
        wanted = config["environment"]
        assert (env.first_byte, env.number, env.values, env.last_byte, env.last_number) == (
            wanted["firstByte"], wanted["number"], tuple(wanted["values"]), wanted["lastByte"],
            wanted["lastNumber"])
        assert (env.flag_bit0, env.flag_bit1) == (wanted["flagBits"] & 1,
                                                  (wanted["flagBits"] >> 1) & 1)

        names = session.host_definitions()
        assert names[0] == "DEFAULT"
        assert sorted(names) == sorted(config["hostDefinitions"])

        records = session.host_info()
        assert [r.text1 for r in records] == [h["text1"] for h in config["hostInfo"]]
        first, wanted_host = records[0], config["hostInfo"][0]
        assert (first.value1, first.text2, first.text3, first.value2) == (
            wanted_host["value1"], wanted_host["text2"], wanted_host["text3"], wanted_host["value2"])
        assert first.address.ipv4 == wanted_host["ipv4"] and first.address.ipv6 == wanted_host["ipv6"]
        assert first.values == tuple(wanted_host["values"])
        assert first.block1 == bytes.fromhex(wanted_host["block1"])
        assert first.block2 == bytes.fromhex(wanted_host["block2"])
        assert first.block3 == bytes(16)

        web = session.web_server_info()
        assert web == tvbase.WebServerInfo(config["webServerInfo"]["infoByte"],
                                           config["webServerInfo"]["infoNumber"])
        session.start_multi_host("batch-east")
        session.logout()
    assert session.closed
    log = server.log()
    assert 'note="multi-host start for batch-east"' in log
    assert "command=CMD_LOGOUT" in log


@pytest.mark.parametrize("bits, state", [(3, 0), (5, 1), (4, 2), (0, 0), (8, 0), (2, 0)])
def test_host_state_from_the_server_bits(start_server, monkeypatch, bits: int,
                                         state: int) -> None:
    from conftest import sample_config
    config = sample_config()
    config["hostInfo"] = [dict(config["hostInfo"][0], stateBits=bits)]
    server = start_server(config)
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "bob") as session:
        session.sign_on(server.password("bob"))
        [record] = session.host_info()
        assert record.state == state


def test_named_host_information_and_the_remembered_name(server: Server) -> None:
    group = "billing-west"
    wanted = [h["text1"] for h in server.config["hostInfo"] if h.get("group") == group]
    assert 0 < len(wanted) < len(server.config["hostInfo"])
    with tvbase.Session("127.0.0.1", "alice") as session:
        session.sign_on(server.password("alice"))
        assert [r.text1 for r in session.host_info(group)] == wanted
        # None keeps the name the library remembers; "" clears it again.
        assert [r.text1 for r in session.host_info(None)] == wanted
        assert len(session.host_info()) == len(server.config["hostInfo"])
        assert len(session.host_info(None)) == len(server.config["hostInfo"])


def test_leaving_the_block_logs_out_and_closes(server: Server) -> None:
    before = server.log().count("command=CMD_LOGOUT")
    with tvbase.Session("127.0.0.1", "bob") as session:
        session.sign_on(server.password("bob"))
    assert session.closed
    assert server.log().count("command=CMD_LOGOUT") == before + 1
    session.close()  # closing twice is harmless
    with pytest.raises(ValueError, match="closed"):
        session.environment()


def test_an_error_inside_the_block_still_closes(server: Server) -> None:
    with pytest.raises(KeyError):
        with tvbase.Session("127.0.0.1", "bob") as session:
            session.sign_on(server.password("bob"))
            raise KeyError("the caller's own failure")
    assert session.closed


@pytest.mark.parametrize("variant", list(tvbase.SignOnVariant))
def test_every_sign_on_variant(server: Server, variant: tvbase.SignOnVariant) -> None:
    with tvbase.Session("127.0.0.1", "operator") as session:
        signed = session.sign_on(server.password("operator"), variant=variant, option=True)
        assert (signed.user_name, signed.attribute) == ("operator", 2)
    flags = {tvbase.SignOnVariant.STANDARD: "web=0 multiServer=0",
             tvbase.SignOnVariant.MULTI_SERVER: "web=0 multiServer=1",
             tvbase.SignOnVariant.WEB: "web=1 multiServer=0"}[variant]
    assert f'note="signed on flags=2 {flags}"' in server.log()


def test_probe_reports_the_level(server: Server) -> None:
    with tvbase.Session("127.0.0.1", "alice") as session:
        assert session.probe() == server.config["protocolLevel"]


def test_legacy_server(start_server, monkeypatch) -> None:
    from conftest import sample_config
    config = sample_config()
    config["protocolLevel"] = config["signOnLevel"] = 120
    server = start_server(config)
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "operator") as session:
        assert session.level == 120
        signed = session.sign_on(server.password("operator"))
        assert (signed.extended_layout, signed.protocol_level) == (False, 120)
        records = session.host_info()
        assert len(records) == len(config["hostInfo"])
        # The short records carry no IPv6 address and no blocks.
        assert records[0].address.ipv6 is None and records[0].block1 == bytes(16)
        assert records[0].address.ipv4 == config["hostInfo"][0]["ipv4"]


INTEGRATED_CLIENT = """
import json, sys
import tvbase
with tvbase.Session("127.0.0.1", "alice") as session:
    signed = session.sign_on_integrated()
    print(json.dumps([signed.user_name, signed.extra_name, session.environment().number]))
"""


def test_integrated_sign_on_through_the_test_plug_in(start_server, monkeypatch) -> None:
    # The library finds the plug-in on the default library path, which the
    # dynamic loader reads once at process start: hence a process of its own.
    from conftest import BUILD, sample_config
    config = sample_config()
    config["users"][0]["integrated"] = True
    server = start_server(config, ["--test-integrated"])
    server.use(monkeypatch)
    monkeypatch.setenv("LD_LIBRARY_PATH", str(BUILD / "tests"))
    monkeypatch.setenv("PYTHONPATH", str(Path(tvbase.__file__).parent.parent))
    run = subprocess.run([sys.executable, "-c", INTEGRATED_CLIENT], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout) == ["alice", "Operations", config["environment"]["number"]]
