"""Failures as TvbaseError(code, name, meaning), one row per way to fail."""
from __future__ import annotations

import socket

import pytest

import tvbase
from conftest import sample_config


def free_port() -> int:
    # A port that was just free; nothing listens on it after the close.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_case(case: str, start_server, monkeypatch, tmp_path) -> None:
    config = sample_config()
    if case == "refused":
        services = tmp_path / "services"
        services.write_text(f"ZOVIV {free_port()}/tcp\n")
        monkeypatch.setenv("TVBASE_SERVICES_FILE", str(services))
        tvbase.Session("127.0.0.1", "alice")
        return
    if case.startswith("old server"):
        config["probeStatus"] = 5
        config["protocolLevel"] = config["signOnLevel"] = 120
    server = start_server(config)
    server.use(monkeypatch)
    if case == "old server, long user name":
        tvbase.Session("127.0.0.1", "a.very.long.user.name.for.tests")
        return
    if case == "user name beyond the head":
        with tvbase.Session("127.0.0.1", "u" * 68) as session:
            session.sign_on("whatever")
        return
    with tvbase.Session("127.0.0.1", "alice") as session:
        if case == "wrong password":
            session.sign_on("not-" + server.password("alice"))
        elif case == "unknown user":
            with tvbase.Session("127.0.0.1", "mallory") as other:
                other.sign_on(server.password("alice"))
        elif case == "no key phrase":
            monkeypatch.delenv("TVBASE_WRAPPING_KEY_PHRASE")
            monkeypatch.setenv("TVBASE_PROFILE_DIR", str(tmp_path))  # no zavirud.ini there
            session.sign_on(server.password("alice"))
        elif case == "list name too long":
            session.sign_on(server.password("alice"))
            session.host_info("n" * 128)
        elif case == "start name too long":
            session.sign_on(server.password("alice"))
            session.start_multi_host("n" * 128)
        elif case == "not signed on":
            session.environment()
        else:
            raise AssertionError(case)


@pytest.mark.parametrize("case, code, call", [
    ("wrong password", 3011, "tvbase_AttestCheck"),
    ("unknown user", 3011, "tvbase_AttestCheck"),
    ("no key phrase", 3011, "tvbase_AttestCheck"),
    ("old server, long user name", -18, "tvbase_ConnectHost"),
    ("refused", 1106, "tvbase_ConnectHost"),
    ("user name beyond the head", -33, "tvbase_AttestCheck"),
    ("list name too long", -35, "tvbase_GetVBHostInfCount"),
    ("start name too long", -35, "tvbase_StartupMutiHostProcess"),
])
def test_failure_table(case: str, code: int, call: str, start_server, monkeypatch,
                       tmp_path) -> None:
    with pytest.raises(tvbase.TvbaseError) as caught:
        run_case(case, start_server, monkeypatch, tmp_path)
    error = caught.value
    assert (error.code, error.call) == (code, call)
    assert (error.name, error.meaning) == (tvbase.describe(code).name,
                                           tvbase.describe(code).meaning)
    assert error.meaning and str(code) in str(error)


def test_a_refusal_by_status_is_named_after_the_status(start_server, monkeypatch,
                                                       tmp_path) -> None:
    with pytest.raises(tvbase.TvbaseError) as caught:
        run_case("not signed on", start_server, monkeypatch, tmp_path)
    # The reference server answers status 20 before a sign-on.
    assert (caught.value.code, caught.value.call) == (3020, "tvbase_EnvServer")
    assert "status 20" in caught.value.meaning


def test_the_old_server_accepts_a_short_name(start_server, monkeypatch) -> None:
    config = sample_config()
    config["probeStatus"] = 5
    config["protocolLevel"] = config["signOnLevel"] = 120
    server = start_server(config)
    server.use(monkeypatch)
    with tvbase.Session("127.0.0.1", "alice") as session:
        assert session.level == 126  # what the library assumes of a server without a probe
        assert session.sign_on(server.password("alice")).protocol_level == 120


@pytest.mark.parametrize("arguments, error", [
    ({"user": "al\0ice"}, ValueError),
    ({"user": 7}, TypeError),
    ({"host": "host\0name"}, ValueError),
])
def test_bad_arguments_are_refused_before_the_library(arguments, error, server) -> None:
    with pytest.raises(error):
        tvbase.Session(**arguments)


def test_a_password_beyond_its_area_is_refused(server) -> None:
    with tvbase.Session("127.0.0.1", "alice") as session:
        with pytest.raises(ValueError, match="50 bytes"):
            session.sign_on("p" * 51)
        # 50 bytes fill the area without a terminator and are still a password.
        with pytest.raises(tvbase.TvbaseError) as caught:
            session.sign_on("p" * 50)
        assert caught.value.code == 3011


def test_meanings_of_codes_outside_the_table() -> None:
    assert "status 42" in tvbase.describe(42).meaning
    assert "10035" in tvbase.describe(10035).meaning
    assert "result -7" in tvbase.describe(-9).meaning


def test_the_error_is_code_name_meaning_and_survives_pickling() -> None:
    import pickle
    error = tvbase.TvbaseError(1106, call="tvbase_ConnectHost")
    assert error.args == (1106, "kConnectionRefused", tvbase.describe(1106).meaning)
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.code, copy.name, copy.meaning, copy.call) == (
        error.code, error.name, error.meaning, error.call)
    assert str(copy) == str(error) and str(error).startswith("tvbase_ConnectHost: result code 1106")
    assert tvbase.TvbaseError(7, "kSeven", "seven").args == (7, "kSeven", "seven")
