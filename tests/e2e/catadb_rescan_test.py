#!/usr/bin/env python3
"""catadb rescans and what the catalog holds, against SQLite and (when the
server programs are there) a PostgreSQL server of its own: files read again
by the racy-clean rule, listed as changed only when what they hold differs,
and the rule's comparisons at their edges by a scan clock that the test
sets.

Usage: catadb_rescan_test.py path/to/catalist (catadb beside it)
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402
import catadb_pg_test as pgt  # noqa: E402

SEC = 10**9


def header(catno, title):
    return b"/* HEADER: %s;\nTITLE: %s;\n*/\n" % (catno.encode(), title.encode())


def scan(catadb, db, cwd, *args, env=None, prefix=(), limit=None):
    """catadb --db db scan args in cwd: status, stdout, stderr. limit: the
    most descriptors the process may have open (ulimit -n)."""
    cmd = [catadb, "--db", db, "scan"] + list(args)
    if limit is not None:
        cmd = ["sh", "-c", 'ulimit -n %d && exec "$0" "$@"' % limit] + cmd
    p = subprocess.run(list(prefix) + cmd, cwd=cwd, capture_output=True, timeout=300,
                       env=dict(os.environ, **(env or {})))
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def counts(out):
    m = re.search(r"scanned (\d+) files: (\d+) added, (\d+) changed, (\d+) removed, (\d+) unchanged", out)
    return tuple(int(x) for x in m.groups()) if m else None


def rereads(catadb, db, work):
    """A file read again under the racy-clean rule is listed as changed only
    when what it holds differs from what the catalog holds; its times are
    then stored, so that a scan after it reads it no more."""
    d = os.path.join(work, "rr")
    a = os.path.join(d, "a.c")
    s.writefiles(d, {"a.c": header("ZEB304.01", "Same")})
    future = os.stat(a).st_ctime_ns + 3600 * SEC + 7
    os.utime(a, ns=(future, future))  # newer than every scan here: read again by each
    st, out, err = scan(catadb, db, work, "rr")
    s.check(st == 0 and counts(out) == (1, 1, 0, 0, 0), "(fixture: a.c scanned, %r %r)" % (out, err))
    for attempt in (1, 2):
        st, out, err = scan(catadb, db, work, "rr")
        s.check(st == 0 and err == "" and out.splitlines() == ["scanned 1 files: 0 added, 0 changed, 0 removed,"
                                                               " 1 unchanged"],
                "read again with the same bytes: unchanged, scan %d (%r %r)" % (attempt, out, err))
    st, out, err = scan(catadb, db, work, "rr", env={"CATADB_TEST_VANISH": "rr/a.c"})
    s.check("rr/a.c: vanished during the scan" in err, "(it was read again: %r)" % err)
    # each the size of the one before, written in place with the same time:
    # only the racy-clean rule reads it again
    def sized(data, fill):
        return data + fill * (120 - len(data) - 1) + b"\n"
    cases = [
        ("other bytes below the header", sized(header("ZEB304.01", "Same"), b"y"), "unchanged", "ZEB304.01 Same"),
        ("a title of the same length", sized(header("ZEB304.01", "Sane"), b"y"), "changed", "ZEB304.01 Sane"),
        ("another number", sized(header("ZEB304.02", "Sane"), b"y"), "changed", "ZEB304.02 Sane"),
        ("an entry more", sized(header("ZEB304.02", "Sane") + header("ZEB304.03", "Two"), b"y"), "changed",
         "ZEB304.02 Sane"),
        ("an entry less", sized(header("ZEB304.02", "Sane"), b"z"), "changed", "ZEB304.02 Sane"),
        ("a record more", sized(b"/* HEADER: ZEB304.02;\nTITLE: Sane;\nKEYWORDS: k;\n*/\n", b"z"), "changed",
         "ZEB304.02 Sane"),
        ("a finding", sized(b"/* HEADER: ZEB304.02;\nTITLE: Sane;\nKEYWORDS: k;\nDATE: 13/5/86;\n*/\n", b"z"),
         "changed", "ZEB304.02 Sane"),
        ("that finding a column on", sized(b"/* HEADER: ZEB304.02;\nTITLE: Sane;\nKEYWORDS: k;\nDATE:  13/5/86;\n*/\n",
                                           b"z"), "changed", "ZEB304.02 Sane"),
        ("the same finding, other bytes below", sized(b"/* HEADER: ZEB304.02;\nTITLE: Sane;\nKEYWORDS: k;\n"
                                                      b"DATE:  13/5/86;\n*/\n", b"q"), "unchanged", "ZEB304.02 Sane"),
    ]
    s.writefiles(d, {"a.c": sized(header("ZEB304.01", "Same"), b"x")})
    os.utime(a, ns=(future, future))
    st, out, err = scan(catadb, db, work, "rr")
    s.check(counts(out) == (1, 1, 0, 0, 0), "(fixture: a.c back, %r %r)" % (out, err))
    for name, data, said, listed in cases:
        with open(a, "r+b") as f:
            f.write(data)
        os.utime(a, ns=(future, future))
        st, out, err = scan(catadb, db, work, "rr")
        r = s.run([catadb, "--db", db, "disk", "304"], work)
        want = (["changed rr/a.c"] if said == "changed" else []) + [
            "scanned 1 files: 0 added, %d changed, 0 removed, %d unchanged" % (said == "changed", said == "unchanged")]
        s.check(st == 0 and out.splitlines() == want and r.out.decode().splitlines()[0] == listed + "\trr/a.c",
                "same size and time, %s: %s (%r %r)" % (name, said, out, r.out))
    # a file read again with the same bytes once its times are older than the
    # scan: its times stored, and not read by the next
    old = (os.stat(a).st_ctime_ns // SEC - 100) * SEC + 7
    os.utime(a, ns=(old, old))
    c = os.stat(a).st_ctime_ns
    outs = [scan(catadb, db, work, "rr", env={"CATADB_TEST_CLOCK": str(t)})[1] for t in (c, c + 10 * SEC)]
    st, out, err = scan(catadb, db, work, "rr", env={"CATADB_TEST_CLOCK": str(c + 10 * SEC),
                                                     "CATADB_TEST_VANISH": "rr/a.c"})
    s.check([counts(o) for o in outs] == [(1, 0, 1, 0, 0), (1, 0, 0, 0, 1)] and st == 0 and err == ""
            and counts(out) == (1, 0, 0, 0, 1),
            "changed at the tick of its change time, then read again as unchanged, then no longer (%r %r)"
            % (outs, err))


def racyedges(catadb, db, work):
    """The racy-clean rule at its edges: the scan's start set by the test
    against the file's own times. A file whose newer time (modification or
    change) is not older than the start is read again by the next scan; one
    a nanosecond older is not."""
    cases = [
        # name, modification time from the change time, the start from the times m and c, read again
        ("change time newer; the start on it", -5 * SEC, lambda m, c: c, True),
        ("change time newer; the start a nanosecond after it", -5 * SEC, lambda m, c: c + 1, False),
        ("change time newer; the start after the modification time", -5 * SEC, lambda m, c: m + 1, True),
        ("modification time newer; the start on it", 5 * SEC, lambda m, c: m, True),
        ("modification time newer; the start a nanosecond after it", 5 * SEC, lambda m, c: m + 1, False),
        ("modification time newer; the start after the change time", 5 * SEC, lambda m, c: c + 1, True),
    ]
    for i, (name, mfromc, start, again) in enumerate(cases):
        root = "edge%d" % i
        d = os.path.join(work, root)
        s.writefiles(d, {"e.c": header("ZEB305.%02d" % (i + 1), "Edge")})
        e = os.path.join(d, "e.c")
        m = (os.stat(e).st_ctime_ns // SEC) * SEC + mfromc + 3  # fine digits: no whole second
        os.utime(e, ns=(m, m))
        c = os.stat(e).st_ctime_ns
        st, out, err = scan(catadb, db, work, root, env={"CATADB_TEST_CLOCK": str(start(m, c))})
        later = {"CATADB_TEST_CLOCK": str(max(m, c) + 100 * SEC), "CATADB_TEST_VANISH": root + "/e.c"}
        st2, out2, err2 = scan(catadb, db, work, root, env=later)
        s.check(st == 0 and counts(out) == (1, 1, 0, 0, 0) and st2 == 0 and ("vanished during the scan" in err2) == again,
                "%s: %s (%r %r)" % (name, "read again" if again else "not read again", out, err2))


def each(catadb, db, work):
    rereads(catadb, db, work)
    racyedges(catadb, db, work)


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-rescan-") as work:
        sq = os.path.join(work, "sq")
        os.makedirs(sq)
        each(catadb, os.path.join(sq, "c.db"), sq)

        bindir = pgt.serverbin()
        probe = s.run([catadb, "--db", "postgresql:///none?host=/nonexistent", "find", "x"], "/")
        if bindir is None or b"without PostgreSQL support" in probe.err:
            if os.environ.get("CI"):
                s.check(False, "PostgreSQL server programs and libpq are needed under CI")
            else:
                print("SKIP the PostgreSQL half: no server programs or no libpq")
            s.finish()
        srv = pgt.server(bindir)
        try:
            uri = srv.start()
            pg = os.path.join(work, "pg")
            os.makedirs(pg)
            each(catadb, uri, pg)
        except RuntimeError as e:
            s.check(False, str(e))
        finally:
            srv.stop()
    s.finish()


if __name__ == "__main__":
    main()
