#!/usr/bin/env python3
"""Two numbering runs at once in one directory, and a FIFO put in a file's place.

Two runs over the same 500 files with list files of their own: neither ends
the run, and every file holds its old content renumbered as many times as the
two runs' lines say it was renumbered (never a copy of one run over the
other's). A run stalled on its full pipe keeps the directory: a run started
meanwhile leaves every file unchanged. A run whose last file is replaced by a FIFO while it works ends,
and names that file as one it cannot open or that changed.

usage: numtwo_test.py path/to/catalist
"""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalistsupport import fail, failures  # noqa: E402
from numkill_test import renumbered  # noqa: E402

VOLUME = 150
TIMEOUT = 60


def lines(out):
    """name -> the rest of its console line with the error lines below it,
    from a run's standard output."""
    got, name = {}, None
    for line in out.decode("latin-1").split("\n")[1:]:
        if line.startswith(" ") and name is not None:
            got[name] += "\n" + line
            continue
        name, _, rest = line.partition(" ")
        got.setdefault(name, rest)
    return got


def pipebytes(fd):
    """The bytes waiting in the pipe whose reading end is fd."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def onfullpipe(p, fd):
    """Whether the run p can write no more to its pipe, whose reading end is
    fd: the pipe holds all it can, or a thread of p waits in the kernel's
    pipe write."""
    if pipebytes(fd) >= fcntl.fcntl(fd, getattr(fcntl, "F_GETPIPE_SZ", 1032)):
        return True
    try:
        tasks = os.listdir("/proc/%d/task" % p.pid)
        for t in tasks:
            with open("/proc/%d/task/%s/wchan" % (p.pid, t)) as f:
                if "pipe_write" in f.read():
                    return True
    except OSError:
        pass
    return False


def waitfor(cond, p):
    """Polls cond until it holds (True) or the run p ends or TIMEOUT passes (False)."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and p.poll() is None:
        if cond():
            return True
        time.sleep(0.01)
    return cond()


def stalled(binary, work, fail):
    """Run X stalls on its full pipe among files without a header, before the
    files with one; run Y goes through the directory meanwhile, then X goes on.
    Y is refused every file that has a header (status 1) and X renumbers each
    of them once."""
    work = os.path.join(work, "stalled")
    os.mkdir(work)
    plain = ["a%04d.c" % i for i in range(5000)]  # more console text than a pipe and a buffer hold
    headed = ["h%04d.c" % i for i in range(300)]
    for n in plain:
        with open(os.path.join(work, n), "wb") as f:
            f.write(b"int x;\r\n")
    old = {}
    for i, n in enumerate(headed):
        old[n] = b"/* HEADER: ZEB101.07; TITLE: T%d; */\r\n" % i
        with open(os.path.join(work, n), "wb") as f:
            f.write(old[n])
    x = subprocess.Popen([binary, "-n%d" % VOLUME, "-olX", "*.c"], cwd=work, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fd = x.stdout.fileno()
    if not waitfor(lambda: onfullpipe(x, fd), x):
        fail("stalled: the first run never filled its pipe")
    y = subprocess.run([binary, "-n%d" % VOLUME, "-olY", "*.c"], cwd=work, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=TIMEOUT)
    xout, xerr = x.communicate(timeout=TIMEOUT)
    said = lines(y.stdout)
    if y.returncode != 1 or y.stderr:
        fail("stalled: the second run: status %d, stderr %r" % (y.returncode, y.stderr[:200]))
    if x.returncode != 0 or xerr:
        fail("stalled: the first run: status %d, stderr %r" % (x.returncode, xerr[:200]))
    refused = "...Processing header ZEB101.07 ...another run is numbering here, file left unchanged"
    wrong = [n for n in headed if said.get(n.upper()) != refused]
    if wrong:
        fail("stalled: the second run's line for %s: %r" % (wrong[0], said.get(wrong[0].upper())))
    for i, n in enumerate(headed):
        with open(os.path.join(work, n), "rb") as f:
            if f.read() != renumbered(old[n], len(plain) + i + 1):
                fail("stalled: %s is not its content renumbered once" % n)
                break
    shutil.rmtree(work)


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="catalist-numtwo-") as work:
        names = ["f%03d.c" % i for i in range(500)]
        for turn in range(3):
            old = {}
            for i, n in enumerate(names):
                old[n] = b"/* HEADER: ZEB101.07; TITLE: T%d; */\r\n" % i + b"int v;\r\n" * (i % 50)
                with open(os.path.join(work, n), "wb") as f:
                    f.write(old[n])
            runs = [subprocess.Popen([binary, "-n%d" % VOLUME, "-ol%s" % x, "*.c"], cwd=work,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE) for x in "AB"]
            outs = [p.communicate(timeout=TIMEOUT) for p in runs]
            said = [lines(o) for o, _ in outs]
            for p, (o, e) in zip(runs, outs):
                if e or p.returncode not in (0, 1):
                    fail("turn %d: status %d, stderr %r" % (turn, p.returncode, e[:200]))
            for i, n in enumerate(names):
                times = 0
                for s in said:
                    rest = s.get(n.upper())
                    if rest is None:
                        fail("turn %d: %s missing from a run's report" % (turn, n))
                    elif not rest.startswith("...Processing header"):
                        fail("turn %d: %s: %r" % (turn, n, rest))
                    elif "left unchanged" not in rest:
                        times += 1
                want = old[n]
                for _ in range(times):
                    want = renumbered(want, i + 1)
                with open(os.path.join(work, n), "rb") as f:
                    if f.read() != want:
                        fail("turn %d: %s does not hold its content renumbered %d times" % (turn, n, times))
            left = sorted(set(os.listdir(work)) - set(names) - {"lA", "lB"})
            if left:
                fail("turn %d: left over: %r" % (turn, left))
            for p, s in zip(runs, said):
                unchanged = sum("left unchanged" in r for r in s.values())
                if (p.returncode == 1) != (unchanged > 0):
                    fail("turn %d: status %d with %d files left unchanged" % (turn, p.returncode, unchanged))

        # A run stalled on a full pipe holds the directory from its first
        # file there: a second run meanwhile leaves every file unchanged.
        stalled(binary, work, fail)

        # A FIFO in the last file's place while the run works: it ends.
        for mode in ("-t", "-n%d" % VOLUME):
            many = ["g%04d.c" % i for i in range(1500)]
            for n in many:
                with open(os.path.join(work, n), "wb") as f:
                    f.write(b"/* HEADER: ZEB101.07; */\r\n")
            p = subprocess.Popen([binary, mode, "-ol", "g*.c"], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            # Once it has written, it has its names and works through them.
            waitfor(lambda: pipebytes(p.stdout.fileno()) > 0, p)
            last = os.path.join(work, many[-1])
            os.unlink(last)
            os.mkfifo(last)
            try:
                out, err = p.communicate(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                fail("%s: the run hangs on a FIFO" % mode)
                continue
            rest = lines(out).get(many[-1].upper(), "")
            if p.returncode != 0 or err:
                fail("%s: status %d, stderr %r" % (mode, p.returncode, err[:200]))
            if rest not in ("...Can't open ", "...Processing header ZEB101.07 ...file changed since it was checked, left unchanged",
                            "...Processing header ZEB101.07"):
                fail("%s: the FIFO's line: %r" % (mode, rest))
            os.unlink(last)
            for n in many[:-1]:
                os.unlink(os.path.join(work, n))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
