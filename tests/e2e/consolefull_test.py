#!/usr/bin/env python3
"""A console that cannot be written ends the run with a report on standard
error and status 255, in every mode; what was written to the list file stays.

usage: consolefull_test.py path/to/catalist
"""
import os
import subprocess
import sys
import tempfile

REPORT = b"\nABORT:- write to standard output failed: No space left on device\n"
HEADER = b"/* HEADER: ZEB101.07; TITLE: x; */\r\n"


def main():
    binary = os.path.abspath(sys.argv[1])
    if not os.path.exists("/dev/full"):
        print("skipped: no /dev/full on this machine")
        return 0
    cases = [
        ("check only", ["-t", "a.c"]),
        ("list file", ["a.c"]),
        ("usage text", []),
        ("volume below 100", ["-n99"]),
        ("many files", ["-t", "*.c"]),
    ]
    failed = 0
    for name, args in cases:
        with tempfile.TemporaryDirectory(prefix="catalist-full-") as work:
            with open(os.path.join(work, "a.c"), "wb") as f:
                f.write(HEADER)
            for i in range(3000):  # enough console text to fill the buffer many times
                with open(os.path.join(work, "f%04d.c" % i), "wb") as f:
                    f.write(HEADER)
            with open("/dev/full", "wb") as full:
                res = subprocess.run([binary] + args, cwd=work, stdin=subprocess.DEVNULL,
                                     stdout=full, stderr=subprocess.PIPE, timeout=60)
            problems = []
            if res.returncode != 255:
                problems.append("status %d, want 255" % res.returncode)
            if res.stderr != REPORT:
                problems.append("stderr %r" % res.stderr)
            if args == ["a.c"]:
                with open(os.path.join(work, "hdrout"), "rb") as f:
                    if f.read() != b"  5 ZEB101.07 x\r\n\x1a":
                        problems.append("the list file lost its records")
            if problems:
                failed += 1
                print("FAIL %s: %s" % (name, "; ".join(problems)))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
