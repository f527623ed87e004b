#!/usr/bin/env python3
"""Fails when a Windows executable imports a function that is not on the
allowed list (DLL!function per line, '#' comments): the list holds what the
system DLLs of Windows XP SP3 export, as documented, for the DLLs we use.
Delay imports count too: objdump does not list them, so they are read from
the descriptors the symbol table names (the check runs before stripping)."""
import argparse
import re
import struct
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


class Image:
    """Reads a PE file's bytes by relative virtual address."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        magic = struct.unpack_from("<H", data, pe + 24)[0]
        self.wide = magic == 0x20B
        self.base = struct.unpack_from("<Q" if self.wide else "<I", data, pe + 24 + (24 if self.wide else 28))[0]
        self.sections = []
        table = pe + 24 + optional_size
        for i in range(sections):
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"address {rva:#x} is in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def pointer(self, rva):
        return struct.unpack_from("<Q" if self.wide else "<I", self.data, self.offset(rva))[0]


def delay_imports(nm, exe):
    out = subprocess.run([nm, exe], check=True, capture_output=True, text=True).stdout
    descriptors = [int(line.split()[0], 16) for line in out.splitlines()
                   if re.search(r"\s__DELAY_IMPORT_DESCRIPTOR_", line)]
    if not descriptors:
        return
    with open(exe, "rb") as f:
        image = Image(f.read())
    step = 8 if image.wide else 4
    ordinal = 1 << (63 if image.wide else 31)
    for va in descriptors:
        at = image.offset(va - image.base)
        attributes, name, _, _, names = struct.unpack_from("<5I", image.data, at)
        rebase = 0 if attributes & 1 else image.base  # addresses, not RVAs, in the old form
        dll = image.string(name - rebase).lower()
        entry = names - rebase
        while True:
            thunk = image.pointer(entry)
            if thunk == 0:
                break
            if thunk & ordinal:
                yield dll, f"#{thunk & 0xFFFF}"
            else:
                yield dll, image.string((thunk - rebase) + 2)  # after the hint
            entry += step


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--allowed", required=True)
    ap.add_argument("--nm", help="the toolchain's nm (default: beside objdump)")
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
    nm = a.nm or re.sub(r"objdump$", "nm", a.objdump)
    found = set(imports(a.objdump, a.exe)) | set(delay_imports(nm, a.exe))
    for d, fn in sorted(found):
        if a.list:
            print(f"{d}!{fn}")
        if (d, fn) not in allowed:
            bad.append(f"{d}!{fn}")
    return report(a.exe, "imports that Windows XP does not export", bad)


if __name__ == "__main__":
    sys.exit(main())
