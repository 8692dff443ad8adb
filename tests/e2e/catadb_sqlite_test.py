#!/usr/bin/env python3
"""catadb against SQLite: load, reload, refused input, find, show round trip
through catalist, disk, export, help and exit statuses; also the default
database catalog.db in the current directory.

Usage: catadb_sqlite_test.py path/to/catalist (catadb beside it)
"""
import fcntl
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import time
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402


def readchecks(catadb, db, work):
    """Every command but load and reindex reads without writing."""
    # a catalog that its reader may not write, in a directory it may not write
    with s.otheruser(catadb) as o:
        if not o.skip("the read-only catalog"):
            ro = os.path.join(o.dir, "ro")
            os.makedirs(ro)
            shutil.copy(db, ro)
            rodb = os.path.join(ro, os.path.basename(db))
            hdrout = shutil.copy(os.path.join(work, "lib", "hdrout"), o.dir)
            os.chmod(hdrout, 0o444)
            os.chmod(rodb, 0o444)
            os.chmod(ro, 0o555)
            for args in (["find", "sort"], ["show", "ZEB101.07"], ["disk", "101"], ["dups"], ["export", "--csv"]):
                r = s.run(o.prefix + [o.catadb, "--db", rodb] + args, o.dir)
                s.check(r.status == 0 and b"catadb:" not in r.err, "%s reads a read-only catalog (%r)" % (args[0], r))
            r = s.run(o.prefix + [o.catadb, "--db", rodb, "load", hdrout], o.dir)
            s.check(r.status == 2 and (b"readonly" in r.err or b"read-only" in r.err),
                    "load into it fails: the catalog is read-only (%r)" % r)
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
    d = s.thousandentries(os.path.join(work, "concurrent"))
    for attempt in range(5):
        db = os.path.join(d, "n%d.db" % attempt)
        r = s.run([catadb, "--db", db, "load", "h1k"], d)
        alone = s.exportcsv(catadb, d, db)
        outs = s.loadsatonce(catadb, db, d, 4)
        s.check(r.status == 0 and all(o[2] == 0 and o[1] == b"" and o[0] == s.LOADED1K for o in outs),
                "four loads at once, try %d: each waits its turn (%r)" % (attempt + 1, outs))
        s.check(s.exportcsv(catadb, d, db) == alone, "and the catalog is as after one load")


# A reader of the catalog in a process of its own: it begins a read
# transaction, says how many entries it sees, ends the transaction on the
# first line of its input and closes on the second (the last connection to
# close folds the WAL into the file, which would hide what a load left).
READER = r"""
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("BEGIN")
print(con.execute("SELECT count(*) FROM entries").fetchone()[0], flush=True)
sys.stdin.readline()
con.execute("COMMIT")
print("ended", flush=True)
sys.stdin.readline()
"""


class reader:
    def __init__(self, db):
        self.p = subprocess.Popen([sys.executable, "-c", READER, db], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.seen = int(self.p.stdout.readline())

    def end(self):
        self.p.stdin.write(b"\n")
        self.p.stdin.flush()
        self.p.stdout.readline()

    def close(self):
        self.p.communicate(b"\n", timeout=60)


def checkpointing(db):
    """Whether another process holds the checkpoint lock of db's WAL (byte
    121 of the -shm file, as SQLite's file format lays the locks out)."""
    try:
        fd = os.open(db + "-shm", os.O_RDWR)
    except FileNotFoundError:
        return False
    try:
        got = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack("@hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 121, 1, 0))
        return struct.unpack("@hhqqi4x", got)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def walchecks(catadb, work):
    """A load beside a reader ends with what it wrote in the database file
    itself: a copy of that file alone holds the new catalog. And backup
    copies a consistent catalog while others read and write it."""
    d = os.path.join(work, "wal")
    db = os.path.join(d, "catalog.db")
    s.writefiles(d, {"old": b"  5 ZEB111.01 Echidna\r\n\x1a", "new": b"  5 ZEB111.02 Platypus\r\n\x1a"})
    r = s.run([catadb, "--db", db, "load", "old"], d)
    con = sqlite3.connect(db)
    con.execute("PRAGMA journal_mode = WAL")  # as a reader beside an earlier load leaves it
    con.close()
    rd = reader(db)
    try:
        p = subprocess.Popen([catadb, "--db", db, "load", "new"], cwd=d, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        while p.poll() is None and not checkpointing(db):
            time.sleep(0.02)
        found = s.run([catadb, "--db", db, "find", "platypus"], d)
        s.check(r.status == 0 and rd.seen == 1 and p.poll() is None and found.status == 0,
                "a load beside a reader commits, then waits for the reader to fold its pages into the file"
                " (%r, %r)" % (p.poll(), found))
        rd.end()
        out, err = p.communicate(timeout=300)
        copy = os.path.join(d, "copy.db")
        shutil.copyfile(db, copy)  # the file alone, while the reader is still connected
        r = s.run([catadb, "--db", copy, "find", "platypus"], d)
        s.check(p.returncode == 0 and err == b"" and r.status == 0 and r.out == b"ZEB111.02 Platypus\n",
                "once the reader is done the load ends, and a copy of the file alone holds its entry (%r)" % r)
        s.check(not os.path.exists(db + "-wal") or os.path.getsize(db + "-wal") == 0,
                "and nothing is left in the WAL file")
    finally:
        rd.close()

    # backup while a reader holds the old catalog and a writer has changed it
    # without committing: the catalog as committed, in a file that reads alone
    rd = reader(db)
    con = sqlite3.connect(db, isolation_level=None)
    con.execute("BEGIN IMMEDIATE")
    con.execute("DELETE FROM records")
    try:
        r = s.run([catadb, "--db", db, "backup", "saved.db"], d)
        s.check(r.status == 0 and r.out == b"backed up %s to saved.db\n" % db.encode() and r.err == b"",
                "backup beside a reader and a writer (%r)" % r)
    finally:
        con.execute("ROLLBACK")
        con.close()
        rd.close()
    s.check([n for n in sorted(os.listdir(d)) if n.startswith("saved.db")] == ["saved.db"],
            "the copy and nothing beside it (%r)" % sorted(os.listdir(d)))
    saved = os.path.join(d, "saved.db")
    s.check(s.exportcsv(catadb, d, saved) == s.exportcsv(catadb, d, db), "the copy holds the committed catalog")
    con = sqlite3.connect(saved)
    mode = con.execute("PRAGMA journal_mode").fetchone()[0]
    con.close()
    s.check(mode == "delete" and not os.path.exists(saved + "-wal"), "in a file that reads alone (%s)" % mode)

    # nothing is replaced, nor a journal taken for the copy's own
    with open(os.path.join(d, "notes-wal"), "wb") as f:
        f.write(b"notes")
    for name in ("saved.db", "notes"):
        before = s.tree(d)
        r = s.run([catadb, "--db", db, "backup", name], d)
        s.check(r.status == 2 and r.out == b"" and r.err.startswith(b"catadb: ") and b"exists" in r.err
                and s.tree(d) == before, "backup refuses %s, changing nothing (%r)" % (name, r))
    r = s.run([catadb, "--db", db, "backup", "nodir/saved.db"], d)
    s.check(r.status == 2 and r.err == b"catadb: nodir/saved.db: No such file or directory\n",
            "backup into a folder that is not there (%r)" % r)
    r = s.run([catadb, "--db", os.path.join(d, "none.db"), "backup", "other.db"], d)
    s.check(r.status == 2 and b"no catalog here" in r.err and not os.path.exists(os.path.join(d, "other.db")),
            "backup of no catalog makes no file (%r)" % r)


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


def targetchecks(catadb, work):
    """How --db names the database, and the messages about one it cannot use.
    The PostgreSQL targets here reach no server (a socket folder that does
    not exist), so they fail at once, and as well without libpq."""
    d = os.path.join(work, "targets")
    s.writefiles(d, {"hdrout": b"  5 ZEB101.01 a title\r\n\x1a"})
    before = sorted(os.listdir(d))
    secret = b"SECRETpw"
    # PostgreSQL targets: a keyword string, a URI in any case; and texts that
    # hold a password but are neither, refused as bad usage
    pg = ["host=/nonexistent password=SECRETpw", "hostaddr=127.0.0.1 port=1 password=SECRETpw", "  dbname = catalog  password = 'SECRETpw' host=/nonexistent",
          "host=/nonexistent user=librarian password=SECRET pw", "host=/nonexistent pasword=SECRETpw",
          "POSTGRESQL://librarian:SECRETpw@/catalog?host=/nonexistent",
          "Postgres://librarian@/catalog?host=/nonexistent&password=SECRETpw"]
    refused = ["./x password=SECRETpw", "HOST=/nonexistent PASSWORD=SECRETpw", "lib/Password = SECRETpw"]
    for target in pg + refused:
        for args in (["load", "nosuch.lst"], ["load", "hdrout"], ["find", "sort"], ["scan", "."]):
            r = s.run([catadb, "--db", target] + args, d)
            s.check(r.status == 2 and r.err.startswith(b"catadb: ") and secret not in r.err and b"SECRET" not in r.err
                    and r.out == b"" and sorted(os.listdir(d)) == before,
                    "--db %r %s: status 2, no password shown, no file made (%r)" % (target, " ".join(args), r))
            if target in refused:
                s.check(b"not taken for a file name" in r.err and b"Try 'catadb" in r.err,
                        "--db %r %s: refused as bad usage (%r)" % (target, " ".join(args), r))
            else:
                s.check(b"not taken for a file name" not in r.err and
                        (b"connection" in r.err or b"without PostgreSQL support" in r.err),
                        "--db %r %s: read as a PostgreSQL target (%r)" % (target, " ".join(args), r))
    r = s.run([catadb, "--db", "host=/nonexistent password=SECRETpw", "find", "sort"], d)
    s.check(r.err.startswith(b"catadb: host=/nonexistent: "), "a keyword string is shown without its password (%r)" % r)
    r = s.run([catadb, "--db", "POSTGRESQL://librarian:SECRETpw@/catalog?host=/nonexistent", "find", "sort"], d)
    s.check(r.err.startswith(b"catadb: POSTGRESQL://librarian@/catalog?host=/nonexistent: "),
            "an upper-case URI is shown without its password (%r)" % r)
    # a file whose name begins with a keyword is named with its folder
    r = s.run([catadb, "--db", "./host=x.db", "load", "hdrout"], d)
    s.check(r.status == 0 and os.path.exists(os.path.join(d, "host=x.db")), "./host=x.db is an SQLite file (%r)" % r)
    os.unlink(os.path.join(d, "host=x.db"))

    # an empty target is bad usage, whatever the command
    for args in (["--db=", "find", "sort"], ["--db", "", "load", "hdrout"], ["findings", "--db="]):
        r = s.run([catadb] + args, d)
        s.check(r.status == 2 and r.out == b"" and b"empty target" in r.err and b"Try 'catadb" in r.err
                and b"no catalog here" not in r.err and sorted(os.listdir(d)) == before,
                "%r: an empty target is bad usage (%r)" % (args, r))
    # a directory, a missing folder, a file in place of a folder
    os.makedirs(os.path.join(d, "sub"))
    missing = os.path.join(d, "missing")
    for target, want in (("sub", b"catadb: sub: is a directory"), ("sub/", b"catadb: sub/: is a directory"),
                         (os.path.join(missing, "deeper", "x.db"), ("catadb: %s: no folder %s " % (
                             os.path.join(missing, "deeper", "x.db"), missing)).encode()),
                         ("missing/x.db", b"catadb: missing/x.db: no folder missing "),
                         ("hdrout/x.db", b"catadb: hdrout/x.db: hdrout is not a folder\n")):
        for args in (["load", "hdrout"], ["find", "sort"], ["reindex"]):
            r = s.run([catadb, "--db", target] + args, d)
            s.check(r.status == 2 and r.err.startswith(want) and r.err.count(b"\n") == 1 and not os.path.exists(missing)
                    and os.listdir(os.path.join(d, "sub")) == [], "--db %s %s: %r (%r)" % (target, args[0], want, r))
    shutil.rmtree(os.path.join(d, "sub"))
    # in memory: nothing to read unless the same command fills it
    for args in (["findings"], ["find", "sort"], ["dups"]):
        r = s.run([catadb, "--db", ":memory:"] + args, d)
        s.check(r.status == 2 and r.err.startswith(b"catadb: :memory:: no catalog here")
                and b"scan and read it in one command" in r.err, "--db :memory: %s: says why (%r)" % (args[0], r))


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-sqlite-") as work:
        s.usagechecks(catadb, work)
        targetchecks(catadb, work)
        db = os.path.join(work, "cat.db")
        rows = s.corechecks(catalist, catadb, db, work)
        s.faultchecks(catalist, catadb, db, work)
        s.querychecks(catadb, db, work)
        s.answerchecks(catadb, db, work)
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
        walchecks(catadb, work)

        # a catalog made before kept an index of the records by code, which
        # no query reads: the next load drops it; a new catalog has the
        # indexes its queries read, and finds by disk with them
        con = sqlite3.connect(db)
        con.execute("CREATE INDEX records_code ON records (code, entry)")
        con.commit()
        con.close()
        s.writefiles(os.path.join(work, "late"), {"one": b"  5 ZEB501.01 Late title\r\n\x1a"})
        r = s.run([catadb, "--db", db, "load", "one"], os.path.join(work, "late"))
        fresh = os.path.join(work, "late", "fresh.db")
        r2 = s.run([catadb, "--db", fresh, "load", "one"], os.path.join(work, "late"))
        indexes = []
        for f in (db, fresh):
            con = sqlite3.connect(f)
            indexes.append(sorted(n for (n,) in con.execute("SELECT name FROM sqlite_schema WHERE type = 'index'"
                                                             " AND name NOT LIKE 'sqlite_%'")))
            con.close()
        want = ["entries_catno", "entries_disk", "entries_source"]
        s.check(r.status == 0 and r2.status == 0 and indexes == [want, want],
                "a load drops records_code, and a new catalog has its indexes (%r)" % indexes)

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
