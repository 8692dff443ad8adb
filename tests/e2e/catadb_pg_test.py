#!/usr/bin/env python3
"""catadb against a real PostgreSQL server: the same load, find, show, disk
and export checks as with SQLite, the same export from both backends, and
bytes above 0x7F stored and given back exactly.

The test starts its own server: initdb into a temporary directory, pg_ctl
start with a Unix socket in that directory and no TCP port, stopped at the
end. initdb refuses to run as root, so under root the server runs as the
user nobody. Without the server programs the test is skipped, unless CI is
set: then it fails.

Usage: catadb_pg_test.py path/to/catalist (catadb beside it)
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402


def unavailable(why):
    if os.environ.get("CI"):
        print("FAIL PostgreSQL test cannot run under CI: " + why)
        sys.exit(1)
    print("SKIP PostgreSQL test: " + why)
    sys.exit(0)


class loadlock:
    """The load lock of a PostgreSQL catalog, held by the test's own
    connection (psql in a transaction); the server shows who waits for it."""

    KEY = 1667331169  # the advisory lock that loads take

    def __init__(self, srv, db="catalog"):
        self.srv, self.db = srv, db

    def psql(self, *extra):
        return ["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", self.srv.dir, "-p", "54329",
                "-U", "catadb", self.db] + list(extra)

    def hold(self, sql):
        self.p = subprocess.Popen(self.psql(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.p.stdin.write(b"BEGIN;\nSELECT pg_advisory_xact_lock(%d);\n%s;\n\\echo held\n" % (self.KEY, sql.encode()))
        self.p.stdin.flush()
        while self.p.stdout.readline().strip() != b"held":
            if self.p.poll() is not None:
                raise RuntimeError("psql could not take the lock: %r" % self.p.stderr.read())

    def query(self, sql):
        p = subprocess.run(self.psql("-c", sql), capture_output=True, timeout=60)
        if p.returncode != 0:
            raise RuntimeError("psql failed: %s" % p.stderr.decode())
        return p.stdout.decode().split("|")

    def waiting(self, n):
        got = self.query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted"
                         " AND objid = %d" % self.KEY)
        return int(got[0]) >= n

    def release(self):
        self.p.communicate(b"COMMIT;\n", timeout=60)

    def counts(self):
        got = self.query("SELECT (SELECT count(*) FROM entries), (SELECT count(*) FROM search),"
                         " (SELECT count(*) FROM search s WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.id = s.entry))")
        return tuple(int(x) for x in got)


def pgchecks(catalist, catadb, srv, uri, work):
    """What only a server shows: loads at once, read-only roles, passwords."""
    # two loads of one list file at once, three times: both succeed, as if in turn
    d = s.thousandentries(os.path.join(work, "concurrent"))
    r = s.run([catadb, "--db", uri, "load", "h1k"], d)
    alone = s.exportcsv(catadb, d, uri)
    for attempt in range(3):
        outs = s.loadsatonce(catadb, uri, d, 2)
        s.check(all(o[2] == 0 and o[1] == b"" and o[0] == s.LOADED1K for o in outs), "two loads at once, try %d: both succeed, one after the other (%r)" % (attempt + 1, outs))
    s.check(s.exportcsv(catadb, d, uri) == alone, "and the catalog is as after one load")

    # a role that may only read, and a read-only transaction
    srv.psql("CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader")
    reader = uri.replace("user=catadb", "user=reader")
    for args in (["find", "sort"], ["show", "ZEB101.07"], ["disk", "101"], ["dups"], ["export", "--json"]):
        r = s.run([catadb, "--db", reader] + args, work)
        s.check(r.status == 0 and b"catadb:" not in r.err, "%s as a role with SELECT only (%r)" % (args[0], r))
    r = s.run([catadb, "--db", reader, "load", os.path.join(d, "h1k")], work)
    s.check(r.status == 2 and b"permission denied" in r.err, "load as that role fails (%r)" % r)
    env = dict(os.environ, PGOPTIONS="-c default_transaction_read_only=on")
    p = subprocess.run([catadb, "--db", uri, "find", "sort"], cwd=work, env=env, capture_output=True)
    s.check(p.returncode == 0 and p.stdout.startswith(b"ZEB101.03 "), "find in a read-only transaction (%r)" % (p,))
    r = s.run([catadb, "--db", uri.replace("/catalog?", "/postgres?"), "find", "sort"], work)
    s.check(r.status == 2 and b"no catalog here" in r.err, "a database without a catalog (%r)" % r)

    # passwords: never shown, taken from the URI, PGPASSWORD or the password file
    srv.psql("CREATE ROLE librarian LOGIN PASSWORD 'Correct-Horse-77'; GRANT SELECT ON ALL TABLES IN SCHEMA public TO librarian")
    base = "postgresql://librarian%s@/%s?host=" + srv.dir + "&port=54329%s"
    for target in (base % (":Wrong-Pass-11", "catalog", ""), base % ("", "catalog", "&password=Wrong-Pass-11"),
                   base % (":Correct-Horse-77", "nocatalog", ""), base % ("", "nocatalog", "&password=Correct-Horse-77")):
        r = s.run([catadb, "--db", target, "find", "sort"], work)
        s.check(r.status == 2 and r.err.startswith(b"catadb: ") and b"Wrong-Pass" not in r.err
                and b"Correct-Horse" not in r.err, "no password in the message for %s (%r)" % (target, r))
    # URIs that libpq cannot read, or reads otherwise than meant: it quotes
    # the token it stopped at, or the whole URI, and no password comes back
    for target in ("postgresql://librarian:50%off@127.0.0.1:5432/catalog",
                   "postgresql://librarian:Horse-50%zz@127.0.0.1:5432/catalog",
                   "postgresql://librarian:Correct-Horse@[::1/catalog",
                   "postgresql://librarian:Correct/Horse@127.0.0.1:1/catalog",
                   "postgresql://librarian:Correct?Horse@127.0.0.1:1/catalog",
                   "postgresql://librarian@127.0.0.1:1/catalog?password=Horse-50%zz",
                   "postgresql://librarian@127.0.0.1:1/catalog?password=Correct-Horse&port=x"):
        r = s.run([catadb, "--db", target, "find", "sort"], work)
        s.check(r.status == 2 and r.err.startswith(b"catadb: ") and b"50%off" not in r.err
                and b"Horse" not in r.err and r.out == b"", "no password in libpq's message for %s (%r)" % (target, r))
    r = s.run([catadb, "--db", base % ("", "catalog", "&password=Correct-Horse-77"), "find", "sort"], work)
    s.check(r.status == 0, "the password of the URI is used (%r)" % r)
    plain = base % ("", "catalog", "")
    p = subprocess.run([catadb, "--db", plain, "find", "sort"], cwd=work, capture_output=True,
                       env=dict(os.environ, PGPASSWORD="Correct-Horse-77"))
    s.check(p.returncode == 0, "PGPASSWORD is used (%r)" % (p,))
    passfile = os.path.join(work, "pgpass")
    with open(passfile, "w") as f:
        f.write("*:*:*:librarian:Correct-Horse-77\n")
    os.chmod(passfile, 0o600)
    p = subprocess.run([catadb, "--db", plain, "find", "sort"], cwd=work, capture_output=True,
                       env=dict(os.environ, PGPASSFILE=passfile))
    s.check(p.returncode == 0, "the password file is used (%r)" % (p,))
    p = subprocess.run([catadb, "--db", plain, "find", "sort"], cwd=work, capture_output=True,
                       env=dict(os.environ, PGPASSFILE="/nonexistent"))
    s.check(p.returncode == 2, "and without one the server refuses (%r)" % (p,))


def targetchecks(catadb, srv, work):
    """The PostgreSQL targets besides a lower-case URI: a libpq keyword
    string and a URI in any case reach the server, their passwords used and
    never shown, no file made for them; and a message names the target once,
    without its password, also where the password is a word of the target.
    Runs after pgchecks, which made the role librarian."""
    d = os.path.join(work, "targets")
    s.writefiles(d, {"hdrout": b"  5 ZEB701.01 Keyword sorter\r\n\x1a"})
    before = sorted(os.listdir(d))
    srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", "bykeyword")
    kv = "host=%s port=54329 " % srv.dir
    r = s.run([catadb, "--db", kv + "user=catadb dbname=bykeyword password=SECRETpw", "load", "hdrout"], d)
    f = s.run([catadb, "--db", "postgresql:///bykeyword?host=%s&port=54329&user=catadb" % srv.dir, "find", "sorter"], d)
    s.check(r.status == 0 and f.out == b"ZEB701.01 Keyword sorter\n",
            "a load through a keyword string goes to the server (%r %r)" % (r, f))
    r = s.run([catadb, "--db", kv + "user=catadb dbname=bykeyword password=SECRETpw", "load", "nosuch.lst"], d)
    s.check(r.status == 2 and b"SECRET" not in r.err and b"nosuch.lst" in r.err, "a refused load names no password (%r)" % r)
    for target, ok in ((kv + "user=librarian dbname=catalog password=Correct-Horse-77", True),
                       (kv + "user=librarian dbname=catalog password='Correct-Horse-77'", True),
                       ("POSTGRESQL://librarian:Correct-Horse-77@/catalog?host=%s&port=54329" % srv.dir, True),
                       ("Postgres:///catalog?host=%s&port=54329&user=librarian&password=Correct-Horse-77" % srv.dir, True),
                       (kv + "user=librarian dbname=catalog password=Wrong-Horse-11", False),
                       (kv + "user=librarian dbname=catalog password='Wrong Horse-11'", False),
                       (kv + "user=librarian dbname=catalog password=Wrong Horse-11", False),
                       ("POSTGRESQL://librarian:Wrong-Horse-11@/catalog?host=%s&port=54329" % srv.dir, False)):
        r = s.run([catadb, "--db", target, "find", "sort"], d)
        s.check((r.status == 0 and r.out.startswith(b"ZEB101.03 ") if ok else r.status == 2)
                and b"Horse" not in r.err and sorted(os.listdir(d)) == before,
                "--db %r: %s, no password shown, no file made (%r)" % (target, "used" if ok else "refused", r))
    # no catalog in the database postgres: one mention of the target
    uri = "postgresql://catadb%s@/postgres?host=" + srv.dir + "&port=54329"
    shown = (uri % "").encode()
    plain = (kv + "user=catadb dbname=postgres").encode()
    for target, name in ((uri % ":catadb", shown), (uri % ":54329", shown), (uri % ":postgres", shown),
                         (kv + "user=catadb dbname=postgres password=catadb", plain),
                         (kv + "password=postgres user=catadb dbname=postgres", plain)):
        r = s.run([catadb, "--db", target, "find", "sort"], d)
        s.check(r.status == 2 and r.err == b"catadb: " + name + b": no catalog here (load a list file first)\n",
                "--db %r: the target once, masked (%r)" % (target, r))
    r = s.run([catadb, "--db", "POSTGRESQL://catadb:tmp@/postgres?host=%s&port=54329" % srv.dir, "find", "sort"], d)
    s.check(r.status == 2 and r.err == b"catadb: POSTGRESQL://catadb@/postgres?host=%s&port=54329: no catalog here"
            b" (load a list file first)\n" % srv.dir.encode(), "an upper-case URI too, as written (%r)" % r)


def oddnames(catadb, uri, work):
    """A scanned tree whose names are not all UTF-8: the server holds them as
    UTF-8, in which they sort otherwise than their bytes (\\xe9 after
    \\xd0\\x80, its UTF-8 \\xc3\\xa9 before), and a rescan still finds each
    file as it was and each one gone."""
    d = os.path.join(work, "oddnames").encode()
    os.makedirs(os.path.join(d, b"\xe9d"))
    names = [b"a.c", b"\xd0\x80.c", b"\xe9.c", b"\xe9d/x.c", b"\xe9e.c"]
    for i, n in enumerate(names):
        with open(os.path.join(d, n), "wb") as f:
            f.write(b"/* HEADER: ZEB106.%02d;\nTITLE: odd %d;\n*/\n" % (i + 1, i))
    s.settle(d)
    sq = os.path.join(work, "odd.db")
    first = s.run([catadb, "--db", uri, "scan", "."], d)
    alone = s.run([catadb, "--db", sq, "scan", "."], d)
    s.check(first.status == 0 and first.out == alone.out and first.out.endswith(b"5 added, 0 changed, 0 removed, 0 unchanged\n"),
            "a tree of such names is scanned in the order of its bytes, as into SQLite (%r)" % first)
    again = s.run([catadb, "--db", uri, "scan", "."], d)
    s.check(again.out == b"scanned 5 files: 0 added, 0 changed, 0 removed, 5 unchanged\n",
            "a rescan finds them all unchanged (%r)" % again)
    os.unlink(os.path.join(d, b"\xe9.c"))
    with open(os.path.join(d, b"\xe9e.c"), "ab") as f:
        f.write(b"/* more */\n")
    s.settle(d)
    gone = s.run([catadb, "--db", uri, "scan", "."], d)
    s.check(gone.out == b"removed \xc3\xa9.c\nchanged \xe9e.c\n"
            b"scanned 4 files: 0 added, 1 changed, 1 removed, 3 unchanged\n",
            "one removed and one changed among them (%r)" % gone)


def upgradechecks(catadb, srv, uri, work):
    """A catalog of schema version 3 (a vector per field, foreign keys) is
    upgraded by the next load: its search made again from its records."""
    d = os.path.join(work, "upgrade")
    s.writefiles(d, {"one": b"  5 ZEB601.01 Bubble sorter\r\n  9 ZEB601.01 sort\r\n\x1a",
                     "two": b"  5 ZEB601.02 Quick sorter\r\n\x1a"})
    srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", "old3")
    old = uri.replace("/catalog?", "/old3?")
    r = s.run([catadb, "--db", old, "load", "one"], d)
    cols = ", ".join("%s tsvector NOT NULL" % c for c in ("title", "version", "date", "description", "keywords",
                                                         "system", "filename", "warnings", "crc", "seealso",
                                                         "authors", "compilers", "refs"))
    v3 = ("DROP TABLE search; DROP FUNCTION catadb_entries_gone, catadb_records_added, catadb_search_added CASCADE;"
          " CREATE TABLE search (entry bigint PRIMARY KEY REFERENCES entries (id) ON DELETE CASCADE,"
          " doc tsvector NOT NULL, %s); CREATE INDEX search_doc ON search USING gin (doc);"
          " ALTER TABLE records ADD FOREIGN KEY (entry) REFERENCES entries (id) ON DELETE CASCADE,"
          " ADD FOREIGN KEY (code) REFERENCES fields (code);"
          " ALTER TABLE files DROP COLUMN ctime; UPDATE catadb_schema SET version = 3" % cols)
    p = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", srv.dir, "-p", "54329", "-U", "catadb",
                        "old3", "-c", v3], capture_output=True, timeout=60)
    s.check(r.status == 0 and p.returncode == 0, "(fixture: a catalog of version 3, %r %r)" % (r, p.stderr))
    r = s.run([catadb, "--db", old, "find", "sort"], d)
    s.check(r.status == 2 and b"schema version 3" in r.err and b"a load or scan upgrades it" in r.err,
            "a version 3 catalog is not read (%r)" % r)
    r = s.run([catadb, "--db", old, "load", "two"], d)
    f = s.run([catadb, "--db", old, "find", "sorter"], d)
    k = s.run([catadb, "--db", old, "find", "--field", "keywords", "sort"], d)
    s.check(r.status == 0 and sorted(f.out.splitlines()) == [b"ZEB601.01 Bubble sorter", b"ZEB601.02 Quick sorter"]
            and k.out == b"ZEB601.01 Bubble sorter\n",
            "a load upgrades it and searches what was stored before, field by field (%r %r %r)" % (r, f, k))
    p = subprocess.run(["psql", "-X", "-At", "-h", srv.dir, "-p", "54329", "-U", "catadb", "old3", "-c",
                        "DELETE FROM entries WHERE catno = 'ZEB601.01'; SELECT count(*) FROM records;"
                        " SELECT count(*) FROM search"], capture_output=True, timeout=60)
    s.check(p.stdout.split() == [b"DELETE", b"1", b"1", b"1"], "deleting an entry deletes its records and search row (%r)" % (p,))


def samequeries(catalist, catadb, uri, work):
    """200 random queries over a generated library give the same entries and
    counts from both back ends."""
    import random
    d = os.path.join(work, "queries")
    gen = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "bench", "gen.py")
    subprocess.run([sys.executable, gen, "--count", "600", "--seed", "11", "--out", d], check=True,
                   stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(d) if n.upper().endswith(".C"))
    data = s.listfile(catalist, d, names)
    srvdb = uri.replace("/catalog?", "/queries?")
    sq = os.path.join(work, "queries.db")
    s.writefiles(d, {"hdrout": data})
    loads = [s.run([catadb, "--db", db, "load", "hdrout"], d) for db in (sq, srvdb)]
    rng = random.Random(5)
    texts = [t for _, _, t in s.records(data)]
    phrases = []
    for t in texts:
        w = "".join(c.lower() if c.isalnum() and c.isascii() else " " for c in t).split()
        if len(w) >= 2:
            i = rng.randrange(len(w) - 1)
            phrases.append(w[i:i + 2])
    words = [w for p in phrases for w in p]
    fields = ["title", "version", "date", "description", "keywords", "system", "filename", "warnings", "crc",
              "see-also", "authors", "compilers", "references"]
    same = hits = 0
    for k in range(200):
        a, b = rng.choice(words), rng.choice(words)
        form = k % 7
        q = ([a], [a, b], [a, "OR", b], [a, "-" + b], ['"%s %s"' % tuple(rng.choice(phrases))],
             [a[:3] + "*"], ['"%s %s"*' % (a, b[:2])])[form]
        opts = []
        for _ in range(k % 3):
            opts += ["--field", rng.choice(fields)]
        outs = []
        for db in (sq, srvdb):
            r = s.run([catadb, "--db", db, "find"] + opts + q, d)
            outs.append((r.status, sorted(r.out.splitlines()), r.err))
        if outs[0] == outs[1]:
            same += 1
            hits += outs[0][0] == 0
        else:
            s.check(False, "find %r: the same entries from both back ends (%r)" % (opts + q, outs))
    s.check(all(r.status == 0 for r in loads) and same == 200 and hits >= 60,
            "200 random queries: the same entries and counts (%d find something)" % hits)


def concurrentscans(catalist, catadb, srv, uri, work):
    """Scans of disjoint trees into one new catalog at once: all succeed,
    nothing is lost, and the catalog is that of the scans one after another."""
    d = os.path.join(work, "trees")
    for t in range(6):
        s.writefiles(os.path.join(d, "t%d" % t), {"f%d.c" % f: b"/* HEADER: ZEB%d.%02d;\nTITLE: Tree %d file %d;\n*/\n"
                                                  % (700 + t, f, t, f) for f in range(1, 41)})
    for name in ("together", "apart"):
        srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", name)
    together, apart = (uri.replace("/catalog?", "/%s?" % n) for n in ("together", "apart"))
    ps = [subprocess.Popen([catadb, "--db", together, "scan", "t%d" % t], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE) for t in range(6)]
    outs = [p.communicate(timeout=300) + (p.returncode,) for p in ps]
    s.check(all(o[2] == 0 and o[1] == b"" and o[0].endswith(b"scanned 40 files: 40 added, 0 changed, 0 removed, 0 unchanged\n")
                for o in outs), "six scans at once into a new catalog all succeed (%r)" % [o[1:] for o in outs])
    for t in range(6):
        s.run([catadb, "--db", apart, "scan", "t%d" % t], d)
    a, b = s.exportcsv(catadb, d, together), s.exportcsv(catadb, d, apart)
    s.check(len(a) == 241 and sorted(a) == sorted(b), "nothing lost: the catalog of the scans one after another (%d rows)" % len(a))


class holder:
    """A transaction of the test's own (psql) left open, holding what its
    statements took, until release."""

    def __init__(self, srv, db, sql):
        self.p = subprocess.Popen(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", srv.dir, "-p", "54329",
                                   "-U", "catadb", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.p.stdin.write(b"BEGIN;\n%s;\n\\echo held\n" % sql.encode())
        self.p.stdin.flush()
        while self.p.stdout.readline().strip() != b"held":
            if self.p.poll() is not None:
                raise RuntimeError("psql could not hold %s: %r" % (sql, self.p.stderr.read()))

    def release(self):
        self.p.communicate(b"ROLLBACK;\n", timeout=60)


def newcatalogs(catadb, srv, work):
    """A load into a database without a catalog builds the catalog beside
    and swaps it in: killed at any step, it leaves no catalog (and the next
    load makes the whole one); a reader meanwhile finds no catalog, and
    after the swap all of it."""
    d = os.path.join(work, "beside")
    lines = []
    for disk in range(320, 340):
        for f in range(1, 101):
            lines.append(b"  5 ZEB%d.%02d Beside title %d %d\r\n 11 ZEB%d.%02d B%d.C\r\n 21 ZEB%d.%02d Sorting %d\r\n"
                         % (disk, f, disk, f, disk, f, f, disk, f, f))
    s.writefiles(d, {"h2k": b"".join(lines) + b"\x1a"})
    s.run([catadb, "--db", os.path.join(d, "whole.db"), "load", "h2k"], d)
    whole = s.exportcsv(catadb, d, os.path.join(d, "whole.db"))

    def psql(db, sql):
        p = subprocess.run(["psql", "-X", "-q", "-At", "-h", srv.dir, "-p", "54329", "-U", "catadb", db, "-c", sql],
                           capture_output=True, timeout=60)
        return p.stdout.decode().strip()

    def waits(db):
        # the load waits on the test's transaction: a lock of its database not granted
        for _ in range(6000):
            if psql(db, "SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.datname = current_database()"
                        " WHERE NOT l.granted") != "0":
                return True
            if load.poll() is not None:
                return False
            time.sleep(0.01)
        return False

    def nocatalog(uri):
        r = s.run([catadb, "--db", uri, "find", "sorting"], d)
        return r.status == 2 and b"no catalog here" in r.err

    # Where the test holds the load: a name the load is about to create,
    # taken first in the test's open transaction. The step it stops at.
    steps = (("the tables beside, before their rows", "CREATE TABLE catadb_new_search_2 (x int)"),
             ("the index builds", "CREATE TABLE blocker (x int); CREATE INDEX catadb_new_search_1_doc ON blocker (x)"),
             ("the swap", "CREATE TABLE catadb_schema (x int)"))
    for n, (step, sql) in enumerate(steps):
        for end in ("kill", "go on"):
            db = "beside%d%s" % (n, end[0])
            srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", db)
            uri = "postgresql:///%s?host=%s&port=54329&user=catadb" % (db, srv.dir)
            h = holder(srv, db, sql)
            load = subprocess.Popen([catadb, "--db", uri, "load", "h2k"], cwd=d, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            s.check(waits(db), "%s: the load stops at %s" % (db, step))
            s.check(nocatalog(uri), "%s: a reader meanwhile finds no catalog" % db)
            if end == "kill":
                load.kill()
                load.communicate(timeout=60)
                h.release()
                s.check(nocatalog(uri), "%s: killed during %s, the load leaves no catalog" % (db, step))
                r = s.run([catadb, "--db", uri, "load", "h2k"], d)
                s.check(r.status == 0 and s.exportcsv(catadb, d, uri) == whole,
                        "%s: the next load makes the whole catalog (%r)" % (db, r))
            else:
                h.release()
                out = load.communicate(timeout=300)
                s.check(load.returncode == 0 and out[0].startswith(b"loaded 2,000 entries (6,000 records)"),
                        "%s: let go at %s, the load ends (%r)" % (db, step, out))
                s.check(s.exportcsv(catadb, d, uri) == whole, "%s: and the catalog is whole" % db)
            r = s.run([catadb, "--db", uri, "find", "--field", "title", "beside", "333"], d)
            s.check(r.status == 0 and r.out.count(b"\n") == 100 and b"ZEB333.07 Beside title 333 7\n" in r.out,
                    "%s: the search finds the entries (%r)" % (db, r))
            s.check(psql(db, "SELECT count(*) FROM pg_class WHERE relname LIKE 'catadb\\_new\\_%'") == "0",
                    "%s: nothing is left beside" % db)
            r = s.run([catadb, "--db", uri, "load", "h2k"], d)
            s.check(r.status == 0 and r.out.endswith(b"replaced 2,000 stored entries\n")
                    and s.exportcsv(catadb, d, uri) == whole, "%s: a load into it replaces every entry (%r)" % (db, r))

    # two loads at once into a database without a catalog: one builds it,
    # the other waits and replaces its entries
    srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", "besidetwo")
    uri = "postgresql:///besidetwo?host=%s&port=54329&user=catadb" % srv.dir
    ps = [subprocess.Popen([catadb, "--db", uri, "load", "h2k"], cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
          for _ in range(2)]
    outs = sorted(p.communicate(timeout=300) + (p.returncode,) for p in ps)
    s.check([(o[2], o[1]) for o in outs] == [(0, b""), (0, b"")]
            and outs[0][0].endswith(b"; replaced 0 stored entries\n")
            and outs[1][0].endswith(b"; replaced 2,000 stored entries\n"),
            "two loads at once into a new catalog: one builds it, the other replaces its entries (%r)" % outs)
    s.check(s.exportcsv(catadb, d, uri) == whole, "and the catalog is whole")


def rebuilds(catadb, srv, work):
    """A load large beside its catalog builds the new catalog beside and
    swaps it in: a reader meanwhile reads the old catalog, a load killed
    before the swap leaves the old one, the privileges on the tables stay,
    and a small load changes the catalog in place."""
    d = os.path.join(work, "rebuild")

    def listed(title):
        return b"".join(b"  5 ZEB%d.%02d %s %d %d\r\n 11 ZEB%d.%02d B%d.C\r\n" % (disk, f, title, disk, f, disk, f, f)
                        for disk in range(340, 360) for f in range(1, 101)) + b"\x1a"
    s.writefiles(d, {"old": listed(b"Old title"), "new": listed(b"New title"),
                     "one": b"  5 ZEB341.05 Single title\r\n\x1a"})
    wants = {}
    for name, files in (("old", ["old"]), ("new", ["old", "new"]), ("one", ["old", "new", "one"])):
        ref = os.path.join(d, name + ".db")
        for f in files:
            s.run([catadb, "--db", ref, "load", f], d)
        wants[name] = s.exportcsv(catadb, d, ref)

    def psql(db, sql, user="catadb"):
        p = subprocess.run(["psql", "-X", "-q", "-At", "-h", srv.dir, "-p", "54329", "-U", user, db, "-c", sql],
                           capture_output=True, timeout=60)
        return p.stdout.decode().strip()

    def waits(db, load):
        for _ in range(6000):
            if psql(db, "SELECT count(*) FROM pg_locks l WHERE l.relation = 'entries'::regclass AND NOT l.granted") != "0":
                return True
            if load.poll() is not None:
                return False
            time.sleep(0.01)
        return False

    srv.psql("CREATE ROLE looker LOGIN")
    for end in ("kill", "go on"):
        db = "rebuild" + end[0]
        srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", db)
        uri = "postgresql:///%s?host=%s&port=54329&user=catadb" % (db, srv.dir)
        looker = uri.replace("user=catadb", "user=looker")
        s.run([catadb, "--db", uri, "load", "old"], d)
        psql(db, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO looker")
        h = holder(srv, db, "SELECT count(*) FROM entries")  # a reader that holds the table
        load = subprocess.Popen([catadb, "--db", uri, "load", "new"], cwd=d, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        s.check(waits(db, load), "%s: a load of every entry waits for the reader to swap its catalog in" % db)
        r = s.run([catadb, "--db", looker, "show", "ZEB341.05"], d)
        s.check(r.status == 0 and b"TITLE: Old title 341 5;" in r.out, "%s: a reader meanwhile reads the old catalog (%r)" % (db, r))
        if end == "kill":
            load.kill()
            load.communicate(timeout=60)
            h.release()
            s.check(s.exportcsv(catadb, d, uri) == wants["old"], "%s: killed before the swap, the load leaves the old catalog" % db)
            r = s.run([catadb, "--db", uri, "load", "new"], d)
            s.check(r.status == 0, "%s: the next load ends (%r)" % (db, r))
        else:
            h.release()
            out = load.communicate(timeout=300)
            s.check(load.returncode == 0 and out[0] == b"loaded 2,000 entries (4,000 records) from 1 list file;"
                    b" replaced 2,000 stored entries\n", "%s: let go, the load ends (%r)" % (db, out))
        s.check(s.exportcsv(catadb, d, uri) == wants["new"], "%s: the catalog is the new one, whole" % db)
        r = s.run([catadb, "--db", looker, "find", "--field", "title", "new", "341"], d)
        s.check(r.status == 0 and r.err == b"100 entries match\n", "%s: the role that read it reads it still (%r)" % (db, r))
        s.check(psql(db, "SELECT count(*) FROM pg_class WHERE relname LIKE 'catadb\\_new\\_%'") == "0",
                "%s: nothing is left beside" % db)
        # a small load goes on beside the reader: in place, row by row
        h = holder(srv, db, "SELECT count(*) FROM entries")
        r = s.run([catadb, "--db", uri, "load", "one"], d)
        h.release()
        s.check(r.status == 0 and r.out.endswith(b"replaced 1 stored entry\n")
                and s.exportcsv(catadb, d, uri) == wants["one"], "%s: a small load changes the catalog in place (%r)" % (db, r))


def main():
    catalist, catadb = s.tools()
    bindir = s.serverbin()
    if bindir is None:
        unavailable("the PostgreSQL server programs (initdb, pg_ctl, postgres) are not installed")
    if s.nolibpq(catadb):
        unavailable("catadb was built without libpq")
    srv = s.server(bindir)
    try:
        uri = srv.start()
        with tempfile.TemporaryDirectory(prefix="catadb-pgwork-") as work:
            pgrows = s.corechecks(catalist, catadb, uri, os.path.join(work, "pg"))
            sqrows = s.corechecks(catalist, catadb, os.path.join(work, "cat.db"), os.path.join(work, "sq"))
            s.faultchecks(catalist, catadb, uri, os.path.join(work, "pg"))
            s.closedchecks(catadb, uri, os.path.join(work, "pg"))
            s.faultchecks(catalist, catadb, os.path.join(work, "cat.db"), os.path.join(work, "sq"))
            s.check(pgrows == sqrows, "PostgreSQL and SQLite store the same records")
            e1 = s.run([catadb, "--db", uri, "export", "--json"], work)
            e2 = s.run([catadb, "--db", os.path.join(work, "cat.db"), "export", "--json"], work)
            s.check(e1.status == 0 and e1.out == e2.out, "the JSON export is the same from both")
            s.querychecks(catadb, uri, os.path.join(work, "pg"))
            s.reindexwaits(catadb, uri, os.path.join(work, "pg"), loadlock(srv))
            s.answerchecks(catadb, uri, os.path.join(work, "pg"))
            # a PostgreSQL catalog is the server's to copy: pg_dump
            r = s.run([catadb, "--db", uri, "backup", "saved.db"], work)
            s.check(r.status == 2 and r.out == b"" and b"pg_dump" in r.err
                    and not os.path.exists(os.path.join(work, "saved.db")), "backup says to use pg_dump (%r)" % r)

            # every byte of a value comes back as it went in
            high = os.path.join(work, "high")
            s.writefiles(high, {"hdrout": b"  5 ZEB105.01 Caf\xe9 \xff\x80 \xc3\xa9\r\n"
                                          b"  5 ZEB105.02 a\"b\\c{d}\r\n\x1a"})
            r = s.run([catadb, "--db", uri, "load", "hdrout"], high)
            r2 = s.run([catadb, "--db", uri, "show", "ZEB105.01"], high)
            s.check(r.status == 0 and r2.out == b"/* HEADER: ZEB105.01;\nTITLE: Caf\xe9 \xff\x80 \xc3\xa9;\n*/\n",
                    "bytes above 0x7F are stored and shown exactly (%r)" % r2)
            r2 = s.run([catadb, "--db", uri, "show", "ZEB105.02"], high)
            s.check(r2.out == b"/* HEADER: ZEB105.02;\nTITLE: a\"b\\c{d};\n*/\n",
                    "quotes, backslashes and braces are stored exactly (%r)" % r2)
            r = s.run([catadb, "--db", uri, "find", "caf\xe9".encode("latin-1").decode("latin-1")], high)
            s.check(r.status in (0, 1) and b"catadb" not in r.err, "a query with such bytes is no error (%r)" % r)

            oddnames(catadb, uri, work)
            pgchecks(catalist, catadb, srv, uri, work)
            targetchecks(catadb, srv, work)
            upgradechecks(catadb, srv, uri, work)
            srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", "queries")
            samequeries(catalist, catadb, uri, work)
            concurrentscans(catalist, catadb, srv, uri, work)
            newcatalogs(catadb, srv, work)
            rebuilds(catadb, srv, work)

            # a server that cannot be reached is a failure, not a crash
            r = s.run([catadb, "--db", "postgresql:///catalog?host=%s&port=1" % srv.dir, "find", "x"], work)
            s.check(r.status == 2 and r.err.startswith(b"catadb: "), "no server there: status 2 (%r)" % r)
    except RuntimeError as e:
        s.check(False, str(e))
    finally:
        srv.stop()
    s.finish()


if __name__ == "__main__":
    main()
