#!/usr/bin/env python3
"""Fails when an executable, as linked with its symbols, lacks one of the
required symbols (demangled names, matched whole) or exports one of the
names that must stay internal. A static link drops every object that nothing
refers to, static initialisers included; this shows what was kept."""
import argparse
import re
import subprocess
import sys

from check_imports import headers, report


def symbols(nm, exe):
    out = subprocess.run([nm, "-C", exe], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            yield parts[2]


def exports(objdump, exe):
    out = headers(objdump, exe)
    in_table = False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not m:
                in_table = False
                continue
            yield m.group(1).lstrip("_")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", required=True)
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--require", action="append", default=[], help="demangled symbol")
    ap.add_argument("--unexported", action="append", default=[], help="plain name")
    ap.add_argument("exe")
    a = ap.parse_args()
    have = set(symbols(a.nm, a.exe))
    exported = set(exports(a.objdump, a.exe))
    bad = [f"missing: {s}" for s in a.require if s not in have]
    bad += [f"exported: {s}" for s in a.unexported if s in exported]
    return report(a.exe, "symbols not as required", bad)


if __name__ == "__main__":
    sys.exit(main())
