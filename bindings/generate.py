#!/usr/bin/env python3
"""Writes the bindings' tables from their one source each.

- The result codes come from the library's own table, printed as JSON by the
  `tvbase-result-codes` program: a list of objects
  {"code": int, "name": str, "meaning": str, "winsock": int|null, "status": int|null,
   "call": str|null}, a code once per Winsock number that maps to it.
- What the library's connect knows of servers (the levels, the old server's
  limits, the port and service) comes from the same program run with
  --connection: one object, described in tools/codes/main.cpp.
- The record layouts come from the size and offset checks in include/tvbase.h.
- The Python package's version comes from the header's version macros.

Outputs (committed, so that a binding works from a source tree without a build):
  bindings/python/src/tvbase/_result_codes.py
  bindings/python/src/tvbase/_connection.py
  bindings/python/src/tvbase/_layout.py
  the regions between the "generated result codes" markers and between the
    "generated connection facts" markers in bindings/dotnet/Tvbase.cs
  the region between the same markers in bindings/vb6/tvbase.bas (constants and
    TvbaseDescribe; the module keeps its CRLF line ends)
  the version lines of bindings/python/pyproject.toml and of the package's __init__.py

  generate.py --codes-program PATH | --codes-json FILE [--connection-json FILE]  [--check]

The program gives both tables; a JSON file each stands in for one of its
outputs. Given --codes-json without --connection-json, the outputs that need the
connection facts are left alone (a note says so).

With --check nothing is written: the exit status is 1 and a diff is printed when
a committed file differs from what would be generated.
"""
from __future__ import annotations

import argparse
import difflib
import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HEADER = ROOT / "include" / "tvbase.h"
PY_CODES = ROOT / "bindings" / "python" / "src" / "tvbase" / "_result_codes.py"
PY_LAYOUT = ROOT / "bindings" / "python" / "src" / "tvbase" / "_layout.py"
PY_PROJECT = ROOT / "bindings" / "python" / "pyproject.toml"
PY_INIT = ROOT / "bindings" / "python" / "src" / "tvbase" / "__init__.py"
CS_FILE = ROOT / "bindings" / "dotnet" / "Tvbase.cs"
CS_BEGIN = "        // BEGIN generated result codes"
CS_END = "        // END generated result codes"
CS_FACTS_BEGIN = "    // BEGIN generated connection facts"
CS_FACTS_END = "    // END generated connection facts"
PY_FACTS = ROOT / "bindings" / "python" / "src" / "tvbase" / "_connection.py"
VB_FILE = ROOT / "bindings" / "vb6" / "tvbase.bas"
VB_BEGIN = "' BEGIN generated result codes"
VB_END = "' END generated result codes"
KEYS = {"code", "name", "meaning", "winsock", "status", "call"}
FACT_NUMBERS = ("default_port", "client_level", "old_server_level", "old_server_code",
                "old_server_user_name_limit", "old_server_long_user_name_code")
FACT_KEYS = set(FACT_NUMBERS) | {"service_name", "renamed_levels"}


def load_codes(args: argparse.Namespace) -> list[dict]:
    if args.codes_program:
        text = subprocess.run([args.codes_program], check=True, capture_output=True,
                              text=True).stdout
    else:
        text = Path(args.codes_json).read_text(encoding="utf-8")
    rows = json.loads(text)
    if not isinstance(rows, list) or not rows:
        raise SystemExit("generate.py: the result-code table is not a non-empty list")
    checked = []
    for row in rows:
        if not isinstance(row, dict) or set(row) != KEYS:
            raise SystemExit(f"generate.py: not the keys {sorted(KEYS)}: {row!r}")
        if not isinstance(row["code"], int):
            raise SystemExit(f"generate.py: code is not a number in {row!r}")
        for key in ("winsock", "status"):
            if row[key] is not None and not isinstance(row[key], int):
                raise SystemExit(f"generate.py: {key} is neither a number nor null in {row!r}")
        for key in ("name", "meaning"):
            if not isinstance(row[key], str) or not row[key]:
                raise SystemExit(f"generate.py: {key} is not a text in {row!r}")
        if row["call"] is not None and not isinstance(row["call"], str):
            raise SystemExit(f"generate.py: call is neither a text nor null in {row!r}")
        checked.append(row)
    return checked


def load_facts(args: argparse.Namespace) -> dict | None:
    if args.codes_program:
        text = subprocess.run([args.codes_program, "--connection"], check=True,
                              capture_output=True, text=True).stdout
    elif args.connection_json:
        text = Path(args.connection_json).read_text(encoding="utf-8")
    else:
        return None
    facts = json.loads(text)
    if not isinstance(facts, dict) or set(facts) != FACT_KEYS:
        raise SystemExit(f"generate.py: the connection facts are not the keys "
                         f"{sorted(FACT_KEYS)}: {facts!r}")
    for key in FACT_NUMBERS:
        if isinstance(facts[key], bool) or not isinstance(facts[key], int):
            raise SystemExit(f"generate.py: {key} is not a number in the connection facts")
    if not isinstance(facts["service_name"], str) or not facts["service_name"]:
        raise SystemExit("generate.py: service_name is not a text in the connection facts")
    renamed = facts["renamed_levels"]
    if not isinstance(renamed, list) or not all(
            isinstance(pair, dict) and set(pair) == {"answered", "spoken"}
            and all(type(pair[k]) is int for k in pair) for pair in renamed):
        raise SystemExit("generate.py: renamed_levels is not a list of "
                         "{\"answered\": int, \"spoken\": int}")
    return facts


def python_facts(facts: dict) -> str:
    out = ['"""What the library\'s connect knows of servers: generated by bindings/generate.py',
           'from what tvbase-result-codes --connection prints. Do not edit."""',
           "from typing import Dict",
           "",
           "# The port connected to when the service is not registered, and the service.",
           f"DEFAULT_PORT = {facts['default_port']}",
           f"SERVICE_NAME = {facts['service_name']!r}",
           "# The level the probe asks at; an answer above it reads as it.",
           f"CLIENT_LEVEL = {facts['client_level']}",
           "# The probe's failure that means a server too old for it: taken to speak",
           "# OLD_SERVER_LEVEL, and to take user names of at most",
           "# OLD_SERVER_USER_NAME_LIMIT bytes (a longer one fails the connect",
           "# with OLD_SERVER_LONG_USER_NAME_CODE).",
           f"OLD_SERVER_CODE = {facts['old_server_code']}",
           f"OLD_SERVER_LEVEL = {facts['old_server_level']}",
           f"OLD_SERVER_USER_NAME_LIMIT = {facts['old_server_user_name_limit']}",
           f"OLD_SERVER_LONG_USER_NAME_CODE = {facts['old_server_long_user_name_code']}",
           "# Probe answers that read as another level: {answered: spoken}.",
           "RENAMED_LEVELS: Dict[int, int] = {"]
    out += [f"    {pair['answered']}: {pair['spoken']}," for pair in facts["renamed_levels"]]
    out += ["}"]
    return "\n".join(out) + "\n"


def cs_facts(facts: dict) -> str:
    out = [CS_FACTS_BEGIN + " (bindings/generate.py, from tvbase-result-codes --connection;"
           " do not edit)",
           "    /// <summary>What the library's connect knows of servers.</summary>",
           "    static class ConnectionFacts",
           "    {",
           "        /// <summary>The port connected to when the service is not registered.</summary>",
           f"        internal const int DefaultPort = {facts['default_port']};",
           f"        internal const string ServiceName = {cs_string(facts['service_name'])};",
           "        /// <summary>The level the probe asks at; an answer above it reads as it.</summary>",
           f"        internal const short ClientLevel = {facts['client_level']};",
           "        /// <summary>The probe's failure that means a server too old for it: taken to",
           "        /// speak OldServerLevel and to take user names of at most",
           "        /// OldServerUserNameLimit bytes (a longer one fails the connect with",
           "        /// OldServerLongUserNameCode).</summary>",
           f"        internal const int OldServerCode = {facts['old_server_code']};",
           f"        internal const short OldServerLevel = {facts['old_server_level']};",
           f"        internal const int OldServerUserNameLimit = "
           f"{facts['old_server_user_name_limit']};",
           f"        internal const int OldServerLongUserNameCode = "
           f"{facts['old_server_long_user_name_code']};",
           "",
           "        /// <summary>The level a probe answer reads as, before the cap at",
           "        /// ClientLevel: the levels old servers answer under a newer number,",
           "        /// renamed.</summary>",
           "        internal static short Renamed(short answered)",
           "        {",
           "            switch (answered)",
           "            {"]
    out += [f"                case {pair['answered']}: return {pair['spoken']};"
            for pair in facts["renamed_levels"]]
    out += ["                default: return answered;",
            "            }",
            "        }",
            "    }",
            CS_FACTS_END]
    return "\n".join(out)


def python_codes(rows: list[dict]) -> str:
    out = ['"""The library\'s result codes: generated by bindings/generate.py from',
           'the table that tvbase-result-codes prints. Do not edit."""',
           "from __future__ import annotations",
           "",
           "from typing import Optional, Tuple",
           "",
           "# (code, name, meaning, Winsock number, server status, failed call): the last",
           "# three None when nothing maps to the code that way. A code appears once for",
           "# each Winsock number mapped to it.",
           "ROWS: Tuple[Tuple[int, str, str, Optional[int], Optional[int], Optional[str]], ...] = ("]
    for r in rows:
        out.append(f"    ({r['code']}, {r['name']!r}, {r['meaning']!r}, {r['winsock']!r}, "
                   f"{r['status']!r}, {r['call']!r}),")
    out.append(")")
    return "\n".join(out) + "\n"


def cs_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cs_codes(rows: list[dict]) -> str:
    out = [CS_BEGIN + " (bindings/generate.py, from tvbase-result-codes; do not edit)",
           "        static readonly ResultCodeInfo[] Rows = {"]
    for r in rows:
        ws = "null" if r["winsock"] is None else str(r["winsock"])
        st = "null" if r["status"] is None else str(r["status"])
        call = "null" if r["call"] is None else cs_string(r["call"])
        out.append(f"            new ResultCodeInfo({r['code']}, {cs_string(r['name'])}, "
                   f"{cs_string(r['meaning'])}, {ws}, {st}, {call}),")
    out.append("        };")
    out.append(CS_END)
    return "\n".join(out)


def vb_string(text: str) -> str:
    return '"' + text.replace('"', '""') + '"'


def vb_constant(name: str) -> str:
    """kTimedOut -> TVBASE_RC_TIMED_OUT."""
    bare = name[1:] if name.startswith("k") else name
    return "TVBASE_RC_" + re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", bare).upper()


def vb_codes(rows: list[dict]) -> str:
    first: dict[int, dict] = {}
    for r in rows:
        first.setdefault(r["code"], r)
    out = [VB_BEGIN + " (bindings/generate.py, from tvbase-result-codes; do not edit)",
           "' One constant for each code of the library's table."]
    out += [f"Public Const {vb_constant(r['name'])} As Long = {r['code']}" for r in first.values()]
    out += ["",
            "' The meaning of a result code, as the library's table words it. Codes outside",
            "' the table arrive by rule: a Winsock number without a row, a plug-in's result",
            "' r as r - 2, and a server status the table does not list, as itself.",
            "Public Function TvbaseDescribe(ByVal code As Long) As String",
            "    Select Case code"]
    for r in first.values():
        out += [f"    Case {r['code']}", f"        TvbaseDescribe = {vb_string(r['meaning'])}"]
    out += ["    Case 10000 To 11999",
            '        TvbaseDescribe = "Windows Sockets error " & CStr(code)',
            "    Case -999 To -3",
            '        TvbaseDescribe = "the integrated sign-on plug-in failed (result " & '
            'CStr(code + 2) & ")"',
            "    Case Else",
            '        TvbaseDescribe = "the server refused the request (status " & CStr(code) & ")"',
            "    End Select",
            "End Function",
            VB_END]
    return "\r\n".join(out)


def splice_vb(current: str, region: str) -> str:
    begin = current.find(VB_BEGIN)
    end = current.find(VB_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"generate.py: the markers are missing in {VB_FILE}")
    return current[:begin] + region + current[end + len(VB_END):]


def header_layout() -> tuple[dict[str, int], list[tuple[str, str, int]]]:
    text = HEADER.read_text(encoding="utf-8")
    sizes = {m[1]: int(m[2]) for m in
             re.finditer(r"^TVBASE_CHECK_SIZE\((\w+),\s*(\d+)\);", text, re.M)}
    offsets = [(m[1], m[2], int(m[3])) for m in
               re.finditer(r"^TVBASE_CHECK_OFFSET\((\w+),\s*(\w+),\s*(\d+)\);", text, re.M)]
    if not sizes:
        raise SystemExit("generate.py: no size checks found in include/tvbase.h")
    return sizes, offsets


def python_layout() -> str:
    sizes, offsets = header_layout()
    out = ['"""Record sizes and field offsets as include/tvbase.h asserts them: generated',
           'by bindings/generate.py. Do not edit."""',
           "from typing import Dict, Tuple",
           "",
           "SIZES: Dict[str, int] = {"]
    out += [f"    {name!r}: {size}," for name, size in sizes.items()]
    out += ["}", "", "OFFSETS: Dict[Tuple[str, str], int] = {"]
    out += [f"    ({rec!r}, {field!r}): {off}," for rec, field, off in offsets]
    out += ["}"]
    return "\n".join(out) + "\n"


def header_version() -> str:
    text = HEADER.read_text(encoding="utf-8")
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        m = re.search(rf"^#define TVBASE_VERSION_{part} (\d+)$", text, re.M)
        if not m:
            raise SystemExit(f"generate.py: TVBASE_VERSION_{part} not found in include/tvbase.h")
        parts.append(m[1])
    return ".".join(parts)


def with_version(path: Path, line_start: str) -> str:
    """The file with its one version line set to the header's version."""
    current = path.read_text(encoding="utf-8")
    text, count = re.subn(rf'^{re.escape(line_start)} = "[^"]*"$',
                          f'{line_start} = "{header_version()}"', current, flags=re.M)
    if count != 1:
        raise SystemExit(f"generate.py: no single '{line_start} = ...' line in {path}")
    return text


def splice_cs(current: str, region: str, begin_marker: str = CS_BEGIN,
              end_marker: str = CS_END) -> str:
    begin = current.find(begin_marker)
    end = current.find(end_marker)
    if begin < 0 or end < begin:
        raise SystemExit(f"generate.py: the markers {begin_marker.strip()!r} are missing "
                         f"in {CS_FILE}")
    return current[:begin] + region + current[end + len(end_marker):]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--codes-program")
    source.add_argument("--codes-json")
    parser.add_argument("--connection-json")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if args.connection_json and not args.codes_json:
        parser.error("--connection-json goes with --codes-json (the program prints both)")

    rows = load_codes(args)
    facts = load_facts(args)
    cs_text = splice_cs(CS_FILE.read_text(encoding="utf-8"), cs_codes(rows))
    if facts is not None:
        cs_text = splice_cs(cs_text, cs_facts(facts), CS_FACTS_BEGIN, CS_FACTS_END)
    else:
        print("generate.py: no connection facts given: _connection.py and the connection "
              "facts of Tvbase.cs are left as they are", file=sys.stderr)
    wanted = {
        PY_CODES: python_codes(rows),
        PY_LAYOUT: python_layout(),
        CS_FILE: cs_text,
        VB_FILE: splice_vb(VB_FILE.read_bytes().decode("ascii"), vb_codes(rows)),
        PY_PROJECT: with_version(PY_PROJECT, "version"),
        PY_INIT: with_version(PY_INIT, "__version__"),
    }
    if facts is not None:
        wanted[PY_FACTS] = python_facts(facts)
    stale = 0
    for path, text in wanted.items():
        # Bytes as they are: the Visual Basic module's CRLF line ends must stay.
        current = path.read_bytes().decode("utf-8") if path.exists() else ""
        if current == text:
            continue
        if args.check:
            stale += 1
            sys.stdout.writelines(difflib.unified_diff(
                current.splitlines(True), text.splitlines(True),
                str(path.relative_to(ROOT)), "generated"))
        else:
            path.write_bytes(text.encode("utf-8"))
            print(f"wrote {path.relative_to(ROOT)}")
    if stale:
        print(f"generate.py: {stale} file(s) differ; run bindings/generate.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
