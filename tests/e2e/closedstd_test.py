#!/usr/bin/env python3
"""A run started with standard input, output or error closed: no file that
the run opens takes the closed descriptor, so no source file, copy or list
file receives console text, and the run ends as it does with the console on
a full disk: the same files, the same list file, status 255 (0 when only the
input is closed, which nothing reads).

usage: closedstd_test.py path/to/catalist
"""
import os
import subprocess
import sys
import tempfile

FILES = 3000  # console text enough to fill the console's buffer many times
CONSOLE = (b"Processing header", b"ABORT", b"write to standard output", b"F0000.C")


def make(work):
    for i in range(FILES):
        with open(os.path.join(work, "f%04d.c" % i), "wb") as f:
            f.write(b"/* HEADER: ZEB101.07;\r\nTITLE: t;\r\n*/\r\n")


def snapshot(work):
    got = {}
    for n in sorted(os.listdir(work)):
        with open(os.path.join(work, n), "rb") as f:
            got[n] = f.read()
    return got


def run(binary, args, work, closed, stdout, stderr):
    """The run with descriptor closed (None: none) closed when it starts."""
    def close():
        if closed is not None:
            os.close(closed)
    return subprocess.run([binary] + args, cwd=work, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                          preexec_fn=close, timeout=300)


def main():
    binary = os.path.abspath(sys.argv[1])
    if not os.path.exists("/dev/full"):
        print("skipped: no /dev/full on this machine")
        return 77
    failures = []
    for mode, args in (("list mode", ["*.c"]), ("numbering mode", ["-n150", "*.c"])):
        for closed in (0, 1, 2):
            name = "%s, descriptor %d closed" % (mode, closed)
            with tempfile.TemporaryDirectory(prefix="catalist-closed-") as a, \
                    tempfile.TemporaryDirectory(prefix="catalist-closed-") as b:
                make(a)
                make(b)
                # The same run with nothing closed: the console on a full disk
                # (on a pipe when only the input is closed).
                if closed == 0:
                    want = run(binary, args, b, None, subprocess.PIPE, subprocess.PIPE)
                    got = run(binary, args, a, 0, subprocess.PIPE, subprocess.PIPE)
                else:
                    with open("/dev/full", "wb") as full:
                        want = run(binary, args, b, None, full, subprocess.PIPE)
                        got = run(binary, args, a, closed, full if closed == 2 else None, subprocess.PIPE)
                problems = []
                wantstatus = 0 if closed == 0 else 255
                if want.returncode != wantstatus:
                    problems.append("the run with nothing closed: status %d" % want.returncode)
                if got.returncode != wantstatus:
                    problems.append("status %d, want %d" % (got.returncode, wantstatus))
                if closed == 0 and got.stdout != want.stdout:
                    problems.append("another console")
                if closed == 1 and got.stderr != b"\nABORT:- write to standard output failed: Bad file descriptor\n":
                    problems.append("stderr %r" % got.stderr[:200])
                if closed == 2 and got.stderr:
                    problems.append("stderr %r" % got.stderr[:200])
                files, wantfiles = snapshot(a), snapshot(b)
                if files != wantfiles:
                    differ = sorted(n for n in set(files) | set(wantfiles) if files.get(n) != wantfiles.get(n))
                    problems.append("files differ from the run with nothing closed: %r" % differ[:5])
                for n, data in files.items():
                    if any(t in data for t in CONSOLE):
                        problems.append("%s holds console text" % n)
                        break
                if closed != 0 and mode == "numbering mode":
                    old = sum(d.startswith(b"/* HEADER: ZEB101.07;") for n, d in files.items() if n.endswith(".c"))
                    if old == 0:
                        problems.append("every file renumbered: the run did not end at the first failed write")
                if problems:
                    failures.append(name)
                    print("FAIL %s: %s" % (name, "; ".join(problems)))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
