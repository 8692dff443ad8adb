#!/usr/bin/env python3
"""Runs catalist on one golden case and compares everything it leaves.

A case is a directory:
    args            one argument a line, taken literally (no line: no argument)
    in/             the files the run starts with (copied to a fresh temp dir)
    expect/stdout   exact bytes of standard output
    expect/stderr   exact bytes of standard error (absent: must be empty)
    expect/status   the exit status, a decimal number
    expect/files/   files that must exist afterwards with exactly these bytes
    expect/absent   names (one a line) that must not exist afterwards
    note            what the case checks
Every file that was in in/ and is not under expect/files must be unchanged,
and no file may appear that neither in/ nor expect/files names.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile


def readbytes(path, default=None):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def alltree(root):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, root)] = p
    return out


def show(label, want, got):
    return "%s differs:\n--- want\n%r\n--- got\n%r\n" % (label, want, got)


def main():
    binary, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    raw = readbytes(os.path.join(case, "args"), b"")
    args = [a.decode("latin-1") for a in raw.split(b"\n")]
    if args and args[-1] == "":
        args.pop()
    expect = os.path.join(case, "expect")
    failures = []
    with tempfile.TemporaryDirectory(prefix="catalist-golden-") as tmp:
        work = os.path.join(tmp, "w")
        indir = os.path.join(case, "in")
        if os.path.isdir(indir):
            shutil.copytree(indir, work, symlinks=True)
        else:
            os.mkdir(work)
        try:
            res = subprocess.run([binary] + args, cwd=work, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            print("timed out (a hang)")
            return 1
        want_out = readbytes(os.path.join(expect, "stdout"), b"")
        want_err = readbytes(os.path.join(expect, "stderr"), b"")
        want_status = int(readbytes(os.path.join(expect, "status"), b"0").strip() or b"0")
        if res.stdout != want_out:
            failures.append(show("stdout", want_out, res.stdout))
        if res.stderr != want_err:
            failures.append(show("stderr", want_err, res.stderr))
        if res.returncode != want_status:
            failures.append("status: want %d, got %d\n" % (want_status, res.returncode))
        want_files = alltree(os.path.join(expect, "files"))
        before = alltree(indir) if os.path.isdir(indir) else {}
        after = alltree(work)
        for rel, p in sorted(want_files.items()):
            got = readbytes(os.path.join(work, rel))
            want = readbytes(p)
            if got is None:
                failures.append("file %s: missing\n" % rel)
            elif got != want:
                failures.append(show("file " + rel, want, got))
        for rel, p in sorted(after.items()):
            if rel in want_files:
                continue
            if rel in before:
                if not filecmp.cmp(before[rel], p, shallow=False):
                    failures.append("file %s: changed, and the case expects it unchanged\n" % rel)
            else:
                failures.append("file %s: appeared, and the case does not expect it\n" % rel)
        absent = readbytes(os.path.join(expect, "absent"), b"").decode("latin-1").split("\n")
        for name in filter(None, absent):
            if os.path.lexists(os.path.join(work, name)):
                failures.append("file %s: must not exist\n" % name)
    if failures:
        sys.stdout.write("".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
