#!/usr/bin/env python3
"""catadb's command line: every command gives the same result with its
options before the command, between it and its operands, and after the
operands; a query word of find spelled as one of its options; load from
standard input; export --format; the help that a usage error points to.
Against SQLite: the reading of the command line is the same on any back end.

Usage: catadb_cli_test.py path/to/catalist (catadb beside it)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

# A header error for findings, and a number of two headers for dups.
BAD_C = b"/* HEADER: ZEB099.01;\nTITLE: Bad;\n*/\n"
TWICE_C = b"/* HEADER: ZEB101.07;\nTITLE: Same number;\n*/\n"
NOTES_TXT = b"/* HEADER: ZEB103.01;\nTITLE: Notes;\n*/\n"


def template(catalist, catadb, work):
    """A folder with a library lib (its list file lib/hdrout, a second list
    file lib/more), a tree to scan, and a catalog cat.db that holds both."""
    t = os.path.join(work, "template")
    lib = os.path.join(t, "lib")
    s.writefiles(lib, s.LIBRARY)
    s.listfile(catalist, lib, sorted(s.LIBRARY))
    s.writefiles(os.path.join(t, "more"), {"twice.c": TWICE_C})
    s.listfile(catalist, os.path.join(t, "more"), ["twice.c"])
    shutil.move(os.path.join(t, "more", "hdrout"), os.path.join(lib, "more"))
    s.writefiles(os.path.join(t, "tree"), {"bad.c": BAD_C, "sort.c": s.SORT_C})
    s.writefiles(os.path.join(t, "tree2"), {"notes.txt": NOTES_TXT, "cal.c": s.CAL_C})
    for args in (["load", "lib/hdrout", "lib/more"], ["scan", "tree"]):
        r = s.run([catadb, "--db", "cat.db"] + args, t)
        if r.status != 0:
            raise RuntimeError("fixture: %r: %r" % (args, r))
    return t


def state(catadb, d):
    """What a run left in d: the names of its files and the catalog's records."""
    names = sorted(os.path.relpath(os.path.join(root, n), d) for root, _, ns in os.walk(d) for n in ns)
    return names, s.exportcsv(catadb, d, "cat.db")


def optionorder(catadb, t, work):
    """Each command with its options in every place: one result, one state."""
    # command, its options, its operands, the status wanted
    rows = [
        ("load", [], ["lib/hdrout", "lib/more"], 0),
        ("find", ["--field", "title", "--limit", "1"], ["sort"], 0),
        ("show", [], ["ZEB101.07"], 0),
        ("disk", [], ["101"], 0),
        ("dups", [], [], 0),
        ("export", ["--csv"], [], 0),
        ("export", ["--format", "json"], [], 0),
        ("reindex", [], [], 0),
        ("site", [], ["site"], 0),
        ("scan", ["--include", "*.c", "--include", "*.txt", "--check", "--format", "json"], ["tree", "tree2"], 1),
        ("findings", ["--format", "text"], [], 1),
    ]
    for n, (cmd, opts, operands, status) in enumerate(rows):
        db = ["--db", "cat.db"]
        places = {
            "before the command": db + [cmd] + opts + operands,
            "before the operands": [cmd] + db + opts + operands,
            "after the operands": [cmd] + operands + opts + db,
        }
        if len(operands) > 1:
            places["between the operands"] = [cmd, operands[0]] + db + opts + operands[1:]
        if cmd == "find":  # find's options stand before the query, its --db anywhere before it
            del places["after the operands"]
        results = {}
        for where, args in places.items():
            d = os.path.join(work, "order%d-%s" % (n, where.replace(" ", "-")))
            shutil.copytree(t, d, symlinks=True)
            r = s.run([catadb] + args, d)
            results[where] = (r.status, r.out, r.err, state(catadb, d))
        first = results["before the command"]
        s.check(first[0] == status and (first[1] != b"" or cmd == "reindex"),
                "%s %r: status %d and a result, with --db before the command (%r)" % (cmd, opts, status, first[:3]))
        for where, got in results.items():
            s.check(got == first, "%s %r with the options %s: as with them before the command (%r)"
                    % (cmd, opts, where, got[:3]))


def findwords(catadb, t):
    """A query word spelled as one of find's options is refused, unless the
    query follows "--"."""
    refused = [
        (["sort", "--field", "title"], "--field"),
        (["sor*", "--field", "title"], "--field"),
        (["sort", "--field=title"], "--field=title"),
        (["sort", "--limit", "1"], "--limit"),
        (["sort", "--limit=1"], "--limit=1"),
        (["sort", "--db", "cat.db"], "--db"),
        (["sort", "--db=cat.db"], "--db=cat.db"),
        (["sort", "--help"], "--help"),
        (["--field", "title", "sort", "text", "--limit", "2"], "--limit"),
    ]
    for args, word in refused:
        r = s.run([catadb, "--db", "cat.db", "find"] + args, t)
        want = (b"catadb: find: '%s' after the query is an option: put the options first, or '--' before the"
                b" query to search for it\nTry 'catadb find --help'.\n" % word.encode())
        s.check(r.status == 2 and r.out == b"" and r.err == want,
                "find %r: %s is refused, pointing to the options first or -- (%r)" % (args, word, r))
    searched = [
        (["--", "sort", "--field"], 0),     # after --, a word (here: sort, without "-field")
        (["--", "--limit", "sort"], 0),
        (["--field", "title", "--", "sort", "--help"], 0),
        (["sort", "--fie"], 0),             # no option of find is spelled so: a word
        (["sort", "--csv"], 0),             # nor an option of another command
        (["sort", "-quick"], 0),            # and -word still excludes
    ]
    for args, status in searched:
        r = s.run([catadb, "--db", "cat.db", "find"] + args, t)
        s.check(r.status == status and b"catadb:" not in r.err, "find %r is searched (%r)" % (args, r))


def loadstdin(catalist, catadb, t, work):
    """load - reads the list file from standard input."""
    d = os.path.join(work, "stdin")
    shutil.copytree(t, d, symlinks=True)
    with open(os.path.join(d, "lib", "hdrout"), "rb") as f:
        hdrout = f.read()
    want = s.run([catadb, "--db", "want.db", "load", "lib/hdrout"], d)
    r = s.run([catadb, "--db", "got.db", "load", "-"], d, stdin=hdrout)
    s.check(r.status == 0 and r.out == want.out and r.err == b"", "load - reads standard input (%r)" % r)
    s.check(s.exportcsv(catadb, d, "got.db") == s.exportcsv(catadb, d, "want.db"),
            "and stores what loading the file stores")
    r = s.run([catadb, "--db", "got.db", "load", "lib/more", "-"], d, stdin=hdrout)
    s.check(r.status == 0 and re.fullmatch(rb"catadb: standard input:\d+: ZEB101.07 replaces the entry loaded from"
                                           rb" lib/more:1\n", r.err),
            "standard input is named so in the load's messages (%r)" % r)
    r = s.run([catadb, "--db", "got.db", "load", "-"], d, stdin=hdrout[:-1] + b" 99 ZEB101.07 x;\r\n\x1a")
    lines = hdrout.count(b"\r\n") + 1
    s.check(r.status == 2 and r.err == b"catadb: standard input:%d: unknown record code 99; nothing loaded\n" % lines,
            "a bad line of standard input is refused by that name (%r)" % r)
    before = s.exportcsv(catadb, d, "got.db")
    p = subprocess.run([catadb, "--db", "got.db", "load", "-"], cwd=d, capture_output=True,
                       preexec_fn=lambda: os.close(0), timeout=120)
    s.check(p.returncode == 2 and p.stdout == b""
            and p.stderr == b"catadb: standard input: not open for reading; nothing loaded\n",
            "load - with standard input closed is refused (%r)" % p.stderr)
    r = s.run([catadb, "--db", "got.db", "load", "-", "lib/more", "-"], d, stdin=hdrout)
    s.check(r.status == 2 and r.out == b"" and r.err == b"catadb: load: '-' (standard input) given more than once\n"
            b"Try 'catadb load --help'.\n", "standard input named twice is bad usage (%r)" % r)
    s.check(s.exportcsv(catadb, d, "got.db") == before, "and nothing was loaded")


def exportformat(catadb, t):
    """export --format csv and json are --csv and --json."""
    for fmt in ("csv", "json"):
        want = s.run([catadb, "--db", "cat.db", "export", "--" + fmt], t)
        for args in (["--format", fmt], ["--format=" + fmt], ["--format", fmt, "--" + fmt]):
            r = s.run([catadb, "--db", "cat.db", "export"] + args, t)
            s.check(want.status == 0 and want.out != b"" and (r.status, r.out, r.err) == (0, want.out, b""),
                    "export %r is export --%s (%r)" % (args, fmt, r))
    for args, msg in ((["--format", "xml"], b"--format: 'xml' is not csv or json"),
                      (["--format", "text"], b"--format: 'text' is not csv or json"),
                      (["--format", "csv", "--json"], b"export: one format only"),
                      (["--json", "--format", "csv"], b"export: one format only"),
                      (["--format", "csv", "--format", "json"], b"export: one format only")):
        r = s.run([catadb, "--db", "cat.db", "export"] + args, t)
        s.check(r.status == 2 and r.out == b"" and r.err == b"catadb: " + msg + b"\nTry 'catadb export --help'.\n",
                "export %r is bad usage (%r)" % (args, r))


def helppointer(catadb, t):
    """After a usage error, the help of the command, or catadb's own."""
    rows = [
        (["load"], "load"),
        (["load", "--bogus", "lib/hdrout"], "load"),
        (["find", "--bogus", "x"], "find"),
        (["find", "--limit", "0", "x"], "find"),
        (["find", "--field", "subject", "x"], "find"),
        (["find", "--", "-x"], "find"),
        (["show", "A", "B"], "show"),
        (["show", "101.07"], "show"),
        (["disk", "1o1"], "disk"),
        (["dups", "x"], "dups"),
        (["export"], "export"),
        (["export", "--csv", "--json"], "export"),
        (["reindex", "x"], "reindex"),
        (["site"], "site"),
        (["scan", "--format", "json", "tree"], "scan"),
        (["scan", "--check", "--format", "xml", "tree"], "scan"),
        (["findings", "--format", "xml"], "findings"),
        (["findings", "--json", "--format", "sarif"], "findings"),
        (["findings", "--limit", "1"], "findings"),
        (["frob"], None),
        (["--bogus", "load", "x"], None),
        (["--db"], None),
    ]
    for args, cmd in rows:
        r = s.run([catadb] + args, t)
        want = ("Try 'catadb %s --help'.\n" % cmd if cmd else "Try 'catadb --help'.\n").encode()
        lines = r.err.splitlines(keepends=True)
        s.check(r.status == 2 and r.out == b"" and len(lines) == 2 and lines[0].startswith(b"catadb: ")
                and lines[1] == want, "%r: the usage error points to %r (%r)" % (args, want, r))


def counts(catadb, work):
    """Every count in one style: digits in groups of three, the singular for
    1 alone."""
    d = os.path.join(work, "counts")
    one = b"  5 ZEB100.01 Only\r\n\x1a"
    catnos = [b"ZEB%d.%02d" % (100 + k // 100, k % 100) for k in range(1000)]  # ZEB100.00 to ZEB109.99
    many = b"".join(b"  5 %s Title %d\r\n 11 %s F%d.C\r\n" % (c, k, c, k) for k, c in enumerate(catnos)) + b"\x1a"
    s.writefiles(d, {"one": one, "many": many})
    s.writefiles(os.path.join(d, "tree"), {"a.c": b"/* HEADER: ZEB200.01;\nTITLE: Scanned;\n*/\n"})
    rows = [
        (["load", "one"], b"loaded 1 entry (1 record) from 1 list file; replaced 0 stored entries\n"),
        (["load", "one"], b"loaded 1 entry (1 record) from 1 list file; replaced 1 stored entry\n"),
        (["load", "one", "one"],
         b"loaded 1 entry (1 record) from 2 list files; replaced 1 stored entry and 1 of this load\n"),
        (["load", "many"], b"loaded 1,000 entries (2,000 records) from 1 list file; replaced 1 stored entry\n"),
        (["load", "many"], b"loaded 1,000 entries (2,000 records) from 1 list file; replaced 1,000 stored entries\n"),
        (["scan", "tree"], b"added tree/a.c\nscanned 1 file: 1 added, 0 changed, 0 removed, 0 unchanged\n"),
    ]
    for args, want in rows:
        r = s.run([catadb, "--db", "c.db"] + args, d)
        s.check(r.status == 0 and r.out == want, "%r: %r (%r)" % (args, want, r))
    r = s.run([catadb, "--db", "c.db", "find", "--limit", "2", "title"], d)
    s.check(r.status == 0 and r.err == b"1,000 entries match, 2 shown\n", "find: the count of matches (%r)" % r)
    r = s.run([catadb, "--db", "c.db", "find", "scanned"], d)
    s.check(r.status == 0 and r.err == b"1 entry matches\n", "find: one match (%r)" % r)
    r = s.run([catadb, "--db", "c.db", "site", "big"], d)
    s.check(r.status == 0 and re.fullmatch(rb"wrote big: 1,001 entries of 1,001 catalog numbers on 11 disks, "
                                           rb"[1-9]\d{0,2}(,\d{3})* pages, search index [1-9]\d{0,2}(,\d{3})+ bytes\n",
                                           r.out), "site: the counts of a large catalog (%r)" % r)
    r = s.run([catadb, "--db", "one.db", "load", "one"], d)
    r = s.run([catadb, "--db", "one.db", "site", "small"], d)
    s.check(r.status == 0 and re.fullmatch(rb"wrote small: 1 entry of 1 catalog number on 1 disk, \d+ pages, "
                                           rb"search index [1-9]\d{0,2}(,\d{3})* bytes\n", r.out),
            "site: the counts of a catalog of one entry (%r)" % r)


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-cli-") as work:
        t = template(catalist, catadb, work)
        optionorder(catadb, t, work)
        findwords(catadb, t)
        loadstdin(catalist, catadb, t, work)
        exportformat(catadb, t)
        helppointer(catadb, t)
        counts(catadb, work)
    s.finish()


if __name__ == "__main__":
    main()
