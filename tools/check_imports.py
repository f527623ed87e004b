#!/usr/bin/env python3
"""Fails when a Windows executable imports a function that is not on the
allowed list (DLL!function per line, '#' comments): the list holds what the
system DLLs of Windows XP SP3 export, as documented, for the DLLs we use.
Delay imports count too: objdump does not list them, so they are read from
the descriptors the symbol table names (the check runs before stripping).

With --system-only it checks instead where the program's DLLs come from: a
program run from the user's download folder imports statically only DLLs
that every Windows from XP on takes from its own folder whatever lies beside
the program (the known system DLLs), and the common controls and GDI+ only
through the side-by-side assemblies its manifest names; every other DLL is
delay-loaded, and then the delay-load hook that loads it by its full path
must be set in the image itself, before any code runs."""
import argparse
import bisect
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
            self.sections.append((va, max(vsize, rawsize), raw, rawsize))

    def offset(self, rva):
        for va, size, raw, _ in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"address {rva:#x} is in no section")

    def stored(self, rva):
        """Whether the file holds bytes for the address (not zero-filled)."""
        step = 8 if self.wide else 4
        return any(va <= rva and rva + step <= va + rawsize for va, _, _, rawsize in self.sections)

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def pointer(self, rva):
        return struct.unpack_from("<Q" if self.wide else "<I", self.data, self.offset(rva))[0]


def symbols(nm, exe):
    return subprocess.run([nm, exe], check=True, capture_output=True, text=True).stdout


def plain_name(symbol, wide, prefix=""):
    """The imported name a symbol stands for: prefix and, on the 32-bit
    target, the C prefix and a stdcall's @N taken off; None for another."""
    if not symbol.startswith(prefix):
        return None
    name = symbol[len(prefix):]
    if not wide:
        if not name.startswith("_"):
            return None
        name = re.sub(r"@\d+$", "", name[1:])
    return name


def delay_imports(nm, exe, with_faults=False):
    """(dll, function) per delay import. With with_faults, also what is
    wrong with its entry, or None: a link that drops table entries one by
    one leaves the name table and the slot table out of step (a call then
    loads another function, or none), and one that drops a stub leaves its
    slot empty (the first call jumps to zero). So each slot must be the one
    its name's callers use (its __imp_ symbol) and hold the address of the
    stub of that name, and both tables must end together."""
    out = symbols(nm, exe)
    by_address = {}
    descriptors = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        address = int(parts[0], 16)
        by_address.setdefault(address, []).append((parts[1], parts[2]))
        if parts[2].startswith("__DELAY_IMPORT_DESCRIPTOR_"):
            descriptors.append(address)
    if not descriptors:
        return
    with open(exe, "rb") as f:
        image = Image(f.read())
    step = 8 if image.wide else 4
    ordinal = 1 << (63 if image.wide else 31)

    code = sorted(a for a, syms in by_address.items() if any(kind == "T" for kind, _ in syms))

    def named(address, prefix, kinds):
        return {plain_name(sym, image.wide, prefix) for kind, sym in by_address.get(address, []) if kind in kinds}

    def stub_of(address):
        """The function whose stub holds address: the slot holds its second
        half, which loads the DLL, after the jump through the slot."""
        at = bisect.bisect_right(code, address) - 1
        return named(code[at], "", "T") if at >= 0 else set()

    for va in descriptors:
        at = image.offset(va - image.base)
        attributes, name, _, slots, names = struct.unpack_from("<5I", image.data, at)
        rebase = 0 if attributes & 1 else image.base  # addresses, not RVAs, in the old form
        dll = image.string(name - rebase).lower()
        entry, slot = names - rebase, slots - rebase
        while True:
            thunk, stub = image.pointer(entry), image.pointer(slot)
            if thunk == 0:
                if stub != 0 and with_faults:
                    yield dll, f"slot {(slot - (slots - rebase)) // step}", "the slot table runs on past the names"
                break
            if thunk & ordinal:
                found = dll, f"#{thunk & 0xFFFF}"
            else:
                found = dll, image.string((thunk - rebase) + 2)  # after the hint
            if with_faults:
                fault = None
                if stub == 0:
                    fault = "the link dropped its stub"
                elif not (thunk & ordinal):
                    if found[1] not in named(image.base + slot, "__imp_", "DI"):
                        fault = "its slot is another function's (the name and slot tables are out of step)"
                    elif found[1] not in stub_of(stub):
                        fault = "its slot holds another function's stub"
                found += (fault,)
            yield found
            entry += step
            slot += step


# Known system DLLs on every Windows from XP on (XP takes the DLLs its known
# ones import from the system folder too, which covers msvcrt and shlwapi
# there), in 32- and 64-bit processes alike. version, wininet and ws2_32 are
# not on every one of those lists.
KNOWN = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll", "msvcrt.dll", "shlwapi.dll"}
# Found through the manifest's side-by-side assembly of that name.
ASSEMBLIES = {"comctl32.dll": "Microsoft.Windows.Common-Controls", "gdiplus.dll": "Microsoft.Windows.GdiPlus"}


def static_dlls(objdump, exe):
    return sorted({m.group(1).lower() for m in re.finditer(r"DLL Name: (\S+)", headers(objdump, exe))})


def hook_set(nm, exe):
    """Whether the delay-load notification hook holds a value in the image."""
    for line in symbols(nm, exe).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2].lstrip("_") == "pfnDliNotifyHook2":
            with open(exe, "rb") as f:
                image = Image(f.read())
            rva = int(parts[0], 16) - image.base
            return image.stored(rva) and image.pointer(rva) != 0
    return False


def check_sources(objdump, nm, exe, manifest):
    text = ""
    if manifest:
        with open(manifest, encoding="utf-8") as f:
            text = f.read()
    bad = []
    for dll in static_dlls(objdump, exe):
        if dll in KNOWN:
            continue
        assembly = ASSEMBLIES.get(dll)
        if assembly and re.search(r'<dependentAssembly>\s*<assemblyIdentity[^>]*name="%s"' % re.escape(assembly), text):
            continue
        fix = f"name {assembly} in the manifest" if assembly else "delay-load it"
        bad.append(f"{dll}: imported by name, so Windows looks beside the program first ({fix})")
    delayed = list(delay_imports(nm, exe, with_faults=True))
    bad += [f"{dll}!{fn}: delay-loaded, but {fault}" for dll, fn, fault in delayed if fault]
    if delayed and not hook_set(nm, exe):
        bad.append("delay imports without the hook that loads them from the system folder "
                   "(util/dll_search.cpp not linked)")
    return report(exe, "DLLs that may come from the program's folder", bad)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--allowed", help="the XP list: check the imported functions against it")
    ap.add_argument("--system-only", action="store_true",
                    help="check instead that every DLL comes from the system")
    ap.add_argument("--manifest", help="the manifest the program carries (with --system-only)")
    ap.add_argument("--nm", help="the toolchain's nm (default: beside objdump)")
    ap.add_argument("--list", action="store_true", help="print every import")
    ap.add_argument("exe")
    a = ap.parse_args()
    nm = a.nm or re.sub(r"objdump$", "nm", a.objdump)
    if a.system_only:
        return check_sources(a.objdump, nm, a.exe, a.manifest)
    if not a.allowed:
        ap.error("--allowed or --system-only is needed")
    allowed = set()
    with open(a.allowed) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                d, fn = line.split("!")
                allowed.add((d.lower(), fn))
    bad = []
    found = set(imports(a.objdump, a.exe)) | set(delay_imports(nm, a.exe))
    for d, fn in sorted(found):
        if a.list:
            print(f"{d}!{fn}")
        if (d, fn) not in allowed:
            bad.append(f"{d}!{fn}")
    return report(a.exe, "imports that Windows XP does not export", bad)


if __name__ == "__main__":
    sys.exit(main())
