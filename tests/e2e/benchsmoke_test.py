#!/usr/bin/env python3
"""Smoke run of the benchmark's library generator: 50 files, checked with -t.

    python3 tests/e2e/benchsmoke_test.py path/to/catalist

The generator must give the same files for the same seed, and catalist -t over
the shell-style list of all the names must end with status 0, name every file
on the console (upper-cased) in the order given, and write no list file.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "..", "bench", "gen.py")
COUNT = 50


def generate(out):
    subprocess.run([sys.executable, GEN, "--count", str(COUNT), "--seed", "7", "--out", out], check=True)
    names = sorted(os.listdir(out))
    return names, {n: open(os.path.join(out, n), "rb").read() for n in names}


def main():
    catalist = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, "lib")
        names, files = generate(lib)
        _, again = generate(os.path.join(tmp, "again"))
        if files != again:
            failures.append("the same seed gave different files")
        if len(names) != COUNT:
            failures.append("%d files written, %d asked for" % (len(names), COUNT))
        run = subprocess.run([catalist, "-t"] + names, cwd=lib, capture_output=True)
        if run.returncode != 0:
            failures.append("catalist -t ended with status %d" % run.returncode)
        if run.stderr:
            failures.append("catalist -t wrote to stderr: %r" % run.stderr[:200])
        out = run.stdout.decode("latin-1")
        pos = 0
        for name in names:
            line = "\n" + name.upper() + " ..."
            at = out.find(line, pos)
            if at < 0:
                failures.append("%s is not named on the console in its turn" % name)
                break
            pos = at + len(line)
        if sorted(os.listdir(lib)) != names:
            failures.append("catalist -t left other files behind: %s" % sorted(set(os.listdir(lib)) - set(names)))
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
