#!/usr/bin/env python3
"""Numbering on a real FAT file system: an image made with mkfs.vfat and
mounted with fusefat (FUSE).

A few hundred files of every header shape of the kill test give, byte for
byte, the same files, list file and console as on the machine's own file
system; a HDR.$$$ or NUM.BAK of someone else's, in any case of its name, still
keeps the files unchanged; a kill during numbering is followed by a run that
loses nothing; and a disk that fills up during the copy leaves the file as
it was. Skips, saying why, where mkfs.vfat, fusefat or /dev/fuse is missing.

usage: numfat_test.py path/to/catalist
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalistsupport import fail, failures, readall  # noqa: E402
from numkill_test import makefiles, renumbered  # noqa: E402

VOLUME = 150
SEED = 815
KILLS = 3


class smallbodies(random.Random):
    """The kill test's shapes with bodies of at most 5 lines: FUSE is slow."""

    def choice(self, seq):
        return min(super().choice(seq), 5)


def missing():
    for tool in ("mkfs.vfat", "fusefat", "fusermount"):
        if shutil.which(tool) is None and shutil.which(tool, path="/usr/sbin:/sbin") is None:
            return tool + " is not installed"
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    return None


class fatdisk:
    """A FAT image of kb kilobytes, FAT12 or FAT16 by bits, mounted at mnt while in use."""

    def __init__(self, top, name, kb, bits):
        self.img = os.path.join(top, name + ".img")
        self.mnt = os.path.join(top, name)
        os.mkdir(self.mnt)
        with open(self.img, "wb") as f:
            f.truncate(kb * 1024)
        mkfs = shutil.which("mkfs.vfat") or shutil.which("mkfs.vfat", path="/usr/sbin:/sbin")
        subprocess.run([mkfs, "-F", str(bits), self.img], check=True, capture_output=True)

    def __enter__(self):
        subprocess.run(["fusefat", "-o", "rw+", self.img, self.mnt], check=True, capture_output=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.ismount(self.mnt):
                return self
            time.sleep(0.01)
        raise RuntimeError("fusefat did not mount " + self.img)

    def __exit__(self, *exc):
        subprocess.run(["fusermount", "-u", self.mnt], capture_output=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    why = missing()
    if why:
        if os.environ.get("CI"):
            print("FAIL: CI must run the FAT test, but: " + why)
            return 1
        print("SKIP: no FAT test here: " + why)
        return 77
    rng = smallbodies(SEED)
    flat, flatbare = makefiles(rng)
    # A hundred files a directory: fusefat slows down with the square of a
    # directory's size (and the root directory of FAT16 holds 512 entries).
    where = lambda n: "lib%d/%s" % (int(n[1:4]) // 100, n)  # noqa: E731
    files = {where(n): data for n, data in flat.items()}
    bare = {where(n) for n in flatbare}
    dirs = sorted({n.split("/")[0] for n in files})
    names = sorted(files)
    headed = [n for n in names if n not in bare]
    seq = {n: i + 1 for i, n in enumerate(names)}

    def lay(d):
        for sub in dirs:
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        for n, data in files.items():
            with open(os.path.join(d, n), "wb") as f:
                f.write(data)

    def run(d, *args):  # the list file is kept off the FAT disk
        return subprocess.run([binary, "-n%d" % VOLUME] + list(args) + names, cwd=d,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)

    def tree(d):
        out = {}
        for sub in [""] + dirs:
            for n in os.listdir(os.path.join(d, sub)):
                if os.path.isfile(os.path.join(d, sub, n)):
                    out[os.path.join(sub, n)] = readall(os.path.join(d, sub, n))
        return out

    with tempfile.TemporaryDirectory(prefix="catalist-numfat-") as top:
        unix = os.path.join(top, "unix")
        began = time.monotonic()
        with fatdisk(top, "fat", 32768, 16) as disk:
            lib = disk.mnt
            # The same run on both file systems: the same files, list and console.
            lay(unix)
            lay(lib)
            want, got = run(unix), run(lib)
            if (got.returncode, got.stdout, got.stderr) != (want.returncode, want.stdout, want.stderr):
                fail("the console or status differs on FAT: %r" % got.stdout[:300])
            if tree(lib) != tree(unix):
                diff = [n for n in tree(unix) if tree(unix)[n] != tree(lib).get(n)]
                fail("files differ on FAT: %r" % diff[:5])
            for n in headed:
                if readall(os.path.join(lib, n)) != renumbered(files[n], seq[n]):
                    fail("%s is not renumbered on FAT" % n)
                    break

            print("same run on both: %.1f s" % (time.monotonic() - began))
            # Someone else's HDR.$$$ or NUM.BAK, in any case: every file is kept.
            for left in ("lib1/hdr.$$$", "lib1/NUM.BAK"):
                with open(os.path.join(lib, left), "wb") as f:
                    f.write(b"someone's file\r\n")
                before = tree(lib)
                res = run(lib)
                refusal = " ...%s already exists, file left unchanged" % left[5:].upper()
                kept = [n for n in headed if n.startswith("lib1/")]
                if res.returncode != 1 or res.stdout.decode("latin-1").count(refusal) != len(kept):
                    fail("%s on FAT: status %d, %r" % (left, res.returncode, res.stdout[-300:]))
                after = tree(lib)
                for n in names:
                    if after[n] != (before[n] if n in kept or n in bare else renumbered(before[n], seq[n])):
                        fail("%s on FAT: %s is not as it should be" % (left, n))
                if after[left] != b"someone's file\r\n":
                    fail("%s on FAT: it changed" % left)
                os.unlink(os.path.join(lib, left))

            print("refusals: %.1f s" % (time.monotonic() - began))
            # Kills during numbering, each followed by a run that loses nothing.
            start = time.monotonic()
            run(lib)
            whole = time.monotonic() - start
            state = tree(lib)
            for k in range(KILLS):
                p = subprocess.Popen([binary, "-n%d" % VOLUME] + names, cwd=lib, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0.0, whole))
                p.send_signal(signal.SIGKILL)
                p.wait()
                now = tree(lib)
                for n in headed:
                    if now.get(n) not in (state[n], renumbered(state[n], seq[n])):
                        fail("kill %d on FAT: %s holds neither its old nor its new content" % (k, n))
                extra = set(now) - set(names) - {"hdrout"}
                if {os.path.basename(n) for n in extra} - {"HDR.$$$"}:
                    fail("kill %d on FAT: left %r (no NUM.BAK without links)" % (k, sorted(extra)))
                res = run(lib)
                if res.returncode != 0 or res.stderr:
                    fail("run after kill %d on FAT: status %d, %r" % (k, res.returncode, res.stderr[:200]))
                if extra and b" ...removed the leftover HDR.$$$" not in res.stdout:
                    fail("run after kill %d on FAT does not say it removed HDR.$$$" % k)
                after = tree(lib)
                for n in headed:
                    if after[n] != renumbered(now[n], seq[n]):
                        fail("run after kill %d on FAT: %s not renumbered once more" % (k, n))
                if set(after) - set(names) - {"hdrout"}:
                    fail("run after kill %d on FAT left %r" % (k, sorted(set(after) - set(names))))
                state = after

        # A disk that fills up during the copy: the file stays as it was.
        with fatdisk(top, "small", 1440, 12) as disk:
            big = b"/* HEADER: ZEB123.04; */\r\n" + b"int filler_of_the_disk;\r\n" * 12000
            with open(os.path.join(disk.mnt, "big.c"), "wb") as f:
                f.write(big)
            pad = os.path.join(disk.mnt, "pad")
            with open(pad, "wb") as f:
                try:
                    while True:
                        f.write(b"\0" * 65536)
                        f.flush()
                except OSError:
                    pass
            os.truncate(pad, max(os.path.getsize(pad) - 200000, 0))
            listed = "-o" + os.path.join(top, "biglist")
            res = subprocess.run([binary, "-n%d" % VOLUME, listed, "big.c"], cwd=disk.mnt,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            out = res.stdout.decode("latin-1")
            if out != "\nBIG.C ...Processing header ZEB123.04 ...could not write HDR.$$$, file left unchanged" \
                    or res.returncode != 0:
                fail("full FAT disk: status %d, %r" % (res.returncode, out[:300]))
            if readall(os.path.join(disk.mnt, "big.c")) != big:
                fail("full FAT disk: big.c changed")
            if sorted(os.listdir(disk.mnt)) != ["big.c", "pad"]:
                fail("full FAT disk: left %r" % sorted(os.listdir(disk.mnt)))
            os.unlink(pad)
            res = subprocess.run([binary, "-n%d" % VOLUME, listed, "big.c"], cwd=disk.mnt,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            if readall(os.path.join(disk.mnt, "big.c")) != renumbered(big, 1):
                fail("FAT disk with room again: big.c not renumbered")
    print("FAT: %d files, %d kills" % (len(names), KILLS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
