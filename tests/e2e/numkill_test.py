#!/usr/bin/env python3
"""Kills numbering runs over a few hundred files at random moments.

After every kill each file holds, under its own name, exactly its content
before the run or exactly that content renumbered; a HDR.$$$ left behind is a
piece of a renumbered copy, a NUM.BAK a second name or an old content. A
following run removes what was left, says so on the first file's line, and
renumbers every file exactly once more and lists every file without a header
exactly once. A HDR.$$$ that is no file's copy is not removed: every file with
a header is left unchanged, the closing line counts them and the status is 1.

The files are renumbered in batches of BATCH (their copies made durable
together, then put in place one after the other in the run's order): after a
kill the renumbered files are the first ones of the run, however many of a
batch were put in place, and some kills fall in the middle of a batch.

usage: numkill_test.py path/to/catalist
"""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalistsupport import fail, failures, readall  # noqa: E402

VOLUME = 150
TEMP, BAK = "HDR.$$$", "NUM.BAK"
SEED = 4711
BUDGET = 30.0  # seconds spent killing runs
MAXKILLS = 60
BATCH = 64  # files whose copies wait for one sync (NUMBATCH)


def dosdata(raw):
    """The characters a DOS text read gives: up to 0x1A, CR LF as LF, a last CR lost."""
    cut = raw.find(b"\x1a")
    if cut >= 0:
        raw = raw[:cut]
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == 0x0D:
            if i + 1 < len(raw) and raw[i + 1] == 0x0A:
                out.append(0x0A)
                i += 2
                continue
            if i + 1 == len(raw):
                break
        out.append(c)
        i += 1
    return bytes(out)


def renumbered(raw, seq):
    """The file's bytes after renumbering: up to the first ':', the new number,
    the rest after the ';' that follows, a line end and 0x1A, every LF as CR LF."""
    text = dosdata(raw)
    colon = text.index(b":")
    semi = text.index(b";", colon + 1)
    assert semi - colon - 1 < 200
    new = text[: colon + 1] + b"  ZEB%03d.%02d;" % (VOLUME, seq) + text[semi + 1:] + b"\n"
    return new.replace(b"\n", b"\r\n") + b"\x1a"


def makefiles(rng):
    """name -> bytes, and the names of the files without a header: headers of
    several shapes, bodies of many sizes."""
    files, bare = {}, set()
    for i in range(300):
        name = "f%03d.c" % i
        body = b"".join(b"int v%d = %d;\r\n" % (j, rng.randrange(1000))
                        for j in range(rng.choice([0, 1, 5, 40, 300])))
        shape = i % 7
        if i % 41 == 3:
            files[name] = b"/* no header here */\r\n" + body
            bare.add(name)
        elif i % 43 == 8:
            files[name] = b"int main(void) { return 0; }\r\n"
            bare.add(name)
        elif shape == 0:
            files[name] = b"/* HEADER: ZEB123.%02d; TITLE: File %d; */\r\n" % (i % 100, i) + body
        elif shape == 1:
            files[name] = (b"/*HEADER:ZEB101.07;*/\n" + body).replace(b"\r\n", b"\n")
        elif shape == 2:
            files[name] = b"\r\n\r\n  /* HEADER:\r\n   ZEB200.01  ; */\r\n" + body
        elif shape == 3:
            files[name] = b"/* HEADER: ZEB300.09; */" + body + b"\r"  # a last lone CR is lost
        elif shape == 4:
            files[name] = b"/* HEADER: ZEB300.09; */\r\n" + body + b"\x1atail after the end\r\n"
        elif shape == 5:
            files[name] = b"/* HEADER: ZEB123.04; TITLE: Long; */\r\n" + body * 20  # several blocks
        else:
            files[name] = b"/* HEADER:" + b" " * 150 + b"ZEB123.04; */\r\n" + body
    return files, bare


def main():
    binary = os.path.abspath(sys.argv[1])
    rng = random.Random(SEED)
    with tempfile.TemporaryDirectory(prefix="catalist-numkill-") as work:
        files, bareset = makefiles(rng)
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        names = sorted(files)
        seq = {n: i + 1 for i, n in enumerate(names)}  # every opened file is counted
        headed = [n for n in names if n not in bareset]
        bare = [n for n in names if n in bareset]
        assert len(bare) >= 5 and len(headed) > 250
        argv = [binary, "-n%d" % VOLUME] + names
        state = dict(files)

        def run_to_end():
            res = subprocess.run(argv, cwd=work, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120)
            return res

        def check_complete(res, label):
            """A complete run: every file with a header renumbered once more, nothing else."""
            if res.returncode != 0 or res.stderr:
                fail("%s: status %d, stderr %r" % (label, res.returncode, res.stderr[:200]))
            for n in names:
                want = renumbered(state[n], seq[n]) if n in headed else state[n]
                got = readall(os.path.join(work, n))
                if got != want:
                    fail("%s: %s holds %r, not its renumbered content"
                         % (label, n, got if got is None else got[:80]))
                state[n] = got
            listed = b"".join(b"/* HEADER: ZEB%03d.%02d; FILENAME: %s; */\r\n"
                              % (VOLUME, seq[n], n.upper().encode()) for n in bare) + b"\x1a"
            if readall(os.path.join(work, "hdrout")) != listed:
                fail("%s: the list file does not list each file without a header once" % label)
            left = sorted(set(os.listdir(work)) - set(names) - {"hdrout"})
            if left:
                fail("%s: files left over: %r" % (label, left))

        # How long a whole run takes, so that the kills fall inside runs.
        start = time.monotonic()
        check_complete(run_to_end(), "first complete run")
        whole = max(time.monotonic() - start, 0.05)

        kills = 0
        inside = 0  # kills that left part of a batch renumbered
        leftovers_seen = 0
        kinds = {"HDR.$$$, empty": 0, "HDR.$$$, a copy": 0, "NUM.BAK, a second": 0, "NUM.BAK, the old": 0}
        began = time.monotonic()
        while kills < MAXKILLS and time.monotonic() - began < BUDGET and not failures:
            before = dict(state)
            p = subprocess.Popen(argv, cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0.0, whole))
            p.send_signal(signal.SIGKILL)
            p.wait()
            kills += 1
            label = "kill %d" % kills
            for n in names:
                got = readall(os.path.join(work, n))
                if n in headed and got not in (before[n], renumbered(before[n], seq[n])):
                    fail("%s: %s holds neither its old nor its complete new content" % (label, n))
                elif n not in headed and got != before[n]:
                    fail("%s: %s, which has no header, changed" % (label, n))
                state[n] = got
            done = [n for n in headed if state[n] != before[n]]
            if done != headed[:len(done)]:
                fail("%s: the renumbered files are not the first ones of the run" % label)
            if 0 < len(done) < len(headed) and len(done) % BATCH != 0:
                inside += 1
            extra = set(os.listdir(work)) - set(names) - {"hdrout"}
            if extra - {TEMP, BAK}:
                fail("%s: unexpected files %r" % (label, sorted(extra - {TEMP, BAK})))
            if BAK in extra:
                old = readall(os.path.join(work, BAK))
                if not any(old == before[n] for n in headed):
                    fail("%s: NUM.BAK is no file's old content" % label)
            if TEMP in extra:
                part = readall(os.path.join(work, TEMP))
                if not any(renumbered(before[n], seq[n]).startswith(part) for n in headed):
                    fail("%s: HDR.$$$ is no piece of a renumbered copy" % label)
            if extra & {TEMP, BAK}:
                # The following run removes each leftover, saying so on the
                # first file's line, then renumbers every file.
                leftovers_seen += 1
                res = run_to_end()
                out = res.stdout.decode("latin-1")
                first = out[:out.find("\n", 1) if out.find("\n", 1) > 0 else len(out)]
                for name in sorted(extra & {TEMP, BAK}):
                    if " ...removed the leftover %s" % name not in first:
                        fail("%s: the following run's first line does not say it removed %s: %r"
                             % (label, name, first[:300]))
                for kind in kinds:
                    kinds[kind] += first.count(kind)
                check_complete(res, "run after %s" % label)
                continue
            if kills % 10 == 0 and not failures:
                check_complete(run_to_end(), "complete run after %s" % label)

        if not failures:
            check_complete(run_to_end(), "last complete run")

        # A HDR.$$$ that is no copy of a file here is kept, and so is every file.
        with open(os.path.join(work, TEMP), "wb") as f:
            f.write(b"someone's copy\r\n")
        res = run_to_end()
        out = res.stdout.decode("latin-1")
        refused = out.count(" ...HDR.$$$ already exists, file left unchanged")
        closing = ("\nLeft unchanged because of HDR.$$$, NUM.BAK or another run: %d file(s). "
                   "When no other run is going, save what you need of HDR.$$$ and NUM.BAK, "
                   "delete them and run again." % len(headed))
        if res.returncode != 1 or refused != len(headed) or not out.endswith(closing):
            fail("a foreign HDR.$$$: status %d, %d files refused, end %r"
                 % (res.returncode, refused, out[-300:]))
        for n in names:
            if readall(os.path.join(work, n)) != state[n]:
                fail("a foreign HDR.$$$: %s changed" % n)
        if readall(os.path.join(work, TEMP)) != b"someone's copy\r\n":
            fail("a foreign HDR.$$$ was not kept as it was")
        os.unlink(os.path.join(work, TEMP))
        if not failures:
            check_complete(run_to_end(), "complete run after the foreign HDR.$$$")
        print("%d kills, %d inside a batch, %d with a leftover, a whole run takes %.2f s"
              % (kills, inside, leftovers_seen, whole))
        print("leftovers removed: %r" % kinds)
        if kills < 5:
            fail("only %d kills within the time budget" % kills)
        if inside == 0:
            fail("no kill fell in the middle of a batch")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
