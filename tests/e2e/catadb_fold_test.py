#!/usr/bin/env python3
"""catadb's folding of words end to end: the cases of
tests/support/foldcases.txt asked of find on SQLite and on PostgreSQL (the
text of each case the title of an entry of its own), and catalogs of schema
version 4, whose words were folded the old way, upgraded by a load (SQLite
and PostgreSQL) or a scan (SQLite) and then found by the words folded anew.

Without the PostgreSQL server programs that part is skipped, unless CI is
set: then it fails.

Usage: catadb_fold_test.py path/to/catalist (catadb beside it)
"""
import os
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

CASES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support", "foldcases.txt")


def unescaped(text):
    """The bytes of a field of the cases: UTF-8, and \\xHH for a byte."""
    out, i, b = bytearray(), 0, text.encode("utf-8")
    while i < len(b):
        if b[i:i + 2] == b"\\x" and i + 4 <= len(b):
            out.append(int(b[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(b[i])
            i += 1
    return bytes(out)


def cases():
    """(text bytes, query bytes, found, what, catalog number) for each case."""
    rows = []
    with open(CASES, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            text, query, sign, what = line.rstrip("\n").split("\t")
            rows.append((unescaped(text), unescaped(query), sign == "+", what, "ZEB201.%02d" % (len(rows) + 1)))
    return rows


def listof(rows):
    return b"".join(b"  5 " + c.encode() + b" " + t + b"\r\n" for t, _, _, _, c in rows) + b"\x1a"


def found(catadb, db, query, cwd):
    r = s.run([catadb, "--db", db, "find"] + query.split(b" "), cwd)
    return r.status, [line.split(b" ")[0].decode() for line in r.out.splitlines()]


def casechecks(catadb, db, work, name):
    """Every case of the table, by find on the catalog db."""
    d = os.path.join(work, "cases")
    rows = cases()
    s.writefiles(d, {"hdrout": listof(rows)})
    r = s.run([catadb, "--db", db, "load", "hdrout"], d)
    s.check(r.status == 0, "%s: (fixture: the cases loaded, %r)" % (name, r))
    for text, query, want, what, catno in rows:
        st, got = found(catadb, db, query, d)
        s.check(st in (0, 1) and (catno in got) == want, "%s: %s: %r %s %r (%d %s)" % (
            name, what, query.decode("utf-8", "replace"), "finds" if want else "does not find",
            text.decode("utf-8", "replace"), st, got))


# The old words of two titles, as catadb spelt them before it folded every
# script: each letter past U+017F as 'u' and its code point, unfolded.
OLD = [("ZEB301.01", "Сортировка строк"), ("ZEB301.02", "ΤΑΞΙΝΌΜΗΣΗ")]


def oldwords(title):
    return " ".join("".join(c.lower() if c.isascii() else "u%x" % ord(c) for c in w) for w in title.split())


OLDLIST = b"".join(b"  5 " + c.encode() + b" " + t.encode() + b"\r\n" for c, t in OLD) + b"\x1a"
NEWLIST = b"  5 ZEB301.03 Merge sort\r\n\x1a"


def refolded(catadb, db, d, name):
    """The queries that the old words did not answer, answered after the upgrade."""
    for query, catno in (("сортировка", "ZEB301.01"), ("СТРОК", "ZEB301.01"), ("ταξινόμηση", "ZEB301.02"),
                         ("ταξινομηση", "ZEB301.02"), ("merge", "ZEB301.03")):
        st, got = found(catadb, db, query.encode(), d)
        s.check(st == 0 and got == [catno], "%s: after the upgrade %r finds %s (%d %s)" % (name, query, catno, st, got))


def sqliteupgrade(catadb, work):
    """An SQLite catalog of version 4 with the old words, upgraded by a load and by a scan."""
    for how in ("load", "scan"):
        d = os.path.join(work, "old-" + how)
        s.writefiles(d, {"old": OLDLIST, "hdrout": NEWLIST})
        s.writefiles(os.path.join(d, "lib"), {"merge.c": b"/* HEADER: ZEB301.03;\nTITLE: Merge sort;\n*/\n"})
        db = os.path.join(work, "v4-%s.db" % how)
        r = s.run([catadb, "--db", db, "load", "old"], d)
        con = sqlite3.connect(db)
        for catno, title in OLD:
            con.execute("UPDATE search SET title = ? WHERE rowid = (SELECT id FROM entries WHERE catno = ?)",
                        (oldwords(title), catno))
        con.execute("PRAGMA user_version = 4")
        con.commit()
        con.close()
        s.check(r.status == 0, "SQLite: (fixture: a catalog of version 4, %r)" % r)
        r = s.run([catadb, "--db", db, "find", "sort"], d)
        s.check(r.status == 2 and b"schema version 4" in r.err and b"a load or scan upgrades it" in r.err,
                "SQLite: a version 4 catalog is not read (%r)" % r)
        if how == "load":
            r = s.run([catadb, "--db", db, "load", "hdrout"], d)
        else:
            r = s.run([catadb, "--db", db, "scan", "lib"], d)
        s.check(r.status == 0, "SQLite: a %s upgrades it (%r)" % (how, r))
        refolded(catadb, db, d, "SQLite, upgraded by a " + how)


def pgupgrade(catadb, srv, uri, work):
    """A PostgreSQL catalog of version 4 with the old words, upgraded by a load."""
    d = os.path.join(work, "old-pg")
    s.writefiles(d, {"old": OLDLIST, "hdrout": NEWLIST})
    srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", "old4")
    old = uri.replace("/catalog?", "/old4?")
    r = s.run([catadb, "--db", old, "load", "old"], d)
    sql = "".join("UPDATE search SET doc = $$%s$$::tsvector WHERE entry = (SELECT id FROM entries WHERE catno = '%s');"
                  % (" ".join("'T%s':%dA" % (w, i + 1) for i, w in enumerate(oldwords(title).split())), catno)
                  for catno, title in OLD) + " UPDATE catadb_schema SET version = 4"
    p = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", srv.dir, "-p", "54329", "-U", "catadb",
                        "old4", "-c", sql], capture_output=True, timeout=60)
    s.check(r.status == 0 and p.returncode == 0, "PostgreSQL: (fixture: a catalog of version 4, %r %r)" % (r, p.stderr))
    r = s.run([catadb, "--db", old, "find", "sort"], d)
    s.check(r.status == 2 and b"schema version 4" in r.err and b"a load or scan upgrades it" in r.err,
            "PostgreSQL: a version 4 catalog is not read (%r)" % r)
    r = s.run([catadb, "--db", old, "load", "hdrout"], d)
    s.check(r.status == 0, "PostgreSQL: a load upgrades it (%r)" % r)
    refolded(catadb, old, d, "PostgreSQL, upgraded by a load")


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-fold-") as work:
        casechecks(catadb, os.path.join(work, "cases.db"), work, "SQLite")
        sqliteupgrade(catadb, work)
        bindir = s.serverbin()
        if bindir is None or s.nolibpq(catadb):
            why = "no PostgreSQL server programs" if bindir is None else "catadb was built without libpq"
            if os.environ.get("CI"):
                s.check(False, "the PostgreSQL part cannot run under CI: " + why)
            else:
                print("SKIP the PostgreSQL part: " + why)
        else:
            srv = s.server(bindir)
            try:
                uri = srv.start()
                casechecks(catadb, uri, os.path.join(work, "pg"), "PostgreSQL")
                pgupgrade(catadb, srv, uri, work)
            except RuntimeError as e:
                s.check(False, str(e))
            finally:
                srv.stop()
    s.finish()


if __name__ == "__main__":
    main()
