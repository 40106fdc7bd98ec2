"""The README's Python example runs as it stands."""
from __future__ import annotations

import os
import re
import subprocess
import sys

import tvbase
from conftest import ROOT, Server


def readme_example(language: str, section: str) -> str:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    start = text.index(section)
    match = re.compile(rf"```{language}\n(.*?)```", re.S).search(text, start)
    assert match, f"no {language} example under {section}"
    return match.group(1)


def test_the_readme_example_runs(server: Server, tmp_path) -> None:
    example = tmp_path / "example.py"
    example.write_text(readme_example("python", "### Python"))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tvbase.__file__)))
    # A session of its own, without a terminal: getpass reads standard input.
    run = subprocess.run([sys.executable, str(example)], input=server.password("alice") + "\n",
                         capture_output=True, text=True, env=env, timeout=60,
                         start_new_session=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "alice Operations level 206"
    assert f"{len(server.config['hostDefinitions'])} host definitions" in lines
    assert "tyo-app01 10.10.1.21 2001:db8:a:1::15 0" in lines
    assert lines[-1] == "web server port 8443"
    assert server.password("alice") not in run.stdout + run.stderr
