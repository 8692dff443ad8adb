#!/usr/bin/env python3
"""A console that cannot be written ends the run with a report on standard
error and status 255, in every mode; what was written to the list file stays.
A console pipe closed early ends the run on SIGPIPE, or with the report when
SIGPIPE is ignored; every file is whole either way.

usage: consolefull_test.py path/to/catalist
"""
import os
import signal
import subprocess
import sys
import tempfile

REPORT = b"\nABORT:- write to standard output failed: No space left on device\n"
HEADER = b"/* HEADER: ZEB101.07; TITLE: x; */\r\n"


def closedpipe(binary):
    """A console pipe whose reader is gone: the run ends on SIGPIPE, or, with
    SIGPIPE ignored, with the report and 255; in numbering mode every file is
    whole either way. The number of cases that failed."""
    failed = 0
    for mode in ("-t", "-n150"):
        for ignored in (False, True):
            name = "closed pipe, %s, SIGPIPE %s" % (mode, "ignored" if ignored else "default")
            with tempfile.TemporaryDirectory(prefix="catalist-pipe-") as work:
                for i in range(3000):
                    with open(os.path.join(work, "f%04d.c" % i), "wb") as f:
                        f.write(HEADER)
                setup = (lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)) if ignored else None
                p = subprocess.Popen([binary, mode, "*.c"], cwd=work, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=setup)
                p.stdout.close()
                err = p.stderr.read()
                p.wait(timeout=120)
                problems = []
                if ignored and (p.returncode != 255 or
                                err != b"\nABORT:- write to standard output failed: Broken pipe\n"):
                    problems.append("status %d, stderr %r" % (p.returncode, err[:200]))
                if not ignored and (p.returncode != -signal.SIGPIPE or err):
                    problems.append("status %d, stderr %r" % (p.returncode, err[:200]))
                renumbered = b"/* HEADER:  ZEB150."
                for n in os.listdir(work):
                    if not n.endswith(".c"):
                        continue
                    with open(os.path.join(work, n), "rb") as f:
                        data = f.read()
                    if data != HEADER and not (data.startswith(renumbered) and
                                               data.endswith(b"; TITLE: x; */\r\n\r\n\x1a")):
                        problems.append("%s is neither old nor renumbered" % n)
                        break
            if problems:
                failed += 1
                print("FAIL %s: %s" % (name, "; ".join(problems)))
    return failed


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
    failed += closedpipe(binary)
    print("%d passed, %d failed" % (len(cases) + 4 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
