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
from tvbase import _result_codes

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
