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
    move_out_of_idata(a.triplet, a.dll, a.out)
    return 0


def move_out_of_idata(triplet, dll, lib):
    """Moves the library's slots, names and descriptor tables out of the
    import-table sections into data sections of their own. The linker takes
    a member with import-table sections for an import stub and drops its code
    when only the __imp_ symbol is used, as every dllimport call does: the
    slot that should hold the address of that code is then left at zero (the
    32-bit linker does this whenever it links machine code, not intermediate
    code). The new names sort as the old ones did: per DLL and per table, the
    first member (the head), then the functions in link order, then the last
    (the terminators)."""
    tag = re.sub(r"\W", "_", os.path.splitext(os.path.basename(dll))[0].lower())
    with tempfile.TemporaryDirectory() as work:
        ar = f"{triplet}-ar"
        members = subprocess.run([ar, "t", os.path.abspath(lib)], check=True, capture_output=True,
                                 text=True).stdout.split()
        subprocess.run([ar, "x", os.path.abspath(lib)], check=True, cwd=work)
        for m in members:
            part = "a" if m.endswith("_h.o") else "c" if m.endswith("_t.o") else "b"
            renames = []
            for n in "24567":
                renames += ["--rename-section", f".idata${n}=.data$zmdl_{tag}_{n}{part}"]
            subprocess.run([f"{triplet}-objcopy"] + renames + [m], check=True, cwd=work)
        os.unlink(lib)
        subprocess.run([ar, "rcs", os.path.abspath(lib)] + members, check=True, cwd=work)


if __name__ == "__main__":
    sys.exit(main())
