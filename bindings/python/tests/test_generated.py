"""The generated tables: what the check compares, and that it catches a change."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tvbase
from conftest import BUILD, ROOT
from tvbase import _connection, _result_codes

GENERATOR = ROOT / "bindings" / "generate.py"
PROGRAM = Path(os.environ.get("TVBASE_RESULT_CODES",
                              BUILD / "tools" / "codes" / "tvbase-result-codes"))


@pytest.fixture
def table() -> list:
    return json.loads(subprocess.run([str(PROGRAM)], check=True, capture_output=True,
                                     text=True, timeout=60).stdout)


def check(table: list, tmp_path: Path) -> subprocess.CompletedProcess:
    source = tmp_path / "codes.json"
    source.write_text(json.dumps(table))
    return subprocess.run([sys.executable, str(GENERATOR), "--check", "--codes-json",
                           str(source)], capture_output=True, text=True, timeout=60)


def test_the_committed_tables_are_the_library_s(table: list, tmp_path: Path) -> None:
    run = check(table, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert [row[:3] for row in _result_codes.ROWS] == [
        (r["code"], r["name"], r["meaning"]) for r in table]


def test_a_changed_meaning_is_caught(table: list, tmp_path: Path) -> None:
    table[1]["meaning"] += " (changed)"
    run = check(table, tmp_path)
    assert run.returncode == 1
    assert "(changed)" in run.stdout and "_result_codes.py" in run.stdout
    assert "Tvbase.cs" in run.stdout


@pytest.mark.parametrize("damage", [
    lambda t: t[0].pop("meaning"),
    lambda t: t[0].update(code="1101"),
    lambda t: t[0].update(extra=1),
    lambda t: t.clear(),
])
def test_a_malformed_table_is_refused(table: list, tmp_path: Path, damage) -> None:
    damage(table)
    run = check(table, tmp_path)
    assert run.returncode != 0 and "generate.py:" in run.stdout + run.stderr


def test_every_code_the_library_names_is_described(table: list) -> None:
    for row in table:
        described = tvbase.describe(row["code"])
        assert (described.name, described.meaning) == (row["name"], row["meaning"])


@pytest.fixture
def facts() -> dict:
    return json.loads(subprocess.run([str(PROGRAM), "--connection"], check=True,
                                     capture_output=True, text=True, timeout=60).stdout)


def check_facts(table: list, facts: dict, tmp_path: Path) -> subprocess.CompletedProcess:
    codes, connection = tmp_path / "codes.json", tmp_path / "connection.json"
    codes.write_text(json.dumps(table))
    connection.write_text(json.dumps(facts))
    return subprocess.run([sys.executable, str(GENERATOR), "--check", "--codes-json",
                           str(codes), "--connection-json", str(connection)],
                          capture_output=True, text=True, timeout=60)


def test_the_committed_connection_facts_are_the_library_s(table: list, facts: dict,
                                                           tmp_path: Path) -> None:
    run = check_facts(table, facts, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    assert _connection.CLIENT_LEVEL == facts["client_level"]
    assert _connection.RENAMED_LEVELS == {
        pair["answered"]: pair["spoken"] for pair in facts["renamed_levels"]}


# A constant of the library's connect changed (as its program would then print
# it): both bindings' committed copies are stale.
@pytest.mark.parametrize("change", [
    lambda f: f.update(client_level=f["client_level"] + 1),
    lambda f: f.update(old_server_user_name_limit=f["old_server_user_name_limit"] + 1),
    lambda f: f["renamed_levels"].append({"answered": 149, "spoken": 139}),
    lambda f: f.update(service_name=f["service_name"] + "X"),
])
def test_a_changed_connection_fact_is_caught(table: list, facts: dict, tmp_path: Path,
                                             change) -> None:
    change(facts)
    run = check_facts(table, facts, tmp_path)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "_connection.py" in run.stdout and "Tvbase.cs" in run.stdout


@pytest.mark.parametrize("damage", [
    lambda f: f.pop("client_level"),
    lambda f: f.update(client_level="206"),
    lambda f: f.update(old_server_code=True),
    lambda f: f.update(service_name=""),
    lambda f: f.update(renamed_levels=[[140, 130]]),
    lambda f: f.update(renamed_levels=[{"answered": 140}]),
    lambda f: f.update(extra=1),
])
def test_malformed_connection_facts_are_refused(table: list, facts: dict, tmp_path: Path,
                                                damage) -> None:
    damage(facts)
    run = check_facts(table, facts, tmp_path)
    assert run.returncode != 0 and "generate.py:" in run.stdout + run.stderr

