#!/usr/bin/env python3
"""Makes a delay-import library for one system DLL from the toolchain's own
import library: every function that library imports, loaded at its first
call instead of at the program's start. Data exports cannot be delay-loaded
and are left out."""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def functions(nm, implib):
    out = subprocess.run([nm, "-g", "--defined-only", implib], check=True,
                         capture_output=True, text=True).stdout
    imports, code = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        kind, sym = parts[1], parts[2]
        if kind == "I" and sym.startswith("__imp_"):
            imports.add(sym[len("__imp_"):])
        elif kind == "T":
            code.add(sym)
    return sorted(imports & code)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--triplet", required=True)
    ap.add_argument("--dll", required=True, help="e.g. crypt32.dll")
    ap.add_argument("--from", dest="implib", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    i686 = a.triplet.startswith("i686")
    names = functions(f"{a.triplet}-nm", a.implib)
    if i686:
        # Symbols carry the C prefix there; the @N of stdcall functions stays
        # in the definition and dlltool -k drops it from the imported name.
        names = [n[1:] for n in names if n.startswith("_")]
    names = [n for n in names if re.fullmatch(r"[A-Za-z_][\w@?$]*", n)]
    if not names:
        print(f"{a.implib}: no functions found", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(a.out), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", suffix=".def", delete=False) as d:
        d.write(f"LIBRARY {a.dll}\nEXPORTS\n")
        d.writelines(f"  {n}\n" for n in names)
    try:
        cmd = [f"{a.triplet}-dlltool", "--input-def", d.name, "--dllname", a.dll,
               "--output-delaylib", a.out]
        if i686:
            cmd.insert(1, "-k")
        subprocess.run(cmd, check=True)
    finally:
        os.unlink(d.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
