#!/usr/bin/env python3
"""catadb's progress line under a real pseudo-terminal (Python's pty): a
load of large list files, the site of that catalog and a scan of a tree of
many-block files, each long enough for the line to show. The bytes the terminal receives are read back:
the line appears, updates in place (carriage return, erase line), says how
far the work is, never shares a line with other output (the warnings of
the load, the scan's added lines and a file that vanishes are each a line
of their own, with the progress cleared before and drawn again after), and
is erased at the end. With standard error not a terminal nothing of it
appears, whatever standard output is.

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
LOADLINE = re.compile(rb"catadb: [\d,]+ records?, [\d,]+ entr(?:y|ies), [\d,]+ records/s, (\d+)%(, \d+ (s|min) left)?")
SCANLINE = re.compile(rb"catadb: (t: [\d,]+ files? found|t: [\d,]+ of [\d,]+ files?, (\d+)%(, \d+ (s|min) left)?)")
SITELINE = re.compile(rb"catadb: [\d,]+ of 80,003 entries written, (\d+)%(, \d+ (s|min) left)?")
ANYPROGRESS = re.compile(rb"records/s|files? found| of [\d,]+ files?, \d+%|entr(?:y|ies) written")


def rec(code, cat, text):
    return b"%3d %9s %s\r\n" % (code, cat, text)


def makedata(d):
    """Two list files (numbers repeated in the first, replaced by the second)
    and a tree of 300 files of 400 header blocks each."""
    with open(os.path.join(d, "a.lst"), "wb") as f:
        for n in range(80000):
            cat = b"ZEB%03d.%02d" % (100 + n // 100, n % 100)
            f.write(rec(5, cat, b"Title of %d" % n) + rec(9, cat, b"alpha") + rec(9, cat, b"beta") +
                    rec(15, cat, b"A. Writer") + rec(16, cat, b"cc") + rec(11, cat, b"F%d.C" % n))
        for n in range(3):
            f.write(rec(5, b"ZEB100.%02d" % n, b"again"))
        f.write(b"\x1a")
    with open(os.path.join(d, "b.lst"), "wb") as f:
        for n in range(79995, 80000):
            f.write(rec(5, b"ZEB%03d.%02d" % (100 + n // 100, n % 100), b"B %d" % n))
        f.write(b"\x1a")
    os.makedirs(os.path.join(d, "t"))
    for i in range(301):
        with open(os.path.join(d, "t", "f%03d.c" % i if i < 300 else "zz.c"), "wb") as f:
            for b in range(400):
                n = i * 400 + b
                f.write(b"/* HEADER: ZEB%03d.%02d;\nTITLE: Block %d of file %d;\nKEYWORDS: a, b, c;\n*/\n"
                        % (100 + n // 100 % 900, n % 100, b, i))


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


def linechecks(what, stream, progress, want_lines):
    """The rules of the progress line over the bytes a terminal received."""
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
    s.check(any(b" left" in d for d in drawn), "%s: the time left is shown" % what)
    for w in want_lines:
        s.check(w in shown, "%s: %r stands as a line of its own" % (what, w))
    return shown


def main():
    _, catadb = s.tools()
    work = tempfile.mkdtemp(prefix="catadb-progress-")
    try:
        makedata(work)
        env = dict(os.environ, TERM="xterm")
        env.pop("CATADB_TEST_VANISH", None)

        # A load on a terminal: both streams there, as a person runs it.
        got, _, st = onterminal([catadb, "--db", "a.db", "load", "a.lst", "b.lst"], work, env)
        s.check(st == 0, "load on a terminal: status 0")
        shown = linechecks("load", got, LOADLINE, [
            b"catadb: a.lst: ZEB100.00 is the number of 2 headers, at lines 1, 480001",
            b"catadb: b.lst:5: ZEB899.99 replaces the entry loaded from a.lst:479995"])
        s.check(any(l.startswith(b"loaded 80,003 entries") for l in shown), "load: the summary line")

        # The site of that catalog.
        got, _, st = onterminal([catadb, "--db", "a.db", "site", "site"], work, env)
        s.check(st == 0, "site on a terminal: status 0")
        shown = linechecks("site", got, SITELINE, [])
        s.check(any(l.startswith(b"wrote site: 80,003 entries") for l in shown), "site: the summary line")

        # The same load with standard error not a terminal: no progress at all.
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
                    b"\x1b" not in term and b"records/s" not in p.stderr,
                    "load, stderr not a terminal, %s: no progress: %r" % (name, p.stderr[:200]))

        # A scan on a terminal: added lines and a vanishing file among the drawings.
        venv = dict(env, CATADB_TEST_VANISH="t/zz.c")
        got, _, st = onterminal([catadb, "--db", "s.db", "scan", "t"], work, venv)
        s.check(st == 0, "scan on a terminal: status 0")
        shown = linechecks("scan", got, SCANLINE, [b"added t/f000.c", b"added t/f299.c",
                                                   b"catadb: t/zz.c: vanished during the scan"])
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
        linechecks("scan with stdout a pipe", got, SCANLINE, [b"catadb: t/zz.c: vanished during the scan"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    s.finish()


if __name__ == "__main__":
    main()
