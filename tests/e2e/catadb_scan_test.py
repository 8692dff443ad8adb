#!/usr/bin/env python3
"""catadb scan and findings end to end, against SQLite and (when the server
programs are there) a PostgreSQL server of its own: a nested tree with
hidden entries, links, a FIFO and files of several blocks sharing numbers;
the records compared with what catalist lists and catadb load stores, on
the fixtures and on a generated library; findings with line and column as
catalist raises them; rescans after changes, deletions and a file that
vanishes between the walk and the read; the gate's exit statuses and JSON.

Usage: catadb_scan_test.py path/to/catalist (catadb beside it)
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench", "gen.py")

# Two blocks, the second sharing its number with another file; CR LF.
TWO_C = (b"/* HEADER: ZEB200.01;\r\nTITLE: First block;\r\nFILENAME: TWO.C;\r\n*/\r\n"
         b"/* HEADER: ZEB200.02;\r\nTITLE: Second block;\r\n*/\r\nint x;\r\n")
OTHER_C = b"/* HEADER: ZEB200.02;\nTITLE: Same number elsewhere;\n*/\n"
# Errors at known places: a printed one where the catalog number ends (its
# ';' is not read yet), then a fatal one at the ';' after the bad date, with
# a CR LF line end between them.
BAD_C = b"/* HEADER: ZEB099.01;\nTITLE: Bad;\r\nKEYWORDS: a, b;\nDATE: 13/5/86;\n*/\n"
BAD_FINDINGS = [(1, 21, 72, "ZEB disks begin at 100!"), (4, 14, 12, "date needed in date field")]

TREE = {
    "sort.c": s.SORT_C, "qsort.c": s.QSORT_C, "edge.c": s.EDGE_C, "bad.c": BAD_C,
    "sub/wc.c": s.WC_C, "sub/two.c": TWO_C, "sub/deep/cal.c": s.CAL_C, "sub/deep/RICH.H": s.RICH_C,
    "other/two.C": OTHER_C, "notes.txt": b"/* HEADER: ZEB202.01; */\n",
    ".git/hidden.c": s.CAL_C, "sub/.hidden.c": s.CAL_C,
}
SCANNED = ["bad.c", "edge.c", "link.c", "other/two.C", "qsort.c", "sort.c", "sub/deep/RICH.H",
           "sub/deep/cal.c", "sub/two.c", "sub/wc.c"]


def maketree(d):
    for name, data in TREE.items():
        os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    os.symlink("sub/deep", os.path.join(d, "linkdir"))      # a link to a directory: left out
    os.symlink("qsort.c", os.path.join(d, "link.c"))         # a link to a file: checked
    os.symlink("nowhere.c", os.path.join(d, "dangling.c"))   # a link to nothing: left out
    os.mkfifo(os.path.join(d, "fifo.c"))                     # no regular file: never opened


def catalistlist(catalist, d, names, work):
    """catalist's list file for the files names of d, in that order."""
    out = os.path.join(work, "hdrout-%d" % len(os.listdir(work)))
    r = s.run([catalist, "-o" + out] + names, d)
    if r.status != 0:
        raise RuntimeError("catalist failed: %r" % r)
    with open(out, "rb") as f:
        data = f.read()
    os.unlink(out)
    return data, r.out


def sameasload(catalist, catadb, db, newdb, d, names, work, what):
    """The scan's records are those that catalist lists and a load into a new
    catalog (newdb() names one) stores."""
    loaddb = newdb()
    data, _ = catalistlist(catalist, d, names, work)
    lf = os.path.join(work, "list-" + what)
    with open(lf, "wb") as f:
        f.write(data)
    r = s.run([catadb, "--db", loaddb, "load", lf], work)
    s.check(r.status == 0, "%s: catadb load of catalist's list (%r)" % (what, r))
    a, b = s.exportcsv(catadb, work, loaddb), s.exportcsv(catadb, work, db)
    s.check(len(a) > 1 and a == b, "%s: the scan stores the records of catalist's list file, entry by entry"
            " as a load does (%d and %d rows)" % (what, len(a), len(b)))


def scan(catadb, db, cwd, *args, env=None):
    p = subprocess.run([catadb, "--db", db, "scan"] + list(args), cwd=cwd, capture_output=True, timeout=300,
                       env=dict(os.environ, **(env or {})))
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def counts(out):
    m = re.search(r"scanned ([\d,]+) files?: ([\d,]+) added, ([\d,]+) changed, ([\d,]+) removed, ([\d,]+) unchanged", out)
    return tuple(int(x.replace(",", "")) for x in m.groups()) if m else None


def scanchecks(catalist, catadb, db, newdb, work):
    lib = os.path.join(work, "lib")
    maketree(lib)
    s.settle(lib)  # the rescans below find it unchanged

    # the first scan: nested directories; hidden entries, links to directories,
    # dangling links, FIFOs and other names left out
    st, out, err = scan(catadb, db, work, "lib")
    lines = out.splitlines()
    s.check(st == 0 and err == "" and lines[:-1] == ["added lib/" + n for n in SCANNED]
            and counts(out) == (10, 10, 0, 0, 0), "first scan adds the files checked, in path order (%r %r)" % (out, err))

    # the same records as catalist lists and load stores, on the fixtures
    sameasload(catalist, catadb, db, newdb, lib, SCANNED, work, "fixtures")

    # findings: line and column where the check stood, text as catalist prints it
    r = s.run([catadb, "--db", db, "findings"], work)
    got = r.out.decode().splitlines()
    _, console = catalistlist(catalist, lib, ["bad.c"], work)
    s.check(b"\n        Error 72: ZEB disks begin at 100!" in console
            and b"\n                12: date needed in date field" in console,
            "the messages are those catalist prints for the file (%r)" % console)
    want = ["lib/bad.c:%d:%d: error %d: %s" % f for f in BAD_FINDINGS]
    edge = [x for x in got if x.startswith("lib/edge.c:")]
    s.check(r.status == 1 and [x for x in got if x.startswith("lib/bad.c:")] == want
            # just after the word that is not the ';' the title needs
            and edge == ["lib/edge.c:5:57: error 56: title must end with semicolon in reference",
                         "lib/edge.c:5:57: error 40: Reference poorly formed in references field"],
            "findings: path:line:column: error N: message, status 1 (%r)" % r)
    r = s.run([catadb, "--db", db, "findings", "--json"], work)
    doc = json.loads(r.out.decode())
    s.check(r.status == 1 and [(x["line"], x["column"], x["error"], x["message"]) for x in doc
                               if x["path"] == "lib/bad.c"] == BAD_FINDINGS, "findings --json (%r)" % r)

    # the path of each entry where known, dups by file
    r = s.run([catadb, "--db", db, "dups"], work)
    s.check(r.status == 0 and r.out == b"ZEB101.03 lib/link.c\nZEB101.03 lib/qsort.c\n"
            b"ZEB200.02 lib/other/two.C\nZEB200.02 lib/sub/two.c\n",
            "dups lists the paths of the files that share a number (%r)" % r)
    r = s.run([catadb, "--db", db, "show", "ZEB200.02"], work)
    s.check(r.out == b"/* HEADER: ZEB200.02;\nTITLE: Same number elsewhere;\n*/\n/* HEADER: ZEB200.02;\n"
            b"TITLE: Second block;\n*/\n/* entry 1 of 2: lib/other/two.C */\n/* entry 2 of 2: lib/sub/two.c */\n",
            "show gives each block, then the file of each entry (%r)" % r)
    r = s.run([catadb, "--db", db, "find", "block"], work)
    s.check(sorted(r.out.splitlines()) == [b"ZEB200.01 First block\tlib/sub/two.c",
                                           b"ZEB200.02 Second block\tlib/sub/two.c"],
            "find gives the path after a tab (%r)" % r)
    r = s.run([catadb, "--db", db, "disk", "102"], work)
    s.check(r.out == b"ZEB102.01 Calendar\tlib/sub/deep/cal.c\nZEB102.05 Tree printer  \tlib/sub/deep/RICH.H\n"
            b"ZEB102.06 Edge\tlib/edge.c\n", "disk gives the paths (%r)" % r)

    # a rescan of an unchanged tree reads nothing
    st, out, err = scan(catadb, db, work, "lib")
    s.check(st == 0 and out.splitlines() == ["scanned 10 files: 0 added, 0 changed, 0 removed, 10 unchanged"],
            "rescan of an unchanged tree (%r %r)" % (out, err))
    before = s.exportcsv(catadb, work, db)

    # changes: content, time only, a new file in the same place with the same
    # size and time, a deleted file, a new file, and a fixed one
    def write(name, data):
        with open(os.path.join(lib, name), "wb") as f:
            f.write(data)
    write("sub/wc.c", s.WC_C.replace(b"Word counter", b"Word and line counter"))
    cal = os.path.join(lib, "sub/deep/cal.c")
    os.utime(cal, ns=(os.stat(cal).st_atime_ns, os.stat(cal).st_mtime_ns + 1000))
    q = os.path.join(lib, "qsort.c")
    old = os.stat(q)
    os.rename(q, q + ".tmp")
    shutil.copyfile(q + ".tmp", q)
    os.unlink(q + ".tmp")
    os.utime(q, ns=(old.st_atime_ns, old.st_mtime_ns))
    os.unlink(os.path.join(lib, "edge.c"))
    shutil.rmtree(os.path.join(lib, "other"))
    write("sub/new.c", b"/* HEADER: ZEB203.01;\nTITLE: Newcomer;\n*/\n")
    write("bad.c", b"/* HEADER: ZEB201.01;\nTITLE: Fixed;\n*/\n")
    s.settle(lib)  # and the scan after this one finds them unchanged
    st, out, err = scan(catadb, db, work, "lib/")
    # (link.c is a link to qsort.c, which is another file now)
    s.check(st == 0 and out.splitlines() == [
        "removed lib/edge.c", "removed lib/other/two.C",
        "changed lib/bad.c", "changed lib/link.c", "changed lib/qsort.c", "changed lib/sub/deep/cal.c",
        "added lib/sub/new.c", "changed lib/sub/wc.c", "scanned 9 files: 1 added, 5 changed, 2 removed, 3 unchanged"],
        "rescan: removed, changed (content, time, identity) and added files (%r %r)" % (out, err))
    after = s.exportcsv(catadb, work, db)
    touched = ("ZEB099.01", "ZEB101.08", "ZEB102.06", "ZEB200.02", "ZEB201.01", "ZEB203.01")
    s.check([x for x in after if x[0] not in touched] == [x for x in before if x[0] not in touched],
            "the entries of unchanged files stay as they were")
    r = s.run([catadb, "--db", db, "show", "ZEB102.06"], work)
    s.check(r.status == 1, "the entries of a deleted file are gone (%r)" % r)
    r = s.run([catadb, "--db", db, "dups"], work)
    s.check(r.out == b"ZEB101.03 lib/link.c\nZEB101.03 lib/qsort.c\n", "and so is the number it shared (%r)" % r)
    r = s.run([catadb, "--db", db, "find", "counter"], work)
    s.check(r.out == b"ZEB101.08 Word and line counter\tlib/sub/wc.c\n", "a changed file's entry is new (%r)" % r)
    # A list file cannot tell two files of one number apart when they stand
    # side by side (one entry for both); here link.c and qsort.c do not.
    remaining = sorted(set(n for n in SCANNED if n not in ("edge.c", "other/two.C", "qsort.c")) | {"sub/new.c"})
    sameasload(catalist, catadb, db, newdb, lib, remaining + ["qsort.c"], work, "after the rescan")

    # a clean catalog: the gate opens; a bad file closes it again
    write("sub/deep/RICH.H", s.RICH_C.replace(b"x" * 85, b"x" * 60))
    s.settle(lib)
    st, out, err = scan(catadb, db, work, "--check", "lib")
    s.check(st == 0 and counts(out) == (9, 0, 1, 0, 8), "scan --check of a clean tree: status 0 (%r)" % out)
    r = s.run([catadb, "--db", db, "findings"], work)
    s.check(r.status == 0 and r.out == b"", "findings of a clean catalog: nothing, status 0 (%r)" % r)
    r = s.run([catadb, "--db", db, "findings", "--json"], work)
    s.check(r.status == 0 and json.loads(r.out.decode()) == [], "findings --json of a clean catalog: [] (%r)" % r)
    write("sub/deep/worse.h", BAD_C)
    st, out, err = scan(catadb, db, work, "--check", "lib")
    s.check(st == 1 and out.splitlines()[-2:] == ["lib/sub/deep/worse.h:%d:%d: error %d: %s" % f
                                                  for f in BAD_FINDINGS],
            "scan --check with a bad file: its findings, status 1 (%r)" % out)

    # files that vanish between the walk and the read: a new one, and a known
    # one that changed; the scan goes on without them
    write("sub/gone.c", s.CAL_C)
    st, out, err = scan(catadb, db, work, "lib", env={"CATADB_TEST_VANISH": "lib/sub/gone.c"})
    s.check(st == 0 and err == "catadb: lib/sub/gone.c: vanished during the scan\n"
            and "added lib/sub/gone.c" not in out, "a new file that vanishes: a message, not stored (%r %r)" % (out, err))
    write("sub/new.c", b"/* HEADER: ZEB203.01;\nTITLE: Newcomer, changed;\n*/\n")
    st, out, err = scan(catadb, db, work, "lib", env={"CATADB_TEST_VANISH": "lib/sub/new.c"})
    s.check(st == 0 and "removed lib/sub/new.c" in out and "vanished during the scan" in err,
            "a changed file that vanishes is removed (%r %r)" % (out, err))
    r = s.run([catadb, "--db", db, "show", "ZEB203.01"], work)
    s.check(r.status == 1, "with its entries (%r)" % r)

    # operands: a file alone, other patterns, what is no operand
    st, out, err = scan(catadb, db, lib, "sort.c")
    s.check(st == 0 and counts(out) == (1, 1, 0, 0, 0), "a file operand is stored below its directory (%r)" % out)
    st, out, err = scan(catadb, db, work, "--include", "*.TXT", "lib")
    s.check(st == 0 and "added lib/notes.txt" in out and "removed lib/sort.c" in out,
            "--include gives the names to check; what it leaves out is gone (%r)" % out)
    for args in (["lib/missing"], ["lib/fifo.c"], []):
        st, out, err = scan(catadb, db, work, *args)
        s.check(st == 2 and out == "" and err.startswith("catadb: "), "scan %r: status 2 (%r)" % (args, err))

    # a load keeps the entries of scanned files; its own replace only its own
    lf = os.path.join(work, "over")
    with open(lf, "wb") as f:
        f.write(b"  5 ZEB101.07 Listed\r\n\x1a")
    for attempt in (1, 2):
        s.run([catadb, "--db", db, "load", lf], work)
        r = s.run([catadb, "--db", db, "show", "ZEB101.07"], work)
        s.check(r.out.count(b"/* HEADER: ZEB101.07;") == 2 and r.out.startswith(b"/* HEADER: ZEB101.07;\nTITLE: Line sorter;")
                and r.out.endswith(b"/* HEADER: ZEB101.07;\nTITLE: Listed;\n*/\n/* entry 1 of 2: sort.c */\n"),
                "load %d beside a scan replaces only what a load stored (%r)" % (attempt, r))
    changetimes(catadb, db, work)


def changetimes(catadb, db, work):
    """An edit that keeps size and modification time shows in the change
    time; a file whose times are not older than the scan is read again."""
    d = os.path.join(work, "times")
    s.writefiles(d, {"a.c": b"/* HEADER: ZEB204.01;\nTITLE: one;\n*/\n"})
    a = os.path.join(d, "a.c")
    os.utime(a, ns=(10**18, 10**18))  # in 2001: no newer than any scan
    s.settle(a)  # and its change time older too
    st, out, err = scan(catadb, db, work, "times")
    s.check(st == 0 and counts(out) == (1, 1, 0, 0, 0), "(fixture: a.c scanned, %r %r)" % (out, err))
    st, out, err = scan(catadb, db, work, "times")
    s.check(counts(out) == (1, 0, 0, 0, 1), "a file older than the scan that read it is not read again (%r)" % out)
    shutil.copy2(a, a + ".o")  # cp -p a.c a.c.o
    with open(a, "r+b") as f:  # sed -i s/one/ONE/ a.c, in place
        f.write(b"/* HEADER: ZEB204.01;\nTITLE: ONE;\n*/\n")
    old = os.stat(a + ".o")
    os.utime(a, ns=(old.st_atime_ns, old.st_mtime_ns))  # touch -r a.c.o a.c
    os.unlink(a + ".o")
    s.check(os.stat(a).st_mtime_ns == old.st_mtime_ns and os.stat(a).st_size == old.st_size,
            "(fixture: same size and modification time)")
    s.settle(a)
    st, out, err = scan(catadb, db, work, "times")
    r = s.run([catadb, "--db", db, "find", "--field", "title", "one"], work)
    s.check(st == 0 and out.splitlines()[0] == "changed times/a.c" and r.out == b"ZEB204.01 ONE\ttimes/a.c\n",
            "an edit that keeps size and time is read by the change time (%r %r)" % (out, r))
    # times not older than the scan: a later write within the same tick would
    # keep them, so such a file is read at every scan until it is older (and
    # listed as changed only when what it holds is new)
    os.utime(a, ns=(time.time_ns() + 3600 * 10**9,) * 2)
    for attempt, want in ((1, ["changed times/a.c", "scanned 1 file: 0 added, 1 changed, 0 removed, 0 unchanged"]),
                          (2, ["scanned 1 file: 0 added, 0 changed, 0 removed, 1 unchanged"])):
        st, out, err = scan(catadb, db, work, "times")
        s.check(st == 0 and out.splitlines() == want,
                "a file with a time newer than the scan, scan %d (%r)" % (attempt, out))
    os.utime(a, ns=(10**18, 10**18))
    s.settle(a)
    outs = [scan(catadb, db, work, "times")[1] for _ in range(2)]
    s.check([counts(o) for o in outs] == [(1, 0, 1, 0, 0), (1, 0, 0, 0, 1)],
            "and once its times are older, once more and then no longer (%r)" % outs)


def generated(catalist, catadb, db, newdb, work):
    """The same records as catalist and load on a generated library."""
    g = os.path.join(work, "gen")
    subprocess.run([sys.executable, GEN, "--count", "400", "--seed", "7", "--out", g], check=True)
    names = sorted(os.listdir(g))
    st, out, err = scan(catadb, db, work, "gen")
    s.check(st == 0 and counts(out) == (400, 400, 0, 0, 0), "generated library scanned (%r)" % err)
    sameasload(catalist, catadb, db, newdb, g, names, work, "generated library")
    st1 = s.run([catadb, "--db", db, "findings"], work)
    one = os.path.join(work, "one.db")
    p = subprocess.run([catadb, "--db", one, "scan", "gen"], cwd=work, capture_output=True,
                       env=dict(os.environ, CATALIST_THREADS="1"))
    st2 = s.run([catadb, "--db", one, "findings"], work)
    s.check(p.returncode == 0 and st1.status == 1 and st1.out == st2.out
            and s.exportcsv(catadb, work, one) == s.exportcsv(catadb, work, db),
            "one thread or many: the same catalog and findings")


def upgrade(catadb, work):
    """A catalog of schema version 2 or 3 is upgraded by a scan."""
    lib = os.path.join(work, "up")
    s.writefiles(lib, {"sort.c": s.SORT_C, "hdrout": b"  5 ZEB101.03 Listed before\r\n\x1a"})
    db = os.path.join(work, "v2.db")
    s.run([catadb, "--db", db, "load", "hdrout"], lib)
    con = sqlite3.connect(db)
    con.executescript("DROP INDEX entries_source; ALTER TABLE entries DROP COLUMN source;"
                      " DROP TABLE findings; DROP TABLE files; PRAGMA user_version = 2;")
    con.close()
    con = sqlite3.connect(db)
    s.check(con.execute("SELECT name FROM pragma_table_info('entries')").fetchall()[-1] == ("line",),
            "(fixture: the catalog has the entries of version 2)")
    con.close()
    r = s.run([catadb, "--db", db, "find", "listed"], lib)
    s.check(r.status == 2 and b"a load or scan upgrades it" in r.err, "a version 2 catalog is not read (%r)" % r)
    st, out, err = scan(catadb, db, lib, ".")
    r = s.run([catadb, "--db", db, "find", "listed", "OR", "sorter"], lib)
    s.check(st == 0 and r.out == b"ZEB101.03 Listed before\nZEB101.07 Line sorter\tsort.c\n",
            "a scan upgrades it and keeps what was loaded (%r %r)" % (err, r))
    # version 3: the files without their change time, read again by the next scan
    s.settle(lib)
    con = sqlite3.connect(db)
    con.executescript("ALTER TABLE files DROP COLUMN ctime; PRAGMA user_version = 3;")
    con.close()
    r = s.run([catadb, "--db", db, "find", "listed"], lib)
    s.check(r.status == 2 and b"schema version 3" in r.err and b"a load or scan upgrades it" in r.err,
            "a version 3 catalog is not read (%r)" % r)
    # an edit in place that keeps size and modification time: only the change
    # time, which version 3 did not keep, shows it
    sortc = os.path.join(lib, "sort.c")
    old = os.stat(sortc)
    with open(sortc, "r+b") as f:
        f.write(s.SORT_C.replace(b"VERSION: 1.20", b"VERSION: 1.21"))
    os.utime(sortc, ns=(old.st_atime_ns, old.st_mtime_ns))
    outs = [scan(catadb, db, lib, ".")[1] for _ in range(2)]
    r = s.run([catadb, "--db", db, "find", "listed", "OR", "sorter"], lib)
    s.check(outs[0].splitlines()[0] == "changed sort.c" and counts(outs[1]) == (1, 0, 0, 0, 1)
            and r.out == b"ZEB101.03 Listed before\nZEB101.07 Line sorter\tsort.c\n",
            "a scan upgrades it, reads its files once again and keeps what was loaded (%r %r)" % (outs, r))


def pgupgrade(catadb, srv, uri, work):
    """A PostgreSQL catalog of schema version 2 is upgraded by a scan, as an SQLite one."""
    srv.psql("DROP SCHEMA public CASCADE; CREATE SCHEMA public")
    lib = os.path.join(work, "up")
    s.writefiles(lib, {"sort.c": s.SORT_C, "hdrout": b"  5 ZEB101.03 Listed before\r\n\x1a"})
    s.run([catadb, "--db", uri, "load", "hdrout"], lib)
    srv.psql("DROP INDEX entries_source; ALTER TABLE entries DROP COLUMN source;"
             " DROP TABLE findings; DROP TABLE files; UPDATE catadb_schema SET version = 2")
    r = s.run([catadb, "--db", uri, "find", "listed"], lib)
    s.check(r.status == 2 and b"a load or scan upgrades it" in r.err,
            "PostgreSQL: a version 2 catalog is not read (%r)" % r)
    st, out, err = scan(catadb, uri, lib, ".")
    r = s.run([catadb, "--db", uri, "find", "listed", "OR", "sorter"], lib)
    s.check(st == 0 and r.out == b"ZEB101.03 Listed before\nZEB101.07 Line sorter\tsort.c\n",
            "PostgreSQL: a scan upgrades it and keeps what was loaded (%r %r)" % (err, r))


def unreadable(catadb):
    """A file that cannot be read is reported, and the gate does not pass it."""
    with s.otheruser(catadb) as o:
        if o.skip("the unreadable file"):
            return
        d = os.path.join(o.dir, "locked")
        s.writefiles(d, {"good.c": s.SORT_C, "locked.c": s.CAL_C})
        os.chmod(os.path.join(d, "locked.c"), 0)
        os.chmod(d, 0o777)
        db = os.path.join(d, "l.db")
        for gate, status in (([], 0), (["--check"], 1)):
            r = s.run(o.prefix + [o.catadb, "--db", db, "scan"] + gate + [d], o.dir)
            s.check(r.status == status and b"locked.c: not read: Permission denied" in r.err
                    and b"scanned 1 file:" in r.out, "scan %r of a tree with an unreadable file: status %d (%r)"
                    % (gate, status, r))
        s.check(b"1 file could not be checked" in r.err, "the gate says why it failed (%r)" % r)
        # Stored while it could be read, then locked: a rescan keeps what the
        # catalog holds of it, and a scan that can read it again finds it as it was.
        db = os.path.join(d, "k.db")
        os.chmod(os.path.join(d, "locked.c"), 0o644)
        r = s.run(o.prefix + [o.catadb, "--db", db, "scan", d], o.dir)
        s.check(r.status == 0 and b"scanned 2 files: 2 added" in r.out, "both files stored (%r)" % r)
        os.chmod(os.path.join(d, "locked.c"), 0)
        r = s.run(o.prefix + [o.catadb, "--db", db, "scan", d], o.dir)
        shown = d.encode() + b"/locked.c"
        s.check(r.err == b"catadb: " + shown + b": not read: Permission denied; what the catalog holds of it is kept\n"
                and b"removed" not in r.out.replace(b"0 removed", b""),
                "a file no longer readable is kept (%r)" % r)
        r = s.run(o.prefix + [o.catadb, "--db", db, "find", "calendar"], o.dir)
        s.check(r.status == 0 and b"locked.c" in r.out, "its entry is still found (%r)" % r)
        os.chmod(os.path.join(d, "locked.c"), 0o644)
        r = s.run(o.prefix + [o.catadb, "--db", db, "scan", d], o.dir)
        s.check(r.status == 0 and r.err == b"" and b"0 added" in r.out and b"0 removed" in r.out,
                "readable again, it is the same file (%r)" % r)


def pathorder(catadb, work):
    """The files of a tree go in by the order of their whole paths below the
    root, bytewise, not directory by directory in the order of the names:
    'a b.c' and 'a-b/' and 'a.c' come before 'a/', whose name alone sorts
    first. A rescan compares them in that order with the catalog's."""
    d = os.path.join(work, "order")
    names = ["a/x.c", "a/z/w.c", "a-b/y.c", "a b.c", "a.c", "a0.c", "b.c", "a/x.c.d/v.c"]
    for n in names:
        os.makedirs(os.path.dirname(os.path.join(d, n)), exist_ok=True)
        with open(os.path.join(d, n), "wb") as f:
            f.write(b"/* HEADER: ZEB203.01;\nTITLE: order;\n*/\n")
    s.settle(d)
    db = os.path.join(work, "order.db")
    st, out, err = scan(catadb, db, d, ".")
    s.check(st == 0 and out.splitlines()[:-1] == ["added " + n for n in sorted(names)],
            "a tree's files are added in the bytewise order of their paths (%r %r)" % (out, err))
    st, out, err = scan(catadb, db, d, ".")
    s.check(st == 0 and counts(out) == (8, 0, 0, 0, 8), "and a rescan finds each as it was (%r %r)" % (out, err))
    for n in ("a-b/y.c", "a.c", "a/z/w.c"):
        os.unlink(os.path.join(d, n))
    with open(os.path.join(d, "a/y.c"), "wb") as f:
        f.write(b"/* HEADER: ZEB203.02;\nTITLE: new;\n*/\n")
    s.settle(d)
    st, out, err = scan(catadb, db, d, ".")
    s.check(st == 0 and out.splitlines() == ["removed a-b/y.c", "removed a.c", "removed a/z/w.c", "added a/y.c",
                                             "scanned 6 files: 1 added, 0 changed, 3 removed, 5 unchanged"],
            "files gone among them are removed in that order, a new one added (%r %r)" % (out, err))


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-scan-") as work:
        for a in (["scan", "--help"], ["findings", "--help"]):
            r = s.run([catadb] + a, work)
            s.check(r.status == 0 and r.out.startswith(b"Usage: catadb [--db TARGET] " + a[0].encode()),
                    "%s --help" % a[0])
        sq = os.path.join(work, "sq")
        os.makedirs(sq)
        made = []

        def newsqlite():
            made.append(0)
            return os.path.join(sq, "load%d.db" % len(made))
        scanchecks(catalist, catadb, os.path.join(sq, "scan.db"), newsqlite, sq)
        generated(catalist, catadb, os.path.join(sq, "gen.db"), newsqlite, sq)
        upgrade(catadb, sq)
        unreadable(catadb)
        pathorder(catadb, sq)

        bindir = s.serverbin()
        if bindir is None or s.nolibpq(catadb):
            if os.environ.get("CI"):
                s.check(False, "PostgreSQL server programs and libpq are needed under CI")
            else:
                print("SKIP the PostgreSQL half: no server programs or no libpq")
            s.finish()
        srv = s.server(bindir)
        try:
            uri = srv.start()

            def newpg():
                made.append(0)
                srv.psql("CREATE DATABASE loaded%d" % len(made))
                return uri.replace("/catalog?", "/loaded%d?" % len(made))
            pg = os.path.join(work, "pg")
            os.makedirs(pg)
            scanchecks(catalist, catadb, uri, newpg, pg)
            pgupgrade(catadb, srv, uri, pg)
        except RuntimeError as e:
            s.check(False, str(e))
        finally:
            srv.stop()
    s.finish()


if __name__ == "__main__":
    main()
