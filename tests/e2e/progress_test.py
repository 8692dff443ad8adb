#!/usr/bin/env python3
"""catadb's progress line under a real pseudo-terminal (Python's pty): a
load of list files, the site of that catalog and a scan of a tree. The
line's clock is the test's (CATADB_TEST_CLOCK, a hook of the build with its
tests): it moves a fixed step each time catadb reads it, so when the line
is due follows the work done and never the machine's speed. The bytes the
terminal receives are read back: the line appears, updates in place
(carriage return, erase line), says how far the work is, never shares a
line with other output (the warnings of the load, the scan's added lines
and a file that vanishes are each a line of their own, with the progress
cleared before and drawn again after), and is erased at the end. Work that
ends within its first second shows no line; with standard error not a
terminal nothing of it appears, whatever standard output is.

Usage: progress_test.py path/to/catalist (catadb beside it)
"""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

CLEAR = b"\r\x1b[K"
ENTRIES = 4000  # of the first list file, and three numbers again at its end
LOADLINE = re.compile(rb"catadb: [\d,]+ records?, [\d,]+ entr(?:y|ies), [\d,]+ records/s, (\d+)%(, \d+ (s|min) left)?")
SCANLINE = re.compile(rb"catadb: (t: [\d,]+ files? found|t: [\d,]+ of [\d,]+ files?, (\d+)%(, \d+ (s|min) left)?)")
SITELINE = re.compile(rb"catadb: [\d,]+ of 4,003 entries written, (\d+)%(, \d+ (s|min) left)?")
ANYPROGRESS = re.compile(rb"records/s|files? found| of [\d,]+ files?, \d+%|entr(?:y|ies) written")
# Each reading of the clock moves it 0.3 s: the line is due from the fourth
# reading on, and at most every reading after.
STEP = "300"


def rec(code, cat, text):
    return b"%3d %9s %s\r\n" % (code, cat, text)


def catno(n):
    return b"ZEB%03d.%02d" % (100 + n // 100, n % 100)


def makedata(d):
    """Two list files (numbers repeated in the first, replaced by the second)
    and a tree of 300 files and zz.c."""
    with open(os.path.join(d, "a.lst"), "wb") as f:
        for n in range(ENTRIES):
            cat = catno(n)
            f.write(rec(5, cat, b"Title of %d" % n) + rec(9, cat, b"alpha") + rec(9, cat, b"beta") +
                    rec(15, cat, b"A. Writer") + rec(16, cat, b"cc") + rec(11, cat, b"F%d.C" % n))
        for n in range(3):
            f.write(rec(5, b"ZEB100.%02d" % n, b"again"))
        f.write(b"\x1a")
    with open(os.path.join(d, "b.lst"), "wb") as f:
        for n in range(ENTRIES - 5, ENTRIES):
            f.write(rec(5, catno(n), b"B %d" % n))
        f.write(b"\x1a")
    os.makedirs(os.path.join(d, "t"))
    for i in range(301):
        with open(os.path.join(d, "t", "f%03d.c" % i if i < 300 else "zz.c"), "wb") as f:
            f.write(b"/* HEADER: ZEB%03d.%02d;\nTITLE: File %d;\nKEYWORDS: a, b, c;\n*/\n"
                    % (100 + i // 100, i % 100, i))


def onterminal(args, cwd, env, stdout_tty=True):
    """Runs args with standard error (and standard output, when stdout_tty) on
    a pseudo-terminal of 200 columns in raw mode: the bytes the terminal got,
    standard output's bytes when it was a pipe, the status."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    tty.setraw(slave)  # no LF to CR LF: the bytes as written
    p = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stderr=slave,
                         stdout=slave if stdout_tty else subprocess.PIPE)
    os.close(slave)
    got = bytearray()
    piped = bytearray()
    fds = [master] + ([] if stdout_tty else [p.stdout.fileno()])
    deadline = time.time() + 300
    while fds and time.time() < deadline:
        ready, _, _ = select.select(fds, [], [], 1.0)
        for fd in ready:
            try:
                b = os.read(fd, 65536)
            except OSError:  # EIO: the last holder of the terminal is gone
                b = b""
            if not b:
                fds.remove(fd)
            elif fd == master:
                got += b
            else:
                piped += b
    status = p.wait(timeout=60)
    os.close(master)
    return bytes(got), bytes(piped), status


def linechecks(what, stream, progress, want_lines, aside_lines, timeleft=True):
    """The rules of the progress line over the bytes a terminal received:
    want_lines each stand as a line of their own, aside_lines too, and came
    while the line was shown: it was cleared before them and drawn again
    after."""
    lines = stream.split(b"\n")
    drawn, shown, mixed = [], [], []
    for line in lines:
        segs = line.split(CLEAR)
        if len(segs) > 1 and segs[0] != b"":
            mixed.append(line)  # something stood on the line before the progress took it
        for seg in segs[1:-1]:
            if seg == b"":
                continue
            if progress.fullmatch(seg):
                drawn.append(seg)
            else:
                mixed.append(seg)  # other text that the next drawing wiped out
        last = segs[-1]
        if last and ANYPROGRESS.search(last) and not (line is lines[-1] and progress.fullmatch(last)):
            mixed.append(last)
        shown.append(last)
    s.check(len(drawn) >= 2 and len(set(drawn)) >= 2,
            "%s: the progress line appears and updates in place (%d drawings)" % (what, len(drawn)))
    s.check(mixed == [], "%s: no other text mixed into the progress line: %r" % (what, mixed[:3]))
    s.check(lines[-1].split(CLEAR)[-1] == b"",
            "%s: it ends erased, on a clean line: %r" % (what, lines[-1][-120:]))
    pcts = [int(m) for d in drawn for m in re.findall(rb"(\d+)%", d)]
    s.check(pcts == sorted(pcts) and any(p > 0 for p in pcts), "%s: how far it is, rising: %r" % (what, pcts))
    if timeleft:
        s.check(any(b" left" in d for d in drawn), "%s: the time left is shown" % what)
    for w in want_lines + aside_lines:
        s.check(w in shown, "%s: %r stands as a line of its own" % (what, w))
    for w in aside_lines:
        i = shown.index(w) if w in shown else -1
        segs = lines[i].split(CLEAR) if i >= 0 else []
        after = lines[i + 1].split(CLEAR) if 0 <= i < len(lines) - 1 else []
        s.check(len(segs) >= 2 and progress.fullmatch(segs[-2]) is not None and len(after) >= 2
                and after[0] == b"" and progress.fullmatch(after[1]) is not None,
                "%s: the line is cleared before %r and drawn again after: %r"
                % (what, w, (lines[i][-100:], lines[i + 1][:100]) if 0 <= i < len(lines) - 1 else None))
    return shown


def main():
    _, catadb = s.tools()
    work = tempfile.mkdtemp(prefix="catadb-progress-")
    try:
        makedata(work)
        env = dict(os.environ, TERM="xterm", CATADB_TEST_CLOCK=STEP)
        env.pop("CATADB_TEST_VANISH", None)
        last = catno(ENTRIES - 1)
        warnings = [b"catadb: a.lst: ZEB100.00 is the number of 2 headers, at lines 1, %d" % (6 * ENTRIES + 1),
                    b"catadb: b.lst:5: %s replaces the entry loaded from a.lst:%d" % (last, 6 * ENTRIES - 5)]

        # Work that ends within its first second: the clock stands still.
        got, _, st = onterminal([catadb, "--db", "q.db", "load", "a.lst", "b.lst"], work,
                                dict(env, CATADB_TEST_CLOCK="0"))
        s.check(st == 0 and b"\x1b" not in got and b"\r" not in got and all(w + b"\n" in got for w in warnings),
                "load within its first second: its lines, no progress line (%r)" % got[:200])

        # A load on a terminal: both streams there, as a person runs it.
        got, _, st = onterminal([catadb, "--db", "a.db", "load", "a.lst", "b.lst"], work, env)
        s.check(st == 0, "load on a terminal: status 0")
        shown = linechecks("load", got, LOADLINE, [], warnings)
        s.check(any(l.startswith(b"loaded 4,003 entries") for l in shown), "load: the summary line")

        # The site of that catalog.
        got, _, st = onterminal([catadb, "--db", "a.db", "site", "site"], work, env)
        s.check(st == 0, "site on a terminal: status 0")
        shown = linechecks("site", got, SITELINE, [], [])
        s.check(any(l.startswith(b"wrote site: 4,003 entries") for l in shown), "site: the summary line")

        # The same load with standard error not a terminal: no progress at
        # all, though the clock says it is due.
        for name, out_tty in (("stdout on the terminal", True), ("stdout a pipe", False)):
            master, slave = pty.openpty()
            p = subprocess.run([catadb, "--db", "b%d.db" % out_tty, "load", "a.lst", "b.lst"], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, stdout=slave if out_tty else subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=300)
            os.close(slave)
            term = b""
            while out_tty:
                r, _, _ = select.select([master], [], [], 0.2)
                if not r:
                    break
                try:
                    b = os.read(master, 65536)
                except OSError:
                    b = b""
                if not b:
                    break
                term += b
            os.close(master)
            s.check(p.returncode == 0 and b"\r" not in p.stderr and b"\x1b" not in p.stderr and
                    b"\x1b" not in term and b"records/s" not in p.stderr and warnings[0] in p.stderr,
                    "load, stderr not a terminal, %s: no progress: %r" % (name, p.stderr[:200]))

        # A scan on a terminal: added lines and a vanishing file among the
        # drawings. Its time left is reckoned on the scan's own clock, which
        # the test does not set: not checked here.
        venv = dict(env, CATADB_TEST_VANISH="t/zz.c")
        got, _, st = onterminal([catadb, "--db", "s.db", "scan", "t"], work, venv)
        s.check(st == 0, "scan on a terminal: status 0")
        shown = linechecks("scan", got, SCANLINE, [b"added t/f000.c"],
                           [b"added t/f299.c", b"catadb: t/zz.c: vanished during the scan"], timeleft=False)
        s.check(any(l.startswith(b"scanned 300 files: 300 added") for l in shown), "scan: the counts")

        # A scan whose standard output is a pipe: the line is not cleared for
        # what goes elsewhere, and nothing of it goes there.
        with open(os.path.join(work, "t", "zz.c"), "wb") as f:
            f.write(b"/* HEADER: ZEB101.01; TITLE: Back; */\n")
        os.unlink(os.path.join(work, "s.db"))
        got, piped, st = onterminal([catadb, "--db", "s.db", "scan", "--check", "--format", "github", "t"], work,
                                    venv, stdout_tty=False)
        s.check(st == 0 and b"\x1b" not in piped and b"\r" not in piped and piped.count(b"\nadded ") == 299,
                "scan, stdout a pipe: its lines there, no progress in them")
        linechecks("scan with stdout a pipe", got, SCANLINE, [],
                   [b"catadb: t/zz.c: vanished during the scan"], timeleft=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    s.finish()


if __name__ == "__main__":
    main()
