#!/usr/bin/python3
"""Checks the Types of the Visual Basic module against the public header.

Each Type is laid out by Visual Basic's alignment rules (vbparse.layout) and
must give the header's size, put every field whose offset the header checks at
that offset, and need no padding at all: the header's records are packed, so a
gap Visual Basic would insert is a field shifted somewhere.

    check_layout.py MODULE.bas tvbase.h
    check_layout.py --self-test
"""

import sys

import vbparse


def check(bas_text, header_text):
    """A list of faults; empty when the module matches the header."""
    types = vbparse.parse_types(bas_text)
    records = vbparse.parse_header_layouts(header_text)
    faults = []
    by_lower = {t.lower(): t for t in types}
    for record in sorted(records):
        if record.lower() not in by_lower:
            faults.append(f"{record}: no Type in the module")
    for name in sorted(types):
        record = next((r for r in records if r.lower() == name.lower()), None)
        if record is None:
            faults.append(f"{name}: no such record in the header")
            continue
        size, align, placed, padding = vbparse.layout(types, name)
        header_size, header_offsets = records[record]
        if size != header_size:
            faults.append(f"{name}: {size} bytes in Visual Basic, {header_size} in the header")
        for offset, length in padding:
            faults.append(f"{name}: Visual Basic pads {length} byte(s) at offset {offset}")
        members = {m.lower(): (m, o) for m, o, _ in placed}
        for field, offset in sorted(header_offsets.items(), key=lambda item: item[1]):
            if field.lower() not in members:
                faults.append(f"{name}.{field}: missing (the header has it at offset {offset})")
            elif members[field.lower()][1] != offset:
                faults.append(f"{name}.{field}: at offset {members[field.lower()][1]} in "
                              f"Visual Basic, {offset} in the header")
    return faults


HEADER = """
TVBASE_CHECK_SIZE(Odd, 5);
TVBASE_CHECK_OFFSET(Odd, tag, 0);
TVBASE_CHECK_OFFSET(Odd, number, 1);
"""

# Each case: a module, and a piece of text one of the faults must contain (None:
# no fault at all).
SELF_TEST = [
    # A Long after a Byte moves to offset 4 and the Type grows to 8.
    ("Type Odd\n tag As Byte\n number As Long\nEnd Type\n", "at offset 4 in Visual Basic, 1"),
    ("Type Odd\n tag As Byte\n number As Long\nEnd Type\n", "8 bytes in Visual Basic, 5"),
    # Declared as bytes it stays where the header has it.
    ("Type Odd\n tag As Byte\n number(0 To 3) As Byte\nEnd Type\n", None),
    # Array bounds: (3) is 0 To 3, four elements.
    ("Type Odd\n tag As Byte\n number(3) As Byte\nEnd Type\n", None),
    ("Type Odd\n tag As Byte\n number(1 To 3) As Byte\nEnd Type\n", "4 bytes in Visual Basic, 5"),
    # An Integer after a Byte is padded to offset 2.
    ("Type Odd\n tag As Byte\n number As Integer\n rest As Integer\nEnd Type\n",
     "pads 1 byte(s) at offset 1"),
    # A fixed String is its ANSI bytes, aligned to 1; a trailing Integer pads the Type.
    ("Type Odd\n tag As String * 1\n number As String * 4\nEnd Type\n", None),
    ("Type Odd\n tag As Byte\n number(0 To 1) As Integer\nEnd Type\n", "pads"),
    # A nested Type carries its own alignment (Long: 4).
    ("Type Inner\n v As Long\nEnd Type\nType Odd\n tag As Byte\n number As Inner\nEnd Type\n",
     "at offset 4 in Visual Basic, 1"),
    # A Double aligns to 4, not 8.
    ("Type Odd\n tag As Long\n number As Double\nEnd Type\n", "12 bytes in Visual Basic, 5"),
    ("Type Odd\n tag As Byte\nEnd Type\n", "Odd.number: missing"),
    ("Type Odd\n tag As Byte\n number(0 To 3) As Byte\nEnd Type\nType Extra\n x As Byte\nEnd Type\n",
     "Extra: no such record"),
    ("", "Odd: no Type in the module"),
    # Line continuations and comments.
    ("Type Odd ' a record\n tag As _\n   Byte\n number(0 To 3) As Byte ' bytes\nEnd Type\n", None),
]


def self_test():
    failed = 0
    for module, expected in SELF_TEST:
        try:
            faults = check(module, HEADER)
        except ValueError as error:
            faults = [f"error: {error}"]
        if expected is None:
            ok = not faults
        else:
            ok = any(expected in fault for fault in faults)
        if not ok:
            failed += 1
            print(f"self-test failed: expected {expected!r}, got {faults} for:\n{module}")
    # A variable-length String is a pointer and has no place in a caller record.
    try:
        vbparse.layout(vbparse.parse_types("Type A\n s As String\nEnd Type\n"), "A")
        failed += 1
        print("self-test failed: a variable-length String was laid out")
    except ValueError:
        pass
    print(f"layout self-test: {len(SELF_TEST) + 1 - failed} of {len(SELF_TEST) + 1} cases hold")
    return failed == 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="latin-1") as bas, open(argv[2], encoding="utf-8") as header:
        bas_text, header_text = bas.read(), header.read()
    faults = check(bas_text, header_text)
    for fault in faults:
        print(f"{argv[1]}: {fault}")
    if faults:
        return 1
    types = vbparse.parse_types(bas_text)
    for name in sorted(types):
        print(f"{name}: {vbparse.layout(types, name)[0]} bytes, as in the header")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
