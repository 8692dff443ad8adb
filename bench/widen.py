#!/usr/bin/env python3
"""Writes a list file of COPIES copies of a list file, the disks of copy k
moved up by 1000*k, so that every copy's catalog numbers are new."""
import re, sys
src, copies, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(src, "rb").read().rstrip(b"\x1a")
pat = re.compile(rb"^(.{3}) +ZEB(-?\d+)\.(\d+) ", re.M)
with open(out, "wb") as f:
    for k in range(copies):
        def shift(m):
            n = b"ZEB%03d.%s" % (int(m.group(2)) + 1000 * k, m.group(3))
            return m.group(1) + b" " + n.rjust(9) + b" "
        f.write(pat.sub(shift, data))
    f.write(b"\x1a")
