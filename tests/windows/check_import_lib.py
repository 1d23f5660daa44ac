#!/usr/bin/env python3
"""TORVEL.lib, the import library for Microsoft's linker, names every export
of the module definition, each with its ordinal as the hint, for TORVEL.DLL
and the right machine, and nothing else.

    check_import_lib.py TORVEL.lib TORVEL.def x86|x64

The archive is read member by member; each export is one short import
member (Microsoft's PE format, "Import Library Format")."""
import re
import struct
import sys

MACHINES = {"x86": 0x14C, "x64": 0x8664}
# Name types: how the loader finds the name from the symbol.
NAME, NAME_UNDECORATE = 1, 3


def exports(def_path):
    names, in_exports = {}, False
    for line in open(def_path):
        line = line.split(";")[0].strip()
        if line == "EXPORTS":
            in_exports = True
        elif in_exports and (m := re.match(r"([A-Za-z_]\w*)\s+@(\d+)", line)):
            names[m.group(1)] = int(m.group(2))
    return names


def import_members(lib_path):
    data = open(lib_path, "rb").read()
    if not data.startswith(b"!<arch>\n"):
        sys.exit(f"{lib_path}: not an archive")
    at = 8
    while at + 60 <= len(data):
        size = int(data[at + 48:at + 58].decode().strip())
        body = data[at + 60:at + 60 + size]
        at += 60 + size + (size & 1)
        if body[:4] != b"\0\0\xff\xff":
            continue
        _, _, _, machine, _, _, hint, kind = struct.unpack_from("<HHHHIIHH", body)
        symbol, dll = body[20:].split(b"\0")[:2]
        yield machine, hint, (kind >> 2) & 7, symbol.decode(), dll.decode()


def main():
    lib, def_path, arch = sys.argv[1:4]
    expected = exports(def_path)
    found, failures = {}, []
    for machine, hint, name_type, symbol, dll in import_members(lib):
        if arch == "x86":
            # __stdcall: _NAME@bytes, imported as NAME.
            name = re.sub(r"@\d+$", "", symbol[1:] if symbol.startswith("_") else symbol)
            want_type = NAME_UNDECORATE
        else:
            name, want_type = symbol, NAME
        found[name] = hint
        if machine != MACHINES[arch]:
            failures.append(f"{symbol}: machine {machine:#x}")
        if dll != "TORVEL.DLL":
            failures.append(f"{symbol}: module {dll}")
        if name_type != want_type:
            failures.append(f"{symbol}: name type {name_type}, not {want_type}")
    for name, ordinal in expected.items():
        if name not in found:
            failures.append(f"{name} @{ordinal}: missing")
        elif found[name] != ordinal:
            failures.append(f"{name}: ordinal hint {found[name]}, not {ordinal}")
    failures += [f"{name}: not in the module definition" for name in found if name not in expected]
    for name, ordinal in sorted(expected.items(), key=lambda e: e[1]):
        print(f"{ordinal:3} {name}")
    if failures:
        sys.exit("\n".join(failures))


main()
