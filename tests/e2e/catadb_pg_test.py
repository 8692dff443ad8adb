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
        self.dir = tempfile.mkdtemp(prefix="catadb-pg-")
        self.data = os.path.join(self.dir, "data")
        self.prefix = []
        if os.geteuid() == 0:
            u = pwd.getpwnam("nobody")
            os.chown(self.dir, u.pw_uid, u.pw_gid)
            self.prefix = ["runuser", "-u", "nobody", "--"]
        self.started = False

    def cmd(self, name, *args):
        p = subprocess.run(self.prefix + [os.path.join(self.bindir, name)] + list(args),
                           cwd=self.dir, capture_output=True, timeout=300)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s %s" % (name, p.stdout.decode(), p.stderr.decode()))

    def start(self):
        self.cmd("initdb", "-D", self.data, "-U", "catadb", "--auth=trust", "-E", "UTF8",
                 "--no-sync", "--no-instructions")
        self.cmd("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "-o",
                 "-k %s -c listen_addresses='' -p 54329 -c fsync=off" % self.dir, "start")
        self.started = True
        self.cmd("createdb", "-h", self.dir, "-p", "54329", "-U", "catadb", "catalog")
        return "postgresql:///catalog?host=%s&port=54329&user=catadb" % self.dir

    def stop(self):
        if self.started:
            self.cmd("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
        shutil.rmtree(self.dir, ignore_errors=True)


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
            s.check(pgrows == sqrows, "PostgreSQL and SQLite store the same records")
            e1 = s.run([catadb, "--db", uri, "export", "--json"], work)
            e2 = s.run([catadb, "--db", os.path.join(work, "cat.db"), "export", "--json"], work)
            s.check(e1.status == 0 and e1.out == e2.out, "the JSON export is the same from both")

            # every byte of a value comes back as it went in
            high = os.path.join(work, "high")
            s.writefiles(high, {"hdrout": b"  5 ZEB105.01 Caf\xe9 \xff\x80 \xc3\xa9\r\n"
                                          b" 11 ZEB105.02 a\"b\\c{d}\r\n\x1a"})
            r = s.run([catadb, "--db", uri, "load", "hdrout"], high)
            r2 = s.run([catadb, "--db", uri, "show", "ZEB105.01"], high)
            s.check(r.status == 0 and r2.out == b"/* HEADER: ZEB105.01;\nTITLE: Caf\xe9 \xff\x80 \xc3\xa9;\n*/\n",
                    "bytes above 0x7F are stored and shown exactly (%r)" % r2)
            r2 = s.run([catadb, "--db", uri, "show", "ZEB105.02"], high)
            s.check(r2.out == b"/* HEADER: ZEB105.02;\nFILENAME: a\"b\\c{d};\n*/\n",
                    "quotes, backslashes and braces are stored exactly (%r)" % r2)
            r = s.run([catadb, "--db", uri, "find", "caf\xe9".encode("latin-1").decode("latin-1")], high)
            s.check(r.status in (0, 1) and r.err == b"", "a query with such bytes is no error (%r)" % r)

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
