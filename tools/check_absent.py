#!/usr/bin/env python3
"""Fails when a Windows executable carries what it must not: a symbol of its
symbol table (objdump -t; a stripped file has none) matching one of the
patterns, or one of the texts in a section the program loads, as ANSI or as
UTF-16LE bytes (debug information is not searched: its bytes can spell a
short text by chance). With --present it fails when any of them is missing instead, so that a
build that must carry them shows the patterns still find something. With
--demangle the patterns match the symbols' demangled names; --why adds a
line to the message that says what the finding means."""
import argparse
import re
import subprocess
import sys


def symbols(objdump, exe, demangle=False):
    out = subprocess.run([objdump, "-t"] + (["-C"] if demangle else []) + [exe], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        # "[ 12](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 0) 0x00001234 name"
        m = re.match(r"\[\s*\d+\]\(sec.*?\s0x[0-9a-f]+ (.+)$", line)
        if m:
            yield m.group(1)


def loaded_bytes(objdump, exe, data):
    out = subprocess.run([objdump, "-h", exe], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    parts = []
    for head, flags in zip(lines, lines[1:]):
        # "  0 .text  001936d8  <vma>  <lma>  00000600  2**4", then its flags
        m = re.match(r"\s*\d+\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s", head)
        if m and "LOAD" in flags and "CONTENTS" in flags:
            size, offset = int(m.group(1), 16), int(m.group(2), 16)
            parts.append(data[offset:offset + size])
    return b"\0".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--symbol", action="append", default=[], help="regular expression")
    ap.add_argument("--text", action="append", default=[])
    ap.add_argument("--present", action="store_true")
    ap.add_argument("--demangle", action="store_true", help="match the symbols' demangled names")
    ap.add_argument("--why", help="what a finding means, for the message")
    ap.add_argument("exe", nargs="+")
    a = ap.parse_args()
    status = 0
    for exe in a.exe:
        names = list(symbols(a.objdump, exe, a.demangle))
        with open(exe, "rb") as f:
            data = loaded_bytes(a.objdump, exe, f.read())
        found, missing = [], []
        for pattern in a.symbol:
            hits = list(dict.fromkeys(n for n in names if re.search(pattern, n)))
            (found if hits else missing).append(f"symbol /{pattern}/: {len(hits)} names, " + "; ".join(hits[:5]))
        for text in a.text:
            hit = text.encode("ascii") in data or text.encode("utf-16-le") in data
            (found if hit else missing).append(f"text {text!r}")
        bad = missing if a.present else found
        if bad:
            status = 1
            what = "lacks what it must carry" if a.present else "carries what it must not"
            print(f"{exe}: {what}:", file=sys.stderr)
            for b in bad:
                print("  " + b, file=sys.stderr)
            if a.why:
                print(a.why, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
