#!/usr/bin/env python3
"""Writes translation files without the lines the translator skips: comment
lines (the first character other than a space is '#') and lines of spaces
alone or nothing. Every other line stays byte for byte, with its line end,
and so does the byte-order mark. Only UTF-8 files (with their mark, as the
tree keeps them) are stripped; any other is copied as it is.

    strip_lang.py --out DIR FILE...
"""
import argparse
import os
import sys

BOM = b"\xef\xbb\xbf"


def stripped(data):
    if not data.startswith(BOM):
        return data
    lines = data[len(BOM):].split(b"\n")
    kept = []
    for i, line in enumerate(lines):
        last = i == len(lines) - 1
        text = line[:-1] if line.endswith(b"\r") else line
        text = text.lstrip(b" ")
        if text == b"" or text.startswith(b"#"):
            continue
        kept.append(line if last else line + b"\n")
    return BOM + b"".join(kept)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for path in a.files:
        with open(path, "rb") as f:
            data = stripped(f.read())
        with open(os.path.join(a.out, os.path.basename(path)), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
