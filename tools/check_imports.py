#!/usr/bin/env python3
"""Fails when a Windows executable imports a function that is not on the
allowed list (DLL!function per line, '#' comments): the list holds what the
system DLLs of Windows XP SP3 export, as documented, for the DLLs we use."""
import argparse
import re
import subprocess
import sys


def headers(objdump, exe):
    """What objdump -p prints of the program's headers and tables."""
    return subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout


def report(exe, what, bad):
    """Prints the findings under a heading; the exit code."""
    if not bad:
        return 0
    print(f"{exe}: {what}:", file=sys.stderr)
    for b in bad:
        print("  " + b, file=sys.stderr)
    return 1


def imports(objdump, exe):
    out = headers(objdump, exe)
    dll = None
    for line in out.splitlines():
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            continue
        m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if dll and m:
            yield dll, m.group(1)
        elif dll and line.strip() == "":
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--allowed", required=True)
    ap.add_argument("--list", action="store_true", help="print every import")
    ap.add_argument("exe")
    a = ap.parse_args()
    allowed = set()
    with open(a.allowed) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                d, fn = line.split("!")
                allowed.add((d.lower(), fn))
    bad = []
    for d, fn in sorted(set(imports(a.objdump, a.exe))):
        if a.list:
            print(f"{d}!{fn}")
        if (d, fn) not in allowed:
            bad.append(f"{d}!{fn}")
    return report(a.exe, "imports that Windows XP does not export", bad)


if __name__ == "__main__":
    sys.exit(main())
