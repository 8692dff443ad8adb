#!/usr/bin/env python3
"""catadb against SQLite: load, reload, refused input, find, show round trip
through catalist, disk, export, help and exit statuses; also the default
database catalog.db in the current directory.

Usage: catadb_sqlite_test.py path/to/catalist (catadb beside it)
"""
import os
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-sqlite-") as work:
        s.usagechecks(catadb, work)
        db = os.path.join(work, "cat.db")
        rows = s.corechecks(catalist, catadb, db, work)

        # the librarian's own SQL on the documented schema
        con = sqlite3.connect(db)
        got = con.execute("SELECT e.catno, r.text FROM entries e JOIN records r ON r.catno = e.catno"
                          " JOIN fields f ON f.code = r.code"
                          " WHERE f.name = 'keywords' AND r.text = 'sort' ORDER BY e.disk, e.file").fetchall()
        s.check(got == [("ZEB101.03", "sort"), ("ZEB101.07", "sort")], "SQL over entries, records, fields")
        got = con.execute("SELECT catno FROM search WHERE search MATCH 'keywords: tree'").fetchall()
        s.check(got == [("ZEB102.05",)], "the FTS5 table search answers SQL")
        con.execute("DELETE FROM records WHERE catno = 'ZEB102.05' AND code = 9")
        con.commit()
        con.close()
        r = s.run([catadb, "--db", db, "reindex"], work)
        r2 = s.run([catadb, "--db", db, "find", "--field", "keywords", "tree"], work)
        s.check(r.status == 0 and r2.status == 1, "reindex follows records changed by SQL")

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
