"""The package installs offline with pip and finds the library in its prefix."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import tvbase

PACKAGE = Path(__file__).resolve().parents[1]

CLIENT = """
import json, pathlib, tvbase
print(json.dumps({"package": tvbase.__file__, "library": tvbase.load_library().path,
                  "typed": (pathlib.Path(tvbase.__file__).parent / "py.typed").is_file(),
                  "kind": int(tvbase.address_kind("::1"))}))
"""


def test_pip_install_offline_into_a_prefix(tmp_path: Path) -> None:
    prefix = tmp_path / "prefix"
    build = tmp_path / "source"
    shutil.copytree(PACKAGE, build, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info",
                                                                   "build", ".pytest_cache"))
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--no-deps", "--disable-pip-version-check", "--no-warn-script-location",
         "--prefix", str(prefix), str(build)],
        capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr

    [package] = [p.parent for p in prefix.rglob("tvbase/__init__.py")]
    site = package.parent  # <prefix>/lib/python3.X/site-packages (Debian: <prefix>/local/...)
    library_dir = site.parents[1]
    assert library_dir.name == "lib"
    shutil.copy(tvbase.load_library().path, library_dir / "libtvbase.so")

    env = {k: v for k, v in os.environ.items() if k not in ("TVBASE_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    run = subprocess.run([sys.executable, "-c", CLIENT], capture_output=True, text=True,
                         env=env, cwd=tmp_path, timeout=60)
    assert run.returncode == 0, run.stderr
    found = json.loads(run.stdout)
    assert Path(found["package"]).is_relative_to(prefix)
    assert found["library"] == str(library_dir / "libtvbase.so")
    assert found["typed"] is True
    assert found["kind"] == 1
