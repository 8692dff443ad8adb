#!/usr/bin/env python3
"""Two runs that name one list file at once: the second ends with its report
and status 255 before it empties the list file or reads or renumbers any
file, whatever the mode of either run and whatever path names the file; the
first run's list file, console and files are what it gives alone. A second
run with -t alone, or with a list file of its own, goes through.

The first run is held where the test wants it: its console is a pipe that the
test stops reading, so it waits on a write with its list file open, and goes
on only when the test reads again.

usage: listlock_test.py path/to/catalist
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalistsupport import fail, failures  # noqa: E402

TIMEOUT = 120
STEM = "x" * 240  # long names: much console text for few files
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)
CONSOLEBUF = 1 << 16  # what catalist's console buffers when it is not a terminal


def library(work):
    """Files without a header, every 100th one with a header."""
    for i in range(1500):
        with open(os.path.join(work, "%s%04d.c" % (STEM, i)), "wb") as f:
            if i % 100 == 0:
                f.write(b"/* HEADER: ZEB101.%02d; TITLE: T%d; */\r\nint v;\r\n" % (i % 100, i))
            else:
                f.write(b"int v;\r\n")


def files(work):
    got = {}
    for n in sorted(os.listdir(work)):
        if os.path.isdir(os.path.join(work, n)):
            continue
        with open(os.path.join(work, n), "rb") as f:
            got[n] = f.read()
    return got


def alone(binary, work, args):
    """What a run with args does by itself in a copy of work: its status,
    console, report and files."""
    with tempfile.TemporaryDirectory(prefix="catalist-alone-") as top:
        copy = os.path.join(top, "w")
        shutil.copytree(work, copy, symlinks=True)
        res = subprocess.run([binary] + args, cwd=copy, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=TIMEOUT)
        return res.returncode, res.stdout, res.stderr, files(copy)


def main():
    binary = os.path.abspath(sys.argv[1])
    refused = b"\nABORT:- list file %s is in use by another run\n"
    cases = [
        # name, the first run, the second run, the second's report ("": it goes through)
        ("numbering, both", ["-n150", "*.c"], ["-n151", "*.c"], refused % b"hdrout"),
        ("list mode, both", ["*.c"], ["*.c"], refused % b"hdrout"),
        ("numbering beside list mode", ["*.c"], ["-n151", "*.c"], refused % b"hdrout"),
        ("list mode beside numbering", ["-n150", "*.c"], ["*.c"], refused % b"hdrout"),
        ("another path to the file", ["-n150", "-olist", "*.c"], ["-n151", "-o./sub/../LINK", "*.c"],
         refused % b"./SUB/../LINK"),
        ("-t alone", ["*.c"], ["-t", "*.c"], b""),
        ("a list file of its own", ["*.c"], ["-oother", "*.c"], b""),
    ]
    with tempfile.TemporaryDirectory(prefix="catalist-listlock-") as top:
        for name, first, second, report in cases:
            work = os.path.join(top, "w")
            os.mkdir(work)
            os.mkdir(os.path.join(work, "sub"))
            library(work)
            os.symlink("list", os.path.join(work, "LINK"))
            for n in ("hdrout", "list"):
                with open(os.path.join(work, n), "wb") as f:
                    f.write(b"the list of an earlier run\r\n\x1a")
            before = files(work)
            want = alone(binary, work, first)
            wantsecond = alone(binary, work, second) if not report else None

            x = subprocess.Popen([binary] + first, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            room = fcntl.fcntl(x.stdout.fileno(), F_GETPIPE_SZ)
            if len(want[1]) < room + 2 * CONSOLEBUF:
                fail("%s: too little console text to hold the first run" % name)
            head = os.read(x.stdout.fileno(), 1)  # the first run's console came: its list file is open
            y = subprocess.run([binary] + second, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=TIMEOUT)
            if x.poll() is not None:
                fail("%s: the first run was not held" % name)
            # What the second run found, before the first goes on.
            if report:
                after = files(work)
                if (y.returncode, y.stdout, y.stderr) != (255, b"", report):
                    fail("%s: the second run: status %d, stdout %r, stderr %r" %
                         (name, y.returncode, y.stdout[:100], y.stderr[:200]))
                # Each file as it was, or as the first run leaves it.
                changed = [n for n in before if n not in ("hdrout", "list", "LINK") and
                           after.get(n) not in (before[n], want[3].get(n))]
                if changed:
                    fail("%s: the second run changed %s" % (name, changed[0]))
                if sorted(after) != sorted(before):
                    fail("%s: the second run made or removed %r" % (name, sorted(set(after) ^ set(before))))
            elif (y.returncode, y.stdout, y.stderr) != wantsecond[:3]:
                fail("%s: the second run: status %d, stderr %r" % (name, y.returncode, y.stderr[:200]))
            rest, err = x.communicate(timeout=TIMEOUT)
            got = (x.returncode, head + rest, err, files(work))
            if report:
                if got != want:
                    diff = [n for n in set(got[3]) | set(want[3]) if got[3].get(n) != want[3].get(n)]
                    fail("%s: the first run: status %d, stderr %r, files not as alone: %r" %
                         (name, got[0], got[2][:200], sorted(diff)[:3]))
            else:
                if got[:3] != want[:3]:
                    fail("%s: the first run: status %d, stderr %r" % (name, got[0], got[2][:200]))
                # Each run's list file is its own; the files are as the first run leaves them.
                for n in got[3]:
                    expect = wantsecond[3][n] if n == "other" else want[3][n]
                    if got[3][n] != expect:
                        fail("%s: %s is not as the runs leave it alone" % (name, n))
                        break
            shutil.rmtree(work)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
