"""The package installs offline with pip and finds the library in its prefix."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tvbase

PACKAGE = Path(__file__).resolve().parents[1]

CLIENT = """
import json, pathlib, tvbase
print(json.dumps({"package": tvbase.__file__, "library": tvbase.load_library().path,
                  "typed": (pathlib.Path(tvbase.__file__).parent / "py.typed").is_file(),
                  "kind": int(tvbase.address_kind("::1"))}))
"""

PIP = ["-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
       "--disable-pip-version-check", "--no-warn-script-location"]


@pytest.mark.parametrize("where", ["venv", "prefix"])
def test_pip_install_offline(where: str, tmp_path: Path) -> None:
    source = tmp_path / "source"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns(
        "__pycache__", "*.egg-info", "build", ".pytest_cache"))
    root = tmp_path / where
    if where == "venv":
        # Debian's setuptools comes from the system's packages.
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(root)],
                       check=True, timeout=120)
        python = str(root / "bin" / "python")
        install = subprocess.run([python, *PIP, str(source)], capture_output=True, text=True,
                                 timeout=300)
    else:
        python = sys.executable
        install = subprocess.run([python, *PIP, "--prefix", str(root), str(source)],
                                 capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr

    [package] = [p.parent for p in root.rglob("tvbase/__init__.py")]
    site = package.parent  # <prefix>/lib/python3.X/site-packages (Debian: <prefix>/local/...)
    # Where `cmake --install --prefix` puts the library.
    library_dir = root / "lib"
    library_dir.mkdir(exist_ok=True)
    shutil.copy(tvbase.load_library().path, library_dir / "libtvbase.so")

    env = {k: v for k, v in os.environ.items() if k not in ("TVBASE_LIBRARY", "PYTHONPATH")}
    if where == "prefix":
        env["PYTHONPATH"] = str(site)
    run = subprocess.run([python, "-c", CLIENT], capture_output=True, text=True, env=env,
                         cwd=tmp_path, timeout=60)
    assert run.returncode == 0, run.stderr
    found = json.loads(run.stdout)
    assert Path(found["package"]).is_relative_to(root)
    assert found["library"] == str(library_dir / "libtvbase.so")
    assert found["typed"] is True
    assert found["kind"] == 1
