"""Reading the Visual Basic module and the public header, for the checkers.

Visual Basic is read as far as the module needs: Type blocks and Declare
statements, with line continuations ("space underscore" at a line's end),
comments after an apostrophe outside strings, and case-insensitive keywords.
"""

import re

# ---- Visual Basic ------------------------------------------------------------


def logical_lines(source):
    """Yields (line number, text) with comments removed and continuations joined."""
    pending, start = "", None
    for number, raw in enumerate(source.splitlines(), 1):
        line = strip_comment(raw).rstrip()
        if start is None:
            start = number
        if line.endswith(" _") or line == "_":
            pending += line[:-1] + " "
            continue
        yield start, (pending + line).strip()
        pending, start = "", None
    if pending.strip():
        raise ValueError(f"line {start}: a continuation runs off the end of the file")


def strip_comment(line):
    in_string = False
    for i, ch in enumerate(line):
        if ch == '"':
            in_string = not in_string
        elif ch == "'" and not in_string:
            return line[:i]
    if re.match(r"\s*rem(\s|$)", line, re.I):
        return ""
    return line


MEMBER = re.compile(
    r"^(?P<name>[A-Za-z][A-Za-z0-9_]*)"
    r"(?:\s*\(\s*(?:(?P<low>-?\d+)\s+to\s+)?(?P<high>-?\d+)\s*\))?"
    r"\s+as\s+(?P<type>[A-Za-z][A-Za-z0-9_]*)(?:\s*\*\s*(?P<length>\d+))?$",
    re.I,
)


def parse_types(source):
    """{type name: [(member, element type, fixed string length or None, count)]}"""
    types, current, name = {}, None, None
    for number, line in logical_lines(source):
        if not line:
            continue
        words = line.split()
        lowered = [w.lower() for w in words]
        if current is None:
            if lowered[:2] in (["public", "type"], ["private", "type"]) or lowered[:1] == ["type"]:
                name = words[lowered.index("type") + 1]
                if name in types:
                    raise ValueError(f"line {number}: Type {name} declared twice")
                current = []
            continue
        if lowered == ["end", "type"]:
            types[name] = current
            current = None
            continue
        match = MEMBER.match(line)
        if not match:
            raise ValueError(f"line {number}: not a member of Type {name}: {line}")
        low = int(match["low"]) if match["low"] is not None else 0
        count = 1
        if match["high"] is not None:
            count = int(match["high"]) - low + 1
            if count < 1:
                raise ValueError(f"line {number}: empty array {match['name']}")
        length = int(match["length"]) if match["length"] else None
        current.append((match["name"], match["type"], length, count))
    if current is not None:
        raise ValueError(f"Type {name} has no End Type")
    return types


# Sizes and alignments of Visual Basic's types inside a Type as the library
# sees it: a Declare hands over the ANSI form, in which a String * n is n bytes.
# Visual Basic aligns each member to its natural size, at most 4 bytes, and a
# Type to its widest member's alignment.
SCALARS = {
    "byte": (1, 1),
    "boolean": (2, 2),
    "integer": (2, 2),
    "long": (4, 4),
    "single": (4, 4),
    "double": (8, 4),
    "currency": (8, 4),
    "date": (8, 4),
}


def layout(types, name, _seen=()):
    """(size, alignment, [(member, offset, size)], [(offset, padding bytes)])"""
    if name in _seen:
        raise ValueError(f"Type {name} contains itself")
    members = types[name]
    offset, widest, placed, padding = 0, 1, [], []
    for member, element, length, count in members:
        key = element.lower()
        if key == "string":
            if length is None:
                raise ValueError(f"{name}.{member}: a variable-length String is a pointer, "
                                 "not bytes of the record")
            size, align = length, 1
        elif length is not None:
            raise ValueError(f"{name}.{member}: only String takes a length")
        elif key in SCALARS:
            size, align = SCALARS[key]
        else:
            nested = next((t for t in types if t.lower() == key), None)
            if nested is None:
                raise ValueError(f"{name}.{member}: unknown type {element}")
            size, align, _, _ = layout(types, nested, _seen + (name,))
        aligned = (offset + align - 1) // align * align
        if aligned != offset:
            padding.append((offset, aligned - offset))
        placed.append((member, aligned, size * count))
        offset = aligned + size * count
        widest = max(widest, align)
    total = (offset + widest - 1) // widest * widest
    if total != offset:
        padding.append((offset, total - offset))
    return total, widest, placed, padding


DECLARE = re.compile(
    r"^(?:(?:public|private)\s+)?declare\s+(?P<kind>function|sub)\s+(?P<name>\w+)\s+"
    r'lib\s+"(?P<lib>[^"]*)"\s+(?:alias\s+"(?P<alias>[^"]*)"\s+)?'
    r"\((?P<params>.*)\)(?:\s+as\s+(?P<returns>\w+))?$",
    re.I,
)
PARAM = re.compile(r"^(?:(?P<passing>byval|byref)\s+)?(?P<name>\w+)(?P<array>\(\))?\s+as\s+(?P<type>\w+)$", re.I)


def parse_declares(source):
    """[(line, name, lib, alias, [(passing, param, type)], return type)], and the
    ordinal comment ("' ordinal N") that stands on the line above each."""
    declares, ordinal = [], None
    raw_lines = source.splitlines()
    for number, line in logical_lines(source):
        above = raw_lines[number - 2].strip() if number >= 2 else ""
        if not re.match(r"^(?:(?:public|private)\s+)?declare\s", line, re.I):
            continue
        match = DECLARE.match(line)
        if not match:
            raise ValueError(f"line {number}: unreadable Declare: {line}")
        ordinal_match = re.match(r"^'\s*ordinal\s+(\d+)\s*$", above, re.I)
        ordinal = int(ordinal_match[1]) if ordinal_match else None
        params = []
        text = match["params"].strip()
        for part in (text.split(",") if text else []):
            pm = PARAM.match(part.strip())
            if not pm:
                raise ValueError(f"line {number}: unreadable parameter '{part.strip()}'")
            if pm["array"]:
                raise ValueError(f"line {number}: array parameter {pm['name']}()")
            # Visual Basic passes by reference unless told otherwise.
            params.append(((pm["passing"] or "ByRef").lower(), pm["name"], pm["type"]))
        declares.append(dict(line=number, kind=match["kind"].lower(), name=match["name"],
                             lib=match["lib"], alias=match["alias"], params=params,
                             returns=match["returns"], ordinal=ordinal))
    return declares


# ---- The header and the .def -------------------------------------------------


def parse_header_layouts(header):
    """{record: (size, {field: offset})} from the header's compile-time checks."""
    sizes = dict((t, int(n)) for t, n in
                 re.findall(r"^TVBASE_CHECK_SIZE\((\w+),\s*(\d+)\);", header, re.M))
    offsets = {}
    for t, f, n in re.findall(r"^TVBASE_CHECK_OFFSET\((\w+),\s*(\w+),\s*(\d+)\);", header, re.M):
        if t not in sizes:
            raise ValueError(f"header checks an offset of {t} but not its size")
        offsets.setdefault(t, {})[f] = int(n)
    return {t: (sizes[t], offsets.get(t, {})) for t in sizes}


def parse_header_prototypes(header):
    """{export: [C parameter type]} from the TVBASE_API declarations."""
    text = re.sub(r"/\*.*?\*/", " ", header, flags=re.S)
    prototypes = {}
    for name, params in re.findall(r"TVBASE_API\s+(tvbase_\w+)\s*\(([^)]*)\)\s*;", text):
        types = []
        for param in params.split(","):
            param = " ".join(param.split())
            match = re.match(r"^(.*?)(\w+)$", param)
            if not match:
                raise ValueError(f"{name}: unreadable parameter '{param}'")
            types.append(match[1].replace(" *", "*").strip())
        prototypes[name] = types
    return prototypes


def parse_def(text):
    """{export: (ordinal, argument bytes)} from src/exports.def."""
    exports = {}
    for line in text.splitlines():
        match = re.match(r"^\s+(tvbase_\w+)\s*=\s*(tvbase_\w+)@(\d+)\s+@(\d+)\s*$", line)
        if match:
            if match[1] != match[2]:
                raise ValueError(f"{match[1]} is exported as another function's alias")
            exports[match[1]] = (int(match[4]), int(match[3]))
    return exports
