#!/usr/bin/env python3
"""Cuts a BGZF file at block edges into N parts of about equal packed bytes,
its end-of-file block left out: a line 'OFFSET LENGTH' each, in bytes. Each
part is a run of whole gzip members, which any gzip reader inflates alone.

Usage: parts.py N FILE"""
import os
import struct
import sys


def blocks(path):
    """The offset of every block but the last, empty one."""
    at, size = [], os.path.getsize(path)
    with open(path, "rb") as f:
        pos = 0
        while pos < size:
            head = f.read(12)
            xlen = struct.unpack_from("<H", head, 10)[0]
            extra = f.read(xlen)
            bsize = next(struct.unpack_from("<H", extra, i + 4)[0] + 1 for i in range(0, xlen - 3)
                         if extra[i:i + 2] == b"BC" and extra[i + 2:i + 4] == b"\x02\x00")
            at.append(pos)
            pos += bsize
            f.seek(pos)
    return at[:-1], size - 28


def main():
    n, path = int(sys.argv[1]), sys.argv[2]
    at, end = blocks(path)
    cuts = [0]
    for k in range(1, n):
        want = end * k // n
        cut = min(at, key=lambda a: abs(a - want))
        if cut > cuts[-1]:
            cuts.append(cut)
    cuts.append(end)
    for a, b in zip(cuts, cuts[1:]):
        print(a, b - a)


if __name__ == "__main__":
    main()
