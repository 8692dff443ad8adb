#!/usr/bin/env python3
"""catadb against SQLite: load, reload, refused input, find, show round trip
through catalist, disk, export, help and exit statuses; also the default
database catalog.db in the current directory.

Usage: catadb_sqlite_test.py path/to/catalist (catadb beside it)
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import time
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402


def readchecks(catadb, db, work):
    """Every command but load and reindex reads without writing."""
    # a catalog that its reader may not write, in a directory it may not write
    ro = os.path.join(work, "ro")
    os.makedirs(ro)
    shutil.copy(db, ro)
    rodb = os.path.join(ro, os.path.basename(db))
    os.chmod(rodb, 0o444)
    os.chmod(ro, 0o555)
    prefix = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
    if prefix:
        os.chmod(work, 0o755)
    for args in (["find", "sort"], ["show", "ZEB101.07"], ["disk", "101"], ["dups"], ["export", "--csv"]):
        r = s.run(prefix + [catadb, "--db", rodb] + args, work)
        s.check(r.status == 0 and b"catadb:" not in r.err, "%s reads a read-only catalog (%r)" % (args[0], r))
    r = s.run(prefix + [catadb, "--db", rodb, "load", os.path.join(work, "lib", "hdrout")], work)
    s.check(r.status == 2, "load into it fails (%r)" % r)
    s.check(sorted(os.listdir(ro)) == [os.path.basename(db)], "and nothing beside it was made")
    os.chmod(ro, 0o755)

    # a find while a load holds the write lock answers at once from what is committed
    con = sqlite3.connect(db, isolation_level=None, timeout=30)
    con.execute("PRAGMA journal_mode = WAL")
    con.execute("BEGIN IMMEDIATE")
    con.execute("DELETE FROM records")
    start = time.monotonic()
    r = s.run([catadb, "--db", db, "find", "sort"], work)
    took = time.monotonic() - start
    s.check(r.status == 0 and r.out.startswith(b"ZEB101.03 ") and took < 5,
            "find during a write transaction reads at once (%.1f s, %r)" % (took, r))
    con.execute("ROLLBACK")
    con.close()

    # files that hold no catalog of this version
    other = os.path.join(work, "other.db")
    con = sqlite3.connect(other)
    con.execute("CREATE TABLE notes (x)")
    con.commit()
    con.close()
    r = s.run([catadb, "--db", other, "find", "sort"], work)
    s.check(r.status == 2 and b"no catalog here" in r.err, "an SQLite file without a catalog (%r)" % r)
    old = os.path.join(work, "old.db")
    con = sqlite3.connect(old)
    con.execute("CREATE TABLE entries (catno)")
    con.execute("PRAGMA user_version = 7")
    con.commit()
    con.close()
    for cmd in (["find", "sort"], ["load", os.path.join(work, "lib", "hdrout")]):
        r = s.run([catadb, "--db", old] + cmd, work)
        s.check(r.status == 2 and b"schema version 7" in r.err, "%s: a catalog of another schema version (%r)" % (cmd[0], r))


def concurrentchecks(catadb, work):
    """Loads into one catalog at once wait their turn: none fails as locked."""
    d = os.path.join(work, "concurrent")
    lines = []
    for disk in range(300, 310):
        for f in range(1, 101):
            lines.append(b"  5 ZEB%d.%02d Title %d %d\r\n 11 ZEB%d.%02d F%d.C\r\n" % (disk, f, disk, f, disk, f, f))
    s.writefiles(d, {"h1k": b"".join(lines) + b"\x1a"})
    for attempt in range(5):
        db = os.path.join(d, "n%d.db" % attempt)
        r = s.run([catadb, "--db", db, "load", "h1k"], d)
        alone = s.exportcsv(catadb, d, db)
        ps = [subprocess.Popen([catadb, "--db", db, "load", "h1k"], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE) for _ in range(4)]
        outs = [p.communicate(timeout=300) + (p.returncode,) for p in ps]
        s.check(r.status == 0 and all(o[2] == 0 and o[1] == b"" for o in outs)
                and all(o[0] == b"loaded 1000 entries (2000 records) from 1 list files; replaced 1000 stored entries\n"
                        for o in outs), "four loads at once, try %d: each waits its turn (%r)" % (attempt + 1, outs))
        s.check(s.exportcsv(catadb, d, db) == alone, "and the catalog is as after one load")


class writelock:
    """The load lock of an SQLite catalog: its write lock, held by the test's
    own connection. A writer that does not wait its turn gives up when a
    reader would, after 10 seconds; that is all that tells the two apart, so
    the holder counts the waiters waiting when they have waited longer."""

    def __init__(self, db):
        self.db = db

    def hold(self, sql):
        self.con = sqlite3.connect(self.db, isolation_level=None, timeout=30)
        self.con.execute("PRAGMA journal_mode = WAL")
        self.con.execute("BEGIN IMMEDIATE")
        self.con.execute(sql)
        self.since = time.monotonic()

    def waiting(self, n):
        return time.monotonic() - self.since > 12

    def release(self):
        self.con.execute("COMMIT")
        self.con.close()

    def counts(self):
        con = sqlite3.connect(self.db)
        got = con.execute("SELECT (SELECT count(*) FROM entries), (SELECT count(*) FROM search),"
                          " (SELECT count(*) FROM search WHERE rowid NOT IN (SELECT id FROM entries))").fetchone()
        con.close()
        return got


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-sqlite-") as work:
        s.usagechecks(catadb, work)
        db = os.path.join(work, "cat.db")
        rows = s.corechecks(catalist, catadb, db, work)
        s.faultchecks(catalist, catadb, db, work)
        s.querychecks(catadb, db, work)
        s.closedchecks(catadb, db, work)
        readchecks(catadb, db, work)
        concurrentchecks(catadb, work)

        # the librarian's own SQL on the documented schema
        con = sqlite3.connect(db)
        got = con.execute("SELECT e.catno, r.text FROM entries e JOIN records r ON r.entry = e.id"
                          " JOIN fields f ON f.code = r.code"
                          " WHERE f.name = 'keywords' AND r.text = 'sort' ORDER BY e.disk, e.file").fetchall()
        s.check(got == [("ZEB101.03", "sort"), ("ZEB101.07", "sort")], "SQL over entries, records, fields")
        got = con.execute("SELECT e.catno FROM search JOIN entries e ON e.id = search.rowid"
                          " WHERE search MATCH 'keywords: tree'").fetchall()
        s.check(got == [("ZEB102.05",)], "the FTS5 table search answers SQL")
        con.execute("DELETE FROM records WHERE code = 9 AND entry = (SELECT id FROM entries WHERE catno = 'ZEB102.05')")
        con.commit()
        con.close()
        r = s.run([catadb, "--db", db, "reindex"], work)
        r2 = s.run([catadb, "--db", db, "find", "--field", "keywords", "tree"], work)
        s.check(r.status == 0 and r2.status == 1, "reindex follows records changed by SQL")

        s.reindexwaits(catadb, db, work, writelock(db))

        # the default database is catalog.db in the current directory
        lib = os.path.join(work, "lib")
        r = s.run([catadb, "load", "hdrout"], lib)
        s.check(r.status == 0 and os.path.exists(os.path.join(lib, "catalog.db")), "default database catalog.db")
        r = s.run([catadb, "disk", "101"], lib)
        s.check(r.status == 0 and r.out.startswith(b"ZEB101.03 "), "and the other commands use it")

        # a database that cannot be opened
        r = s.run([catadb, "--db", os.path.join(work, "no", "such", "dir.db"), "load", "hdrout"], lib)
        s.check(r.status == 2 and r.err.startswith(b"catadb: "), "a database that cannot be created: status 2")
    s.finish()


if __name__ == "__main__":
    main()
