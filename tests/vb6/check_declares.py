#!/usr/bin/python3
"""Checks the Declare statements of the Visual Basic module against the library.

Against src/exports.def: one Declare for each of the 21 exports, in tvbase.dll,
by its exported name (Alias), with the ordinal that the comment above it gives,
and with as many argument bytes as the __stdcall name says (each parameter
takes 4 bytes on the stack, an Integer passed ByVal too). Against the header:
each parameter passed the way its C type needs (ByVal String for a text, ByVal
Integer or Long for a 16- or 32-bit number, ByRef for a pointer to a number or a
record of that name), and a Long result.

    check_declares.py MODULE.bas exports.def tvbase.h
    check_declares.py --self-test MODULE.bas exports.def tvbase.h
"""

import re
import sys

import vbparse

STACK_BYTES = {"double": 8, "currency": 8, "date": 8}

# The result-code pointers that docs/api.md says may be null: declared ByRef As
# Any, so that a caller can pass a Long variable or ByVal 0& (null). Every
# other pointer must keep its typed form.
OPTIONAL_POINTERS = {("tvbase_DestroyConnect", 3), ("tvbase_GetWebServerInfo", 4),
                     ("tvbase_GetVBClientEdition", 2)}


def expected_form(c_type, records):
    """(passing, Visual Basic type) for a C parameter type."""
    plain = c_type.replace("const ", "").strip()
    if plain == "char*":
        return ("byval", "string")
    if plain == "int16_t":
        return ("byval", "integer")
    if plain in ("int32_t", "uint32_t", "tvbase_socket"):
        return ("byval", "long")
    if plain == "int16_t*":
        return ("byref", "integer")
    if plain in ("int32_t*", "uint32_t*", "tvbase_socket*"):
        return ("byref", "long")
    if plain.endswith("*") and plain[:-1] in records:
        return ("byref", plain[:-1].lower())
    raise ValueError(f"no Visual Basic form known for the C type '{c_type}'")


def check(bas_text, def_text, header_text):
    declares = vbparse.parse_declares(bas_text)
    exports = vbparse.parse_def(def_text)
    prototypes = vbparse.parse_header_prototypes(header_text)
    records = vbparse.parse_header_layouts(header_text)
    faults = []
    seen = {}
    for d in declares:
        where = f"line {d['line']}: {d['name']}"
        alias = d["alias"] or d["name"]
        if alias in seen:
            faults.append(f"{where}: {alias} declared twice")
        seen[alias] = d
        if d["lib"].lower() != "tvbase.dll":
            faults.append(f"{where}: Lib \"{d['lib']}\", not \"tvbase.dll\"")
        if d["alias"] is None:
            faults.append(f"{where}: no Alias")
        if d["name"] != alias:
            faults.append(f"{where}: declared as {d['name']} for the export {alias}")
        if d["kind"] != "function" or (d["returns"] or "").lower() != "long":
            faults.append(f"{where}: must be a Function ... As Long")
        if alias not in exports:
            faults.append(f"{where}: {alias} is not exported")
            continue
        ordinal, stack = exports[alias]
        if d["ordinal"] != ordinal:
            faults.append(f"{where}: the comment gives ordinal {d['ordinal']}, "
                          f"the .def {ordinal}")
        bytes_ = sum(4 if passing == "byref" else STACK_BYTES.get(t.lower(), 4)
                     for passing, _, t in d["params"])
        if bytes_ != stack:
            faults.append(f"{where}: {bytes_} argument bytes, the .def says @{stack}")
        c_types = prototypes.get(alias)
        if c_types is None:
            faults.append(f"{where}: not declared in the header")
            continue
        if len(c_types) != len(d["params"]):
            faults.append(f"{where}: {len(d['params'])} parameters, the header has {len(c_types)}")
            continue
        for position, ((passing, param, vb_type), c_type) in enumerate(zip(d["params"], c_types), 1):
            want = expected_form(c_type, records)
            if (alias, position) in OPTIONAL_POINTERS:
                want = ("byref", "any")
            if (passing, vb_type.lower()) != want:
                faults.append(f"{where}: parameter {position} ({param}) is "
                              f"{passing} {vb_type}, the header's {c_type} needs "
                              f"{want[0]} {want[1]}")
    for name in sorted(set(exports) - set(seen)):
        faults.append(f"{name} (ordinal {exports[name][0]}): no Declare")
    return faults


# Each case: a change to the real module and a piece of text a fault must contain.
MUTATIONS = [
    (r"ByVal level As Integer", "ByRef level As Integer", "needs byval integer"),
    (r"ByRef count As Integer", "ByVal count As Integer", "needs byref integer"),
    (r"ByVal maxCount As Integer", "ByVal maxCount As Long", "needs byval integer"),
    (r"ByRef info As WebServerInfo", "ByRef info As HostConnectInfo", "needs byref webserverinfo"),
    (r"ByVal host As String, ", "", "8 argument bytes, the .def says @12"),
    (r"ByVal text As String\) As Long", "ByVal text As Double) As Long", "argument bytes"),
    (r"' ordinal 8\n", "' ordinal 9\n", "the comment gives ordinal 9, the .def 8"),
    (r'Alias "tvbase_isValidAddress"', 'Alias "tvbase_IsValidAddress"', "is not exported"),
    (r'Lib "tvbase.dll" Alias "tvbase_LogoutServer"', 'Lib "tvbase32.dll" Alias "tvbase_LogoutServer"',
     'not "tvbase.dll"'),
    (r"(?s)' ordinal 9\n.*?As Long\n", "", "tvbase_GetVBClientEdition (ordinal 9): no Declare"),
    # Visual Basic passes by reference when neither is written.
    (r"ByVal socket As Long, ByVal unused", "socket As Long, ByVal unused", "needs byval long"),
    # An optional pointer keeps the form that lets a caller pass null, and only it.
    (r"ByRef resultCode As Any\)", "ByRef resultCode As Long)", "needs byref any"),
    (r"ByRef edition As Integer, ByRef errorCode As Any", "ByRef edition As Integer, "
     "ByRef errorCode As Long", "needs byref any"),
    (r"ByRef errorCode As Long, ByRef record As EnvironmentRecord",
     "ByRef errorCode As Any, ByRef record As EnvironmentRecord", "needs byref long"),
]


def self_test(bas_text, def_text, header_text):
    failed = 0
    if check(bas_text, def_text, header_text):
        print("self-test: the module itself does not pass")
        return False
    for pattern, replacement, expected in MUTATIONS:
        mutated, n = re.subn(pattern, replacement, bas_text, count=1)
        if n != 1:
            failed += 1
            print(f"self-test: the pattern {pattern!r} is not in the module")
            continue
        try:
            faults = check(mutated, def_text, header_text)
        except ValueError as error:
            faults = [f"error: {error}"]
        if not any(expected in fault for fault in faults):
            failed += 1
            print(f"self-test failed: {pattern!r} -> {replacement!r}: expected {expected!r}, "
                  f"got {faults}")
    print(f"declare self-test: {len(MUTATIONS) - failed} of {len(MUTATIONS)} changes caught")
    return failed == 0


def main(argv):
    args = argv[1:]
    testing = args[:1] == ["--self-test"]
    if testing:
        args = args[1:]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    texts = []
    for path, encoding in zip(args, ("latin-1", "utf-8", "utf-8")):
        with open(path, encoding=encoding) as f:
            texts.append(f.read())
    if testing:
        return 0 if self_test(*texts) else 1
    faults = check(*texts)
    for fault in faults:
        print(f"{args[0]}: {fault}")
    if faults:
        return 1
    print(f"{len(vbparse.parse_declares(texts[0]))} Declares match the exports and the header")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
