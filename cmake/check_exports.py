#!/usr/bin/env python3
"""Checks that a built library exports exactly its interface.

PE:  check_exports.py --pe --objdump OBJDUMP --machine i386|x86-64 DLL Name@Ordinal...
     Exports must match names and ordinals exactly (undecorated), the machine
     type must match, and only system DLLs may be imported.
ELF: check_exports.py --elf LIB name...
     The defined dynamic symbols must be exactly the given names.
"""
import argparse
import re
import subprocess
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "advapi32.dll", "ws2_32.dll", "wsock32.dll",
    "oleaut32.dll", "ole32.dll", "msvcrt.dll", "ntdll.dll", "shell32.dll",
    "bcrypt.dll", "secur32.dll",
}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_pe(args):
    dump = subprocess.run([args.objdump, "-p", args.library], check=True,
                          capture_output=True, text=True).stdout
    header = subprocess.run([args.objdump, "-f", args.library], check=True,
                            capture_output=True, text=True).stdout
    want_format = {"i386": "pei-i386", "x86-64": "pei-x86-64"}[args.machine]
    if ("file format " + want_format) not in header:
        fail(f"expected {want_format}: {header.strip()}")

    base = re.search(r"Export Address Table -- Ordinal Base (\d+)", dump)
    table = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[.*\n)*)", dump)
    exports = {}
    if base and table:
        for index, name in re.findall(r"\[\s*(\d+)\]\s+(\S+)", table.group(1)):
            exports[name] = int(index) + int(base.group(1))
    expected = {}
    for symbol in args.symbols:
        name, ordinal = symbol.split("@")
        expected[name] = int(ordinal)
    if exports != expected:
        fail(f"exports {sorted(exports.items())} != expected {sorted(expected.items())}")

    imports = [d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)]
    foreign = [d for d in imports if d not in SYSTEM_DLLS]
    if foreign:
        fail(f"imports non-system DLLs: {foreign}")
    print(f"ok: {args.library}: {want_format}, exports {sorted(expected.items())}, "
          f"imports {sorted(set(imports))}")


def check_elf(args):
    out = subprocess.run(["nm", "-D", "--defined-only", args.library], check=True,
                         capture_output=True, text=True).stdout
    symbols = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols.add(parts[2].split("@")[0])
    if symbols != set(args.symbols):
        fail(f"defined dynamic symbols {sorted(symbols)} != expected {sorted(args.symbols)}")
    print(f"ok: {args.library}: exports {sorted(symbols)}")


def main():
    parser = argparse.ArgumentParser()
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--pe", action="store_true")
    kind.add_argument("--elf", action="store_true")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--machine", default="x86-64")
    parser.add_argument("library")
    parser.add_argument("symbols", nargs="+")
    args = parser.parse_args()
    if args.pe:
        check_pe(args)
    else:
        check_elf(args)


if __name__ == "__main__":
    main()
