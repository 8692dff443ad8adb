#!/usr/bin/env python3
"""catadb rescans that must keep, forget or leave alone what the catalog
holds, against SQLite and (when the server programs are there) a PostgreSQL
server of its own: a tree deeper than the descriptors the process may open;
a subfolder and a root that cannot be read (scanned as a user whom the
modes bind, not root); roots forgotten once they are gone, or when asked
twice; files read again by the racy-clean rule, listed as changed only when
what they hold differs, and the rule's comparisons at their edges by a
scan clock that the test sets.

Usage: catadb_rescan_test.py path/to/catalist (catadb beside it)
"""
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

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
    m = re.search(r"scanned (\d+) files?: (\d+) added, (\d+) changed, (\d+) removed, (\d+) unchanged", out)
    return tuple(int(x) for x in m.groups()) if m else None


def deep(catadb, db, work):
    """A tree 100 directories deep, with a file and a subfolder beside the
    way down at every level: a rescan with 64 descriptors finds every file
    as it was, in the order of the paths."""
    d = os.path.join(work, "deep")
    names, p = [], ""
    for i in range(100):
        p += "a/"
        names += [p + "f.c", p + "z/g.c"]
    for n in names:
        os.makedirs(os.path.dirname(os.path.join(d, n)), exist_ok=True)
        with open(os.path.join(d, n), "wb") as f:
            f.write(header("ZEB300.01", "Deep"))
    env = {"CATALIST_THREADS": "2"}  # the checking threads' open files stay well below the limit
    st, out, err = scan(catadb, db, work, "deep", env=env)
    s.check(st == 0 and out.splitlines()[:-1] == ["added deep/" + n for n in sorted(names)],
            "(fixture: the deep tree scanned, %r %r)" % (out[-300:], err))
    st, out, err = scan(catadb, db, work, "deep", env=env, limit=64)
    r = s.run([catadb, "--db", db, "find", "deep"], work)
    s.check(st == 0 and err == "" and out.splitlines() == ["scanned 200 files: 0 added, 0 changed, 0 removed,"
                                                           " 200 unchanged"] and r.err == b"200 entries match\n",
            "a rescan of a tree 100 deep with 64 descriptors finds every file as stored (%r %r %r)"
            % (out[-300:], err, r))


def otheruser():
    """A prefix that runs a command as a user whom file modes bind, and why
    there is none: [] as such a user, runuser to nobody as root."""
    if os.geteuid() != 0:
        return [], ""
    if shutil.which("runuser") is None:
        return None, "runuser is missing"
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        return None, "there is no user nobody"
    return ["runuser", "-u", "nobody", "--"], ""


def locked(catadb, db, work, prefix):
    """A subfolder and a root that cannot be read keep the files stored
    below them; the scan names each and ends with status 2, also with the
    gate; the rest of the tree is scanned as ever. work and catadb are open
    to the user of prefix."""
    d = os.path.join(work, "lk")
    files = {"a/x.c": header("ZEB301.01", "Kept one"), "a/y.c": header("ZEB301.02", "Kept two"),
             "a/deep/w.c": header("ZEB301.03", "Kept three"), "b/z.c": header("ZEB301.04", "Beside"),
             "top.c": header("ZEB301.05", "Top")}
    for n, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(d, n)), exist_ok=True)
        with open(os.path.join(d, n), "wb") as f:
            f.write(data)
    st, out, err = scan(catadb, db, work, "lk", prefix=prefix)
    s.check(st == 0 and counts(out) == (5, 5, 0, 0, 0), "(fixture: the tree scanned, %r %r)" % (out, err))

    def stored():
        r = s.run(list(prefix) + [catadb, "--db", db, "disk", "301"], work)
        return r.out.decode().splitlines()
    every = stored()
    a = os.path.join(d, "a")
    os.chmod(a, 0)
    try:
        os.unlink(os.path.join(d, "top.c"))
        with open(os.path.join(d, "b", "new.c"), "wb") as f:
            f.write(header("ZEB301.06", "New"))
        st, out, err = scan(catadb, db, work, "lk", prefix=prefix)
        s.check(st == 2 and err == "catadb: lk/a: not read: Permission denied; its 3 stored files are kept\n"
                and out.splitlines() == ["removed lk/top.c", "added lk/b/new.c", "scanned 2 files: 1 added, 0 changed,"
                                         " 1 removed, 1 unchanged; 3 kept in directories not read"],
                "a subfolder that cannot be read: named, its files kept, status 2 (%r %r)" % (out, err))
        s.check(stored() == [x for x in every if "ZEB301.05" not in x] + ["ZEB301.06 New\tlk/b/new.c"],
                "its entries stay in the catalog, the rest follows the tree (%r)" % stored())
        with open(os.path.join(d, "b", "bad.c"), "wb") as f:
            f.write(header("ZEB099.01", "Bad"))
        st, out, err = scan(catadb, db, work, "--check", "lk", prefix=prefix)
        s.check(st == 2 and "lk/b/bad.c:1:21: error 72: ZEB disks begin at 100!" in out
                and "lk/a: not read: Permission denied; its 3 stored files are kept" in err,
                "with the gate: the findings, and status 2 over their 1 (%r %r)" % (out, err))
        # names that can be read, but not the files and folders they name
        os.chmod(a, 0o644)
        st, out, err = scan(catadb, db, work, "lk", prefix=prefix)
        s.check(st == 2 and err == "catadb: lk/a/deep: not read: Permission denied; its 1 stored file is kept\n"
                "catadb: lk/a: not read: Permission denied; its 2 stored files are kept\n"
                and counts(out) == (3, 0, 0, 0, 3), "a subfolder that can be listed but not entered (%r %r)" % (out, err))
        os.chmod(a, 0o755)
        os.chmod(d, 0)
        st, out, err = scan(catadb, db, work, "lk", prefix=prefix)
        s.check(st == 2 and err == "catadb: lk: not read: Permission denied; its 6 stored files are kept\n"
                and counts(out) == (0, 0, 0, 0, 0), "a root that cannot be read keeps all (%r %r)" % (out, err))
    finally:
        os.chmod(d, 0o755)
        os.chmod(a, 0o755)
    st, out, err = scan(catadb, db, work, "lk", prefix=prefix)
    s.check(st == 0 and err == "" and counts(out) == (6, 0, 0, 0, 6) and len(stored()) == 5,
            "readable again: every file as stored (%r %r)" % (out, err))


def forget(catadb, db, work):
    """scan --forget: a deleted root's files and entries leave the catalog;
    a root that is still there only when asked twice."""
    d = os.path.join(work, "fg")
    s.writefiles(os.path.join(d, "gone"), {"x.c": header("ZEB302.01", "Doomed") + header("ZEB302.02", "Doomed too"),
                                           "y.c": header("ZEB302.03", "Doomed three")})
    s.writefiles(os.path.join(d, "kept"), {"z.c": header("ZEB302.04", "Kept")})
    s.writefiles(os.path.join(d, "kept", "inner"), {"v.c": header("ZEB302.06", "Inner")})
    s.writefiles(os.path.join(d, "also"), {"w.c": header("ZEB302.05", "Also kept")})
    st, out, err = scan(catadb, db, d, "gone", "kept", "./also/")
    st2, out2, err2 = scan(catadb, db, d, "kept/inner")  # a root below another, scanned on its own
    s.check(st == 0 and counts(out) == (5, 5, 0, 0, 0) and st2 == 0 and counts(out2) == (1, 1, 0, 0, 0),
            "(fixture: four roots scanned, %r %r %r)" % (out, err, out2))
    inner = ["ZEB302.06 Inner\tkept/inner/v.c"] * 2
    loaded = os.path.join(d, "hdrout")
    with open(loaded, "wb") as f:
        f.write(b"  5 ZEB302.01 Listed\r\n\x1a")
    r = s.run([catadb, "--db", db, "load", "hdrout"], d)
    s.check(r.status == 0, "(fixture: a list file of a number of the root, %r)" % r)

    def disk():
        return s.run([catadb, "--db", db, "disk", "302"], d).out.decode().splitlines()
    shutil.rmtree(os.path.join(d, "gone"))
    st, out, err = scan(catadb, db, d, "gone")
    s.check(st == 2 and "No such file or directory" in err, "(a deleted root cannot be scanned, %r)" % err)
    st, out, err = scan(catadb, db, d, "--forget", "gone/")
    r = s.run([catadb, "--db", db, "find", "doomed"], d)
    s.check(st == 0 and err == "" and out == "forgot gone: 2 files and 3 entries removed\n"
            and r.status == 1
            and disk() == ["ZEB302.01 Listed", "ZEB302.04 Kept\tkept/z.c", "ZEB302.05 Also kept\talso/w.c"] + inner,
            "a deleted root forgotten: its files and entries, nothing else (%r %r %r)" % (out, err, disk()))
    r = s.run([catadb, "--db", db, "findings"], d)
    s.check(b"gone/" not in r.out, "and none of its findings (%r)" % r)
    st, out, err = scan(catadb, db, d, "--forget", "gone")
    s.check(st == 1 and out == "" and err == "catadb: gone: the catalog holds no file scanned below this root\n",
            "forgotten again: nothing held, status 1 (%r %r)" % (out, err))
    for args in (["--forget", "kept"], ["--forget", "kept", "gone"], ["--forget", "--include", "*.c", "gone"],
                 ["--forget", "--check", "gone"]):
        st, out, err = scan(catadb, db, d, *args)
        s.check(st == 2 and out == "" and err.startswith("catadb: ")
                and disk()[1:] == ["ZEB302.04 Kept\tkept/z.c", "ZEB302.05 Also kept\talso/w.c"] + inner,
                "scan %r is refused and changes nothing (%r)" % (args, err))
    st, out, err = scan(catadb, db, d, "--forget", "kept")
    s.check("--forget twice" in err, "the refusal says how to ask twice (%r)" % err)
    st, out, err = scan(catadb, db, d, "--forget", "--forget", "./kept")
    s.check(st == 0 and out == "forgot kept: 2 files and 2 entries removed\n"
            and disk() == ["ZEB302.01 Listed", "ZEB302.05 Also kept\talso/w.c"] + inner[1:],
            "a root still there, forgotten when asked twice (%r %r %r)" % (out, err, disk()))
    st, out, err = scan(catadb, db, d, "kept")
    s.check(st == 0 and counts(out) == (2, 2, 0, 0, 0), "and scanned anew, its files come back (%r)" % out)
    st, out, err = scan(catadb, db, d, "--forget", "--forget", "kept/inner", "also")
    s.check(st == 0 and out == "forgot kept/inner: 1 file and 1 entry removed\nforgot also: 1 file and 1 entry removed\n"
            and disk() == ["ZEB302.01 Listed", "ZEB302.04 Kept\tkept/z.c"] + inner[1:],
            "two roots at once, a root below another without the other (%r %r %r)" % (out, err, disk()))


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
        s.check(st == 0 and err == "" and out.splitlines() == ["scanned 1 file: 0 added, 0 changed, 0 removed,"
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
            "scanned 1 file: 0 added, %d changed, 0 removed, %d unchanged" % (said == "changed", said == "unchanged")]
        s.check(st == 0 and out.splitlines() == want and r.out.decode().splitlines()[0] == listed + "\trr/a.c",
                "same size and time, %s: %s (%r %r)" % (name, said, out, r.out))
    # a file read again with the same bytes once its times are older than the
    # scan: its times stored, and not read by the next
    old = (os.stat(a).st_ctime_ns // SEC - 100) * SEC + 7
    os.utime(a, ns=(old, old))
    c = os.stat(a).st_ctime_ns
    outs = [scan(catadb, db, work, "rr", env={"CATADB_TEST_SCANSTART": str(t)})[1] for t in (c, c + 10 * SEC)]
    st, out, err = scan(catadb, db, work, "rr", env={"CATADB_TEST_SCANSTART": str(c + 10 * SEC),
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
        st, out, err = scan(catadb, db, work, root, env={"CATADB_TEST_SCANSTART": str(start(m, c))})
        later = {"CATADB_TEST_SCANSTART": str(max(m, c) + 100 * SEC), "CATADB_TEST_VANISH": root + "/e.c"}
        st2, out2, err2 = scan(catadb, db, work, root, env=later)
        s.check(st == 0 and counts(out) == (1, 1, 0, 0, 0) and st2 == 0 and ("vanished during the scan" in err2) == again,
                "%s: %s (%r %r)" % (name, "read again" if again else "not read again", out, err2))


def each(catalist, catadb, db, work, user, userdb):
    deep(catadb, db, work)
    forget(catadb, db, work)
    rereads(catadb, db, work)
    racyedges(catadb, db, work)
    if user is None:
        print("SKIP the directories that cannot be read: " + userdb)
    else:
        locked(user[1], userdb, user[2], user[0])


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-rescan-") as work:
        r = s.run([catadb, "scan", "--help"], work)
        s.check(r.status == 0 and b"scan --forget [--forget] ROOT..." in r.out, "scan --help tells of --forget (%r)" % r)
        # The tree that another user scans, and a copy of catadb, in a folder
        # of this test that is open to that user.
        prefix, why = otheruser()
        user, shared = None, tempfile.mkdtemp(prefix="catadb-rescan-user-")
        try:
            if prefix is not None:
                os.chmod(shared, 0o777)
                mine = os.path.join(shared, "catadb")
                shutil.copy2(catadb, mine)
                os.chmod(mine, 0o755)
                user = (prefix, mine, shared)
                if s.run(prefix + [mine, "scan", "--help"], shared).status != 0:
                    user, why = None, "the other user cannot run catadb in " + shared
            sq = os.path.join(work, "sq")
            os.makedirs(sq)
            each(catalist, catadb, os.path.join(sq, "c.db"), sq, user,
                 os.path.join(shared, "u.db") if user else why)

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
                pg = os.path.join(work, "pg")
                os.makedirs(pg)
                if user is not None:
                    pgshared = os.path.join(shared, "pg")
                    os.makedirs(pgshared)
                    os.chmod(pgshared, 0o777)
                    user = (prefix, user[1], pgshared)
                each(catalist, catadb, uri, pg, user, uri if user else why)
            except RuntimeError as e:
                s.check(False, str(e))
            finally:
                srv.stop()
        finally:
            shutil.rmtree(shared, ignore_errors=True)
    s.finish()


if __name__ == "__main__":
    main()
