#!/usr/bin/env python3
"""The README's demo output is what `tvbase demo` prints: the run's ports become
PORT and the sample configuration's directory DATA, as the README writes them.

    check_demo_output.py README TVBASE
"""
import difflib
import re
import subprocess
import sys
from pathlib import Path


def readme_block(path):
    m = re.search(r"What the demo prints.*?```\n(.*?)```", Path(path).read_text(encoding="utf-8"),
                  re.S)
    if not m:
        raise SystemExit(f"{path}: no block after 'What the demo prints'")
    return m.group(1)


def normalised(text):
    text = re.sub(r"(127\.0\.0\.1|\[::1\]):\d+", r"\1:PORT", text)
    text = re.sub(r"port \d+", "port PORT", text)
    return re.sub(r"\(/\S*/share/tvbase/sample-config\.json\)", "(DATA/sample-config.json)", text)


def main():
    readme, program = sys.argv[1], sys.argv[2]
    run = subprocess.run([program, "demo"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        raise SystemExit(f"tvbase demo exited with {run.returncode}")
    diff = list(difflib.unified_diff(readme_block(readme).splitlines(),
                                     normalised(run.stdout).splitlines(),
                                     "README.md", "tvbase demo", lineterm=""))
    if diff:
        print("\n".join(diff))
        print("FAIL: the README's demo output differs from what tvbase demo prints (above)")
        return 1
    print("the README's demo output is what tvbase demo prints")
    return 0


if __name__ == "__main__":
    sys.exit(main())
