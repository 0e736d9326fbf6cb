#!/usr/bin/env python3
"""Checks the stdcall argument sizes of the installation helper's exports.

check_stdcall.py --nm NM --def DEF --build first|second OBJECT...

The compiler decorates every __stdcall function as _Name@N, N being the bytes
of its arguments. Each export must carry the N of its documented parameter
list (every parameter one 32-bit slot), and the .def file must map the
undecorated export name to exactly that decorated name.
"""
import argparse
import re
import subprocess
import sys

# Parameter slots of each export, per build.
PARAMETERS = {
    "first": {
        "QVGetHostName": [],
        "ServiceRunning": ["serviceName"],
        "ServiceExists": ["serviceName"],
        "StartStopService": ["serviceName", "start", "wait"],
        "RunDosCmd": ["commandLine", "outputProc", "outputContext", "exitCode"],
    },
    "second": {
        "FreePChar": ["text"],
        "QVGetHostName": [],
        "ServiceRunning": ["serviceName"],
        "ServiceExists": ["serviceName"],
        "StartStopService": ["serviceName", "start", "wait"],
        "RunDosCmd": ["commandLine", "exitCode"],
    },
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--def", dest="deffile", required=True)
    parser.add_argument("--build", choices=PARAMETERS, required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()
    expected = {name: 4 * len(slots) for name, slots in PARAMETERS[args.build].items()}

    objects = [o for arg in args.objects for o in arg.split("|") if o]
    out = subprocess.run([args.nm, "--defined-only", *objects], check=True,
                         capture_output=True, text=True).stdout
    decorated = {}
    for name, size in re.findall(r"\sT _(\w+)@(\d+)$", out, re.M):
        decorated[name] = int(size)
    problems = []
    for name, size in expected.items():
        if decorated.get(name) != size:
            problems.append(f"{name}: compiled as @{decorated.get(name)}, parameter list gives @{size}")

    aliases = {}
    with open(args.deffile) as f:
        for line in f:
            m = re.match(r"\s*(\w+)\s*=\s*(\w+)@(\d+)\s+@\d+", line)
            if m:
                aliases[m.group(1)] = (m.group(2), int(m.group(3)))
    for name, size in expected.items():
        if aliases.get(name) != (name, size):
            problems.append(f"{name}: .def maps it to {aliases.get(name)}, expected {name}@{size}")
    if set(aliases) != set(expected):
        problems.append(f".def exports {sorted(aliases)} != {sorted(expected)}")

    if problems:
        print("FAIL: " + "; ".join(problems))
        sys.exit(1)
    print("ok: " + ", ".join(f"{n}@{s}" for n, s in sorted(expected.items())))


if __name__ == "__main__":
    main()
