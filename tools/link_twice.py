#!/usr/bin/env python3
"""Links a whole-linked i686 program in two passes and checks its unwind table.

Used as the link step's launcher: link_twice.py [options] -- <link command>.

The C++ runtime's archive members give each function a section of its own
(.text$NAME) and an unwind section of its own (.eh_frame$NAME) that refers to
it. The default link script keeps every unwind section, so --gc-sections keeps
every function of every member it loads, called or not (about 100 KB of string
instantiations alone). The first pass links with those unwind sections left to
the collection (their functions are then kept only when something calls them);
the second links again keeping exactly the unwind sections of the functions
the first one kept. Nothing that an unwind section refers to besides its
function is new to the second pass (the personality routine and the exception
tables are kept either way), so the second pass keeps the same functions; the
check below holds it to that.

The same script places the C runtime's start-up tables (.CRT), the TLS
template (.tls) and the delay-import tables inside .data, where each no longer
fills a file page of its own for a few bytes, and discards the runtime's
transactional-memory clones, which only the transactional-memory library (not
linked) enters.

The check, on the result (before stripping), walks the unwind table as the
unwinder does (from __EH_FRAME_BEGIN__ to the first zero terminator) and fails
the build when a function the first pass kept has no entry there, when an
entry lies outside that walk (but the start-up files' own, as always), or when
a function's frame is described only in .debug_frame (code built without
unwind tables: an exception through it ends the program)."""
import argparse
import bisect
import os
import re
import subprocess
import sys


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def default_script(compiler):
    """The linker's own default script for executables of the target."""
    ld = run([compiler, "-print-prog-name=ld"]).strip()
    out = run([ld, "-m", "i386pe", "--verbose"])
    parts = out.split("=" * 50 + "\n")
    if len(parts) < 3:
        sys.exit("link_twice.py: the linker printed no default script")
    return parts[1]


def block(script, name):
    """The span of the output section statement `name BLOCK(...) : { ... }`."""
    m = re.search(r"^\s*" + re.escape(name) + r"\s+BLOCK\(__section_alignment__\)\s*:\s*\{", script, re.M)
    if not m:
        sys.exit(f"link_twice.py: no {name} statement in the default script")
    end = script.index("\n  }\n", m.end()) + len("\n  }\n")
    return m.start(), m.end(), end


def replace_once(script, old, new):
    if script.count(old) != 1:
        sys.exit(f"link_twice.py: {old!r} is not in the default script once")
    return script.replace(old, new)


def make_script(base, keep):
    """The link script: base with the unwind sections of `keep` only (None:
    the first pass, leaving the per-function ones to the collection)."""
    if keep is None:
        unwind = "KEEP(*(.eh_frame))\n    *(.eh_frame$*)"
    else:
        # One statement, so the sections stay in the order of their files and
        # the terminator (crtend.o's, the last file) stays last.
        names = "".join(f"\n          .eh_frame${n}" for n in sorted(keep))
        unwind = f"KEEP(*(.eh_frame{names}))"
    script = replace_once(base, "KEEP(*(.eh_frame*))", unwind)
    # .CRT and .tls go inside .data. The TLS template comes first, at the
    # section's start as the TLS model needs (section-relative offsets).
    start, body, end = block(script, ".tls")
    tls = script[body:end - len("  }\n")]
    script = script[:start] + script[end:]
    start, body, end = block(script, ".CRT")
    crt = script[body:end - len("  }\n")]
    script = script[:start] + script[end:]
    # mingw's TLS support brackets its dynamic initialisers with .CRT$XDA and
    # .CRT$XDZ, which the default script leaves to the orphan placement.
    crt = replace_once(crt, "    ___crt_xl_start__ = . ;",
                       "    KEEP (*(SORT(.CRT$XD*)))\n    ___crt_xl_start__ = . ;")
    # The delay-import tables, kept whole (see cmake/delay_tables.ld).
    script = replace_once(script, "    __data_start__ = . ;\n",
                          tls + "    __data_start__ = . ;\n" + crt +
                          "    KEEP (*(SORT(.data$zmdl_*)))\n")
    # The runtime's transactional-memory clones (_ZGTt...) and their helpers
    # (_txnal_...): only the transactional-memory library enters them. Ahead
    # of .text, whose statement would take them first; a kept section that
    # still named one would fail the link.
    script = replace_once(script, "  . = SIZEOF_HEADERS;\n",
                          "  /DISCARD/ :\n  {\n"
                          "    *(.text$_ZGTt* .text.unlikely._ZGTt* .eh_frame$_ZGTt*)\n"
                          "    *(.text$_Z*_txnal_* .text.unlikely._Z*_txnal_* .eh_frame$_Z*_txnal_*)\n"
                          "  }\n  . = SIZEOF_HEADERS;\n")
    return script


MAP_SECTION = re.compile(r"^ (\.text(?:\$|\.unlikely\.)(\S+))(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*))?$")
MAP_PLACE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def kept_functions(map_file):
    """The per-function code sections the link kept: {name: [(address, size)]}."""
    kept = {}
    with open(map_file) as f:
        lines = f.read().split("\nLinker script and memory map\n", 1)[-1].splitlines()
    i = 0
    while i < len(lines):
        m = MAP_SECTION.match(lines[i])
        if m:
            name, addr, size = m.group(2), m.group(3), m.group(4)
            if addr is None and i + 1 < len(lines):
                p = MAP_PLACE.match(lines[i + 1])
                if p:
                    addr, size = p.group(1), p.group(2)
                    i += 1
            if addr is not None and int(size, 16) > 0:
                kept.setdefault(name, []).append((int(addr, 16), int(size, 16)))
        i += 1
    return kept


class Parts:
    """Which .eh_frame input sections, by address, came from the start-up files
    (crt2.o, crtbegin.o, crtend.o: named files, not archive members)."""

    def __init__(self, spans):
        self.spans = sorted(spans)
        self.starts = [lo for lo, _, _ in self.spans]

    def get(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        return i >= 0 and address < self.spans[i][1] and self.spans[i][2]


def startup_parts(map_file):
    with open(map_file) as f:
        text = f.read().split("\nLinker script and memory map\n", 1)[-1]
    spans = []
    for m in re.finditer(r"^ \.eh_frame\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)$", text, re.M):
        lo, size, name = int(m.group(1), 16), int(m.group(2), 16), m.group(3)
        spans.append((lo, lo + size, "(" not in name and re.match(r"crt\w*\.o$", os.path.basename(name)) is not None))
    return Parts(spans)


def unwound_names(gc_log):
    """The per-function unwind sections the first pass let go (it read them)."""
    return set(re.findall(r"removing unused section '\.eh_frame\$(\S+)'", gc_log))


def frames(objdump, exe):
    """FDE ranges per section, and the offsets of the zero terminators."""
    out = run([objdump, "--dwarf=frames", exe])
    fdes = {".eh_frame": [], ".debug_frame": []}
    zeros = []
    section = None
    for line in out.splitlines():
        m = re.match(r"Contents of the (\S+) section:", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"([0-9a-f]+) [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)", line)
        if m and section in fdes:
            fdes[section].append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)))
            continue
        m = re.match(r"([0-9a-f]+) ZERO terminator", line)
        if m and section == ".eh_frame":
            zeros.append(int(m.group(1), 16))
    return fdes, zeros


def symbol_table(nm, exe):
    """Address-sorted (address, name) of the program's symbols."""
    syms = []
    for line in run([nm, exe]).splitlines():
        f = line.split()
        if len(f) == 3 and not f[2].startswith("."):
            syms.append((int(f[0], 16), f[2]))
    return sorted(syms)


def section_vma(objdump, exe, name):
    for line in run([objdump, "-h", exe]).splitlines():
        f = line.split()
        if len(f) >= 4 and f[1] == name:
            return int(f[3], 16)
    return None


class Covered:
    """Whether an address lies in one of the ranges."""

    def __init__(self, ranges):
        ranges = sorted((lo, hi) for lo, hi in ranges if hi > lo)
        self.starts = [lo for lo, _ in ranges]
        self.reach = []
        for _, hi in ranges:
            self.reach.append(max(hi, self.reach[-1] if self.reach else 0))

    def __contains__(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        return i >= 0 and address < self.reach[i]


def check(objdump, nm, exe, reached, kept, startup):
    """The findings on the linked program; reached: the functions with unwind
    sections that the first pass kept; kept: where the result holds them;
    startup: whether an address of .eh_frame is in a start-up file's part."""
    fdes, zeros = frames(objdump, exe)
    syms = symbol_table(nm, exe)
    by_name = {n: a for a, n in syms}
    base = section_vma(objdump, exe, ".eh_frame")
    begin = by_name.get("___EH_FRAME_BEGIN__")
    bad = []
    if base is None or begin is None:
        return [".eh_frame or __EH_FRAME_BEGIN__ is missing: the program registers no unwind table"]
    first = begin - base
    end = min((z for z in zeros if z >= first), default=None)
    if end is None:
        bad.append("the unwind table has no zero terminator after __EH_FRAME_BEGIN__")
        end = 1 << 62
    seen = [(lo, hi) for off, lo, hi in fdes[".eh_frame"] if first <= off < end]
    lost = [(off, lo) for off, lo, hi in fdes[".eh_frame"] if not first <= off < end]
    addresses = [a for a, _ in syms]

    def name_at(address):
        i = bisect.bisect_right(addresses, address) - 1
        return syms[i][1] if i >= 0 else f"{address:#x}"

    # The start-up files' own entries lie outside the walk as they always
    # have (crt2.o's before crtbegin.o's start, crtend.o's constructor after
    # its terminator): that code runs outside any exception.
    for off, lo in lost:
        if not startup.get(base + off):
            bad.append(f"{name_at(lo)} ({lo:#x}): its unwind entry (.eh_frame+{off:#x}) lies outside "
                       "what the unwinder walks")
    covered = Covered(seen)

    for name in sorted(reached):
        for address, _ in kept.get(name, []):
            if address not in covered:
                bad.append(f"{name} ({address:#x}) has no unwind entry")
    for _, lo, hi in fdes[".debug_frame"]:
        if hi > lo and lo not in covered:
            bad.append(f"{name_at(lo)} ({lo:#x}) has unwind information only in .debug_frame")
    return bad


def output_of(cmd):
    for i, arg in enumerate(cmd):
        if arg == "-o" and i + 1 < len(cmd):
            return cmd[i + 1]
        if arg.startswith("-o") and len(arg) > 2:
            return arg[2:]
    sys.exit("link_twice.py: the link command names no output (-o)")


def link(cmd, script, map_file, log):
    full = cmd + [f"-Wl,-T,{script}", f"-Wl,-Map={map_file}", "-Wl,--print-gc-sections"]
    p = subprocess.run(full, capture_output=True, text=True)
    removed = [line for line in p.stderr.splitlines() if "removing unused section" in line]
    rest = "\n".join(line for line in p.stderr.splitlines() if "removing unused section" not in line)
    with open(log, "w") as f:
        f.write("\n".join(removed))
    if rest:
        print(rest, file=sys.stderr)
    if p.stdout:
        print(p.stdout, end="")
    if p.returncode:
        sys.exit(p.returncode)
    return "\n".join(removed)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--nm", required=True)
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.cmd[1:] if a.cmd[:1] == ["--"] else a.cmd
    if not cmd:
        ap.error("no link command")
    exe = output_of(cmd)
    work = exe + ".link"
    os.makedirs(work, exist_ok=True)
    base = default_script(cmd[0])
    first = os.path.join(work, "first.ld")
    with open(first, "w") as f:
        f.write(make_script(base, None))
    log = link(cmd, first, os.path.join(work, "first.map"), os.path.join(work, "first.gc"))
    called = kept_functions(os.path.join(work, "first.map"))
    reached = set(called) & unwound_names(log)
    with open(os.path.join(work, "reached.txt"), "w") as f:
        f.write("\n".join(sorted(reached)) + "\n")
    second = os.path.join(work, "second.ld")
    with open(second, "w") as f:
        f.write(make_script(base, reached))
    map2 = os.path.join(work, "second.map")
    link(cmd, second, map2, os.path.join(work, "second.gc"))
    kept = kept_functions(map2)
    grown = sorted(n for n in set(kept) - set(called) if n in unwound_names(log))
    if grown:
        print(f"{exe}: the second pass kept functions the first did not: " + ", ".join(grown[:10]),
              file=sys.stderr)
        os.remove(exe)
        sys.exit(1)
    bad = check(a.objdump, a.nm, exe, reached, kept, startup_parts(map2))
    if bad:
        print(f"{exe}: its unwind table is incomplete (an exception through these ends the program):",
              file=sys.stderr)
        for b in bad[:40]:
            print("  " + b, file=sys.stderr)
        if len(bad) > 40:
            print(f"  ... and {len(bad) - 40} more", file=sys.stderr)
        os.remove(exe)
        sys.exit(1)


if __name__ == "__main__":
    main()
