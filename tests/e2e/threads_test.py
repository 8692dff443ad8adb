#!/usr/bin/env python3
"""Checking ahead in worker threads changes nothing that a run shows: the
same runs with CATALIST_THREADS=1 (one file at a time) and with several
workers give the same console, standard error, exit status and list file,
byte for byte, on a generated library with odd names, specifications that
match nothing or the same files twice, files in a subdirectory, and runs that
end early because the list file cannot be written; traces (-d) go one file
at a time.

usage: threads_test.py path/to/catalist
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "..", "bench", "gen.py")


def makelibrary(root):
    lib = os.path.join(root, "lib")
    subprocess.run([sys.executable, GEN, "--count", "1500", "--seed", "7", "--out", lib],
                   check=True, stdout=subprocess.DEVNULL)
    sub = os.path.join(lib, "sub")
    os.mkdir(sub)
    for i in range(40):
        shutil.copy(os.path.join(lib, "%05d.c" % i), os.path.join(sub, "S%02d.C" % i))
    extra = {
        "empty.c": b"",
        "eof.c": b"\x1a/* HEADER: ZEB101.01; */",
        "Mixed.C": b"/* HEADER: ZEB101.02;\r\nTITLE: Mixed case name;\r\n*/\r\n",
        "\xe9t\xe9.c".encode("latin-1"): b"/* HEADER: ZEB101.03; TITLE: x; */\n",
        "nul.c": b"/* HEADER: ZEB101.04;\nVERSION: 1\x00.2;\n*/\n",
        "big.c": b"/* HEADER: ZEB101.05; TITLE: big; */\n" + b"int x;\n" * 40000,
    }
    for name, data in extra.items():
        with open(os.path.join(os.fsencode(lib), name if isinstance(name, bytes) else name.encode()), "wb") as f:
            f.write(data)
    os.symlink("00001.c", os.path.join(lib, "link.c"))
    return lib


def run(binary, lib, args, threads):
    env = dict(os.environ, CATALIST_THREADS=str(threads))
    for n in ("hdrout", "other.lst"):
        p = os.path.join(lib, n)
        if os.path.exists(p):
            os.unlink(p)
    res = subprocess.run([binary] + args, cwd=lib, env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=300)
    lists = {}
    for n in ("hdrout", "other.lst"):
        p = os.path.join(lib, n)
        if os.path.exists(p):
            with open(p, "rb") as f:
                lists[n] = f.read()
    return res.stdout, res.stderr, res.returncode, lists


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="catalist-threads-") as root:
        lib = makelibrary(root)
        names = sorted(n for n in os.listdir(lib) if n.endswith(".c"))
        runs = [
            ("check only, own expansion", ["-t", "*.C"]),
            ("list file, own expansion", ["*.c", "sub/*.C"]),
            ("list file, shell expansion", names),
            ("other list file, specs that match nothing or twice",
             ["-oother.lst", "nothing*.x", "000*.c", "0000?.C", "sub/s0*.c", "none.c", "*.H"]),
            ("check only, one name at a time", ["-t"] + names[:300]),
            ("list file cannot be written", ["-o/dev/full", "*.c"]),
            ("unknown option among files", ["-x", "00*.c"]),
            # Traces go one file at a time: the trace of a specification stands
            # after the lines of the files before it.
            ("traces, two specifications", ["-d", "-t", "0000?.C", "sub/s0*.c"]),
            ("traces from the second argument on, list file", ["000*.c", "-d", "sub/S0?.C"]),
        ]
        failed = 0
        for label, args in runs:
            want = run(binary, lib, args, 1)
            for threads in (2, 8):
                got = run(binary, lib, args, threads)
                parts = ("stdout", "stderr", "status", "list files")
                bad = [p for p, w, g in zip(parts, want, got) if w != g]
                if bad:
                    failed += 1
                    print("FAIL %s with %d threads: %s differ" % (label, threads, ", ".join(bad)))
        print("%d passed, %d failed" % (2 * len(runs) - failed, failed))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
