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
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402


def unavailable(why):
    if os.environ.get("CI"):
        print("FAIL PostgreSQL test cannot run under CI: " + why)
        sys.exit(1)
    print("SKIP PostgreSQL test: " + why)
    sys.exit(0)


def serverbin():
    for d in sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda p: int(p.split("/")[-2]), reverse=True):
        if all(os.access(os.path.join(d, x), os.X_OK) for x in ("initdb", "pg_ctl", "postgres", "createdb")):
            return d
    d = os.path.dirname(shutil.which("pg_ctl") or "")
    if d and all(shutil.which(x) for x in ("initdb", "postgres", "createdb")):
        return d
    return None


class server:
    def __init__(self, bindir):
        self.bindir = bindir
        self.prefix = []
        if os.geteuid() != 0:
            self.dir = tempfile.mkdtemp(prefix="catadb-pg-")
        else:
            # In /tmp, which nobody reaches, whatever TMPDIR says.
            self.dir = tempfile.mkdtemp(prefix="catadb-pg-", dir="/tmp")
            u = pwd.getpwnam("nobody")
            os.chown(self.dir, u.pw_uid, u.pw_gid)
            self.prefix = ["runuser", "-u", "nobody", "--"]
        self.data = os.path.join(self.dir, "data")
        self.started = False

    def cmd(self, name, *args):
        p = subprocess.run(self.prefix + [os.path.join(self.bindir, name)] + list(args),
                           cwd=self.dir, capture_output=True, timeout=300)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s %s" % (name, p.stdout.decode(), p.stderr.decode()))

    def start(self):
        self.cmd("initdb", "-D", self.data, "-U", "catadb", "--auth=trust", "-E", "UTF8",
                 "--no-sync", "--no-instructions")
        # The user librarian must give a password; everyone else is trusted.
        hba = os.path.join(self.data, "pg_hba.conf")
        with open(hba, "w") as f:
            f.write("local all librarian scram-sha-256\nlocal all all trust\n")
        self.cmd("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "-o",
                 "-k %s -c listen_addresses='' -p 54329 -c fsync=off" % self.dir, "start")
        self.started = True
        self.cmd("createdb", "-h", self.dir, "-p", "54329", "-U", "catadb", "catalog")
        return "postgresql:///catalog?host=%s&port=54329&user=catadb" % self.dir

    def psql(self, sql):
        p = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.dir, "-p", "54329",
                            "-U", "catadb", "catalog", "-c", sql], capture_output=True, timeout=60)
        if p.returncode != 0:
            raise RuntimeError("psql failed: %s" % p.stderr.decode())

    def stop(self):
        if self.started:
            self.cmd("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
        shutil.rmtree(self.dir, ignore_errors=True)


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
    d = os.path.join(work, "concurrent")
    lines = []
    for disk in range(300, 310):
        for f in range(1, 101):
            lines.append(b"  5 ZEB%d.%02d Title %d %d\r\n 11 ZEB%d.%02d F%d.C\r\n" % (disk, f, disk, f, disk, f, f))
    s.writefiles(d, {"h1k": b"".join(lines) + b"\x1a"})
    r = s.run([catadb, "--db", uri, "load", "h1k"], d)
    alone = s.exportcsv(catadb, d, uri)
    for attempt in range(3):
        ps = [subprocess.Popen([catadb, "--db", uri, "load", "h1k"], cwd=d, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE) for _ in range(2)]
        outs = [p.communicate(timeout=300) + (p.returncode,) for p in ps]
        s.check(all(o[2] == 0 and o[1] == b"" for o in outs)
                and all(o[0] == b"loaded 1,000 entries (2,000 records) from 1 list file; replaced 1,000 stored entries\n"
                        for o in outs), "two loads at once, try %d: both succeed, one after the other (%r)" % (attempt + 1, outs))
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


def main():
    catalist, catadb = s.tools()
    bindir = serverbin()
    if bindir is None:
        unavailable("the PostgreSQL server programs (initdb, pg_ctl, postgres) are not installed")
    probe = s.run([catadb, "--db", "postgresql:///none?host=/nonexistent", "find", "x"], "/")
    if b"without PostgreSQL support" in probe.err:
        unavailable("catadb was built without libpq")
    srv = server(bindir)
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
            upgradechecks(catadb, srv, uri, work)
            srv.cmd("createdb", "-h", srv.dir, "-p", "54329", "-U", "catadb", "queries")
            samequeries(catalist, catadb, uri, work)
            concurrentscans(catalist, catadb, srv, uri, work)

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
