"""Shared by the catadb end-to-end tests: a small library of source files,
runs of catalist and catadb, and the checks that hold for every backend.

Run by catadb_sqlite_test.py and catadb_pg_test.py; catadb is found next to
catalist in the same build directory.
"""
import csv
import glob
import io
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

# The header of the list-record example: records as catalist lists them.
SORT_C = b"""/* HEADER: ZEB101.07;
TITLE: Line sorter;
VERSION: 1.20;
DATE: 3/5/86;
DESCRIPTION: "Sorts the lines of a text file
in ascending order.";
KEYWORDS: sort, text;
SYSTEM: MS-DOS;
FILENAME: SORT.C;
CRC: 1A2B;
AUTHORS: A. Writer;
REFERENCES: AUTHORS: B. Scholar; TITLE: "Sorting methods";
CITATION: "Journal of Examples, vol. 3" ENDREF;
*/
int main(void) { return 0; }
"""
SORT_RECORDS = [
    (5, "Line sorter"), (6, "1.20"), (7, "03/05/1986"),
    (8, "Sorts the lines of a text file"), (8, "in ascending order."),
    (9, "sort"), (9, "text"), (10, "MS-DOS"), (11, "SORT.C"), (13, "1A2B"),
    (15, "A. Writer"), (20, "B. Scholar"), (21, "Sorting methods"),
    (23, "Journal of Examples, vol. 3"),
]

# The word "sort" in the title and the keywords.
QSORT_C = b"""/* HEADER: ZEB101.03;
TITLE: Sort utilities;
KEYWORDS: sort, quick;
AUTHORS: Q. Hoare;
*/
"""

# The word "sort" once, deep in a long description.
WC_C = b"""/* HEADER: ZEB101.08;
TITLE: Word counter;
DESCRIPTION: "Counts the words, lines and characters of text files and
prints one line per file with the three counts, then a total line when
more than one file was named; the output is in the order of the names, so
pipe it through sort when another order is wanted.";
KEYWORDS: count, words;
AUTHORS: A. Writer;
*/
"""

# Another disk.
CAL_C = b"""/* HEADER: ZEB102.01;
TITLE: Calendar;
KEYWORDS: date;
*/
"""

# A header that uses every value form: trailing blanks, an item over two
# lines, a cut line of 85 characters, an empty string line, 18 description
# lines in a row, two references, CRC and date reformatted.
RICH_C = (b"""/* HEADER: ZEB102.05;
TITLE: Tree printer  ;
VERSION: 2.1b;
DATE: 12/31/85;
DESCRIPTION: "Prints a directory tree.

""" + b"x" * 85 + b"""
  indented line
five
six
seven
eight
nine
ten";
DESCRIPTION: "one
two
three
four
five
six
seven
eight";
WARNINGS: "Needs DOS 2.0";
KEYWORDS: tree, directory
 listing, print;
SYSTEM: MS-DOS, CP/M;
FILENAME: TREE.C;
CRC: 0x1f;
SEE-ALSO: ZEB101.07, ZEB101.08;
AUTHORS: C. Coder, D. Dev;
COMPILERS: Lattice C, Microsoft C;
REFERENCES: AUTHORS: B. Scholar, C. Critic; TITLE: "Trees
and forests"; CITATION: "Journal of Examples,
vol. 4"; AUTHORS: E. Editor; TITLE: "Printing"; CITATION: "Proc. 1" ENDREF;
*/
""")

# An empty file name, listed as ";", and a reference cut short by an error
# (error 56): its authors and title stay listed.
EDGE_C = b"""/* HEADER: ZEB102.06;
TITLE: Edge;
FILENAME: ;;
VERSION: 1.2abc;
REFERENCES: AUTHORS: F. First; TITLE: "Half done" ENDREF;
*/
"""

LIBRARY = {
    "sort.c": SORT_C, "qsort.c": QSORT_C, "wc.c": WC_C, "cal.c": CAL_C,
    "rich.c": RICH_C, "edge.c": EDGE_C,
}
CATNOS = {
    "sort.c": "ZEB101.07", "qsort.c": "ZEB101.03", "wc.c": "ZEB101.08",
    "cal.c": "ZEB102.01", "rich.c": "ZEB102.05", "edge.c": "ZEB102.06",
}

failures = []


def check(cond, what):
    if cond:
        print("ok   " + what)
    else:
        print("FAIL " + what)
        failures.append(what)


def finish():
    if failures:
        print("\n%d check(s) failed" % len(failures))
        sys.exit(1)
    print("\nall checks passed")
    sys.exit(0)


class run:
    """One run of a program: status, stdout and stderr bytes."""

    def __init__(self, args, cwd, stdin=b""):
        p = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True, timeout=600)
        self.status, self.out, self.err = p.returncode, p.stdout, p.stderr

    def __repr__(self):
        return "status %d, stdout %r, stderr %r" % (self.status, self.out[:300], self.err[:300])


def tools():
    if len(sys.argv) != 2:
        sys.exit("usage: %s path/to/catalist" % sys.argv[0])
    catalist = os.path.abspath(sys.argv[1])
    catadb = os.path.join(os.path.dirname(catalist), "catadb")
    if not os.access(catadb, os.X_OK):
        sys.exit("catadb not found next to catalist: " + catadb)
    return catalist, catadb


class otheruser:
    """Runs programs as a user other than root, for the checks that root, whom
    no permission stops, would pass over. As root the user is nobody, through
    runuser, and dir is a fresh folder below /tmp of mode 0755 with a copy of
    catadb in it: the build may lie in a folder only root may enter, and
    nobody reaches this one; what nobody must read or write goes in it too.
    Run by any other user, that user is the one: no prefix, catadb as built,
    dir a fresh scratch folder. When nobody cannot run the copy (/tmp mounted
    noexec, no runuser), why says so and the caller skips those checks.
    A context manager: the folder is removed at the end."""

    def __init__(self, catadb):
        self.prefix, self.catadb, self.why = [], catadb, ""
        if os.geteuid() != 0:
            self.dir = tempfile.mkdtemp(prefix="catadb-user-")
            return
        self.dir = tempfile.mkdtemp(prefix="catadb-nobody-", dir="/tmp")
        os.chmod(self.dir, 0o755)
        self.catadb = os.path.join(self.dir, "catadb")
        shutil.copy(catadb, self.catadb)
        os.chmod(self.catadb, 0o755)
        if shutil.which("runuser") is None:
            self.why = "runuser is not installed"
            return
        self.prefix = ["runuser", "-u", "nobody", "--"]
        probe = run(self.prefix + [self.catadb, "scan", "--help"], self.dir)
        if probe.status != 0:
            self.why = "the user nobody cannot run a copy of catadb in %s (%r)" % (self.dir, probe)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)

    def skip(self, what):
        """Whether the checks of what cannot run here; says so when they cannot."""
        if self.why:
            print("SKIP %s: %s" % (what, self.why))
        return self.why != ""


def writefiles(d, files):
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


# The clock a scan reads its start from (Linux's CLOCK_REALTIME_COARSE).
SCANCLOCK = getattr(time, "CLOCK_REALTIME_COARSE", 5)


def settle(*paths):
    """Waits until the clock a scan starts by has passed the times of the
    files at paths (every file below a directory), so that a scan from now
    on stores them as settled: a file whose newest time is not older than
    the scan's start may still change unseen within that tick, and is read
    again by the next scan. Writing a file or setting its times stamps its
    change time with the present, so no past time a test gives the file can
    settle it: the wait is for the clock to pass that stamp, which takes a
    tick at most (two seconds where times are in whole seconds), on any
    machine at any load."""
    sec = 10**9
    need = 0
    for p in paths:
        files = [os.path.join(d, n) for d, _, names in os.walk(p) for n in names] if os.path.isdir(p) else [p]
        for f in files:
            st = os.lstat(f)
            newest = max(st.st_mtime_ns, st.st_ctime_ns)
            if st.st_mtime_ns % sec == 0 and st.st_ctime_ns % sec == 0:
                newest += 2 * sec - 1  # whole seconds: the scan allows two more
            need = max(need, newest)
    while time.clock_gettime_ns(SCANCLOCK) <= need:
        time.sleep(0.001)


def listfile(catalist, d, names, out="hdrout"):
    """Runs catalist on names in d; returns the list file's bytes."""
    r = run([catalist, "-o" + out] + names, d)
    if r.status != 0:
        raise RuntimeError("catalist failed: %r" % r)
    with open(os.path.join(d, out), "rb") as f:
        return f.read()


def records(data):
    """The (code, catno, text) of a list file of records, by its fixed fields."""
    assert data.endswith(b"\x1a"), data[-20:]
    out = []
    for line in data[:-1].split(b"\r\n")[:-1]:
        head = line[:14]
        if len(line) >= 14 and head[3:4] == b" " and head[13:14] == b" " and head[:3].strip().isdigit() \
                and head[4:7] == b"ZEB":
            out.append((int(head[:3]), head[4:13].decode(), line[14:].decode("latin-1")))
        else:
            c, n, t = out[-1]
            out[-1] = (c, n, t + "\n" + line.decode("latin-1"))
    return out


def exportcsv(catadb, d, db):
    r = run([catadb, "--db", db, "export", "--csv"], d)
    assert r.status == 0, r
    rows = list(csv.reader(io.StringIO(r.out.decode("latin-1"), newline="")))
    return rows


def corechecks(catalist, catadb, db, work):
    """Every behaviour of load, find, show, disk and export against db."""
    lib = os.path.join(work, "lib")
    writefiles(lib, LIBRARY)
    names = sorted(LIBRARY)
    hdrout = listfile(catalist, lib, names)
    want = records(hdrout)
    check([(c, t) for c, n, t in want if n == "ZEB101.07"] == SORT_RECORDS,
          "catalist lists the example header as expected (fixture sanity)")

    # load, and what is stored
    r = run([catadb, "--db", db, "load", "hdrout"], lib)
    check(r.status == 0 and r.err == b"", "load of a good list file: status 0, no message (%r)" % r)
    rows = exportcsv(catadb, lib, db)
    check(rows[0] == ["catno", "disk", "file", "header", "seq", "code", "field", "text"], "CSV header row")
    stored = [(int(x[5]), x[0], x[7]) for x in rows[1:]]
    check(sorted(stored) == sorted(want), "every record of the list file is stored, text exact")
    sortrows = [x for x in rows[1:] if x[0] == "ZEB101.07"]
    check([x[1:5] for x in sortrows] == [["101", "7", "1", str(i)] for i in range(1, 15)],
          "disk, file, header and order within the header of ZEB101.07")
    check([x[6] for x in sortrows][:3] == ["title", "version", "date"]
          and sortrows[9][6] == "crc" and sortrows[13][6] == "citation", "field names")
    check([x[0] for x in rows[1:]] == sorted(x[0] for x in rows[1:]),
          "export is ordered by disk and file")

    # reload: nothing doubled
    r = run([catadb, "--db", db, "load", "hdrout"], lib)
    check(r.status == 0 and exportcsv(catadb, lib, db) == rows, "loading the same list again changes nothing")
    r = run([catadb, "--db", db, "load", "hdrout", "hdrout"], lib)
    check(r.status == 0 and exportcsv(catadb, lib, db) == rows, "one list file twice in one load: no duplicates")

    # a newer list file for one catalog number replaces its records only
    newer = os.path.join(work, "newer")
    writefiles(newer, {"cal.c": b"/* HEADER: ZEB102.01;\nTITLE: Perpetual calendar;\n*/\n"})
    listfile(catalist, newer, ["cal.c"])
    r = run([catadb, "--db", db, "load", "hdrout"], newer)
    after = exportcsv(catadb, lib, db)
    cal = [x for x in after[1:] if x[0] == "ZEB102.01"]
    check(r.status == 0 and [(x[5], x[7]) for x in cal] == [("5", "Perpetual calendar")],
          "a newer list file replaces that catalog number's records")
    check([x for x in after if x[0] != "ZEB102.01"] == [x for x in rows if x[0] != "ZEB102.01"],
          "the other catalog numbers are untouched")
    r = run([catadb, "--db", db, "load", "hdrout"], lib)
    check(r.status == 0 and exportcsv(catadb, lib, db) == rows, "loading the older list again restores it")

    # a bad file among good ones: refused with file and line, nothing stored
    bad = os.path.join(work, "bad")
    writefiles(bad, {"good": b"  5 ZEB103.01 New title\r\n\x1a",
                     "broken": b"  5 ZEB103.02 Fine\r\n  6 ZEB103.02 1.0\r\n\x1a  7 ZEB103.02 x\r\n"})
    r = run([catadb, "--db", db, "load", "good", "broken"], bad)
    check(r.status == 2 and r.out == b"" and b"broken:3:" in r.err,
          "a file with 0x1A inside is refused naming file and line 3 (%r)" % r)
    check(exportcsv(catadb, lib, db) == rows, "after the refused load nothing of it is stored")
    writefiles(bad, {"garbage": b"  5 ZEB103.01 ok\r\n", "junk": b"hello world\r\n"})
    r = run([catadb, "--db", db, "load", "garbage", "junk"], bad)
    check(r.status == 2 and b"junk:1:" in r.err, "a first line that is no record is refused at line 1 (%r)" % r)
    r = run([catadb, "--db", db, "load", "good", "missing"], bad)
    check(r.status == 2 and b"missing" in r.err, "a list file that cannot be read is refused (%r)" % r)
    check(exportcsv(catadb, lib, db) == rows, "nothing stored after either")

    # find
    r = run([catadb, "--db", db, "find", "sort"], lib)
    lines = r.out.decode().splitlines()
    check(r.status == 0 and r.err == b"3 entries match\n", "find sort: status 0, the count on stderr (%r)" % r)
    check(lines[:1] == ["ZEB101.03 Sort utilities"] and "ZEB101.08 Word counter" in lines
          and lines.index("ZEB101.03 Sort utilities") < lines.index("ZEB101.08 Word counter"),
          "find sort: the file with sort in title and keywords ranks before one mentioning it once (%r)"
          % lines)
    check("ZEB101.07 Line sorter" in lines, "find sort: the keyword sort of ZEB101.07 is found")
    r = run([catadb, "--db", db, "find", "SORT"], lib)
    check(r.out.decode().splitlines() == lines, "find is case-insensitive")
    r = run([catadb, "--db", db, "find", "--field", "keywords", "sort"], lib)
    check(r.status == 0 and sorted(r.out.decode().splitlines()) ==
          ["ZEB101.03 Sort utilities", "ZEB101.07 Line sorter"], "--field keywords restricts (%r)" % r)
    r = run([catadb, "--db", db, "find", "--field=title", "sort"], lib)
    check(r.out == b"ZEB101.03 Sort utilities\n", "--field=title restricts to titles (%r)" % r)
    r = run([catadb, "--db", db, "find", "--field", "description", "--field", "title", "sort"], lib)
    check(sorted(r.out.decode().splitlines()) == ["ZEB101.03 Sort utilities", "ZEB101.08 Word counter"],
          "two --field options search both fields (%r)" % r)
    r = run([catadb, "--db", db, "find", "--field", "references", "scholar"], lib)
    check(sorted(r.out.decode().splitlines()) == ["ZEB101.07 Line sorter", "ZEB102.05 Tree printer  "],
          "--field references searches reference authors (%r)" % r)
    r = run([catadb, "--db", db, "find", "--field", "references", "forests"], lib)
    check(r.out == b"ZEB102.05 Tree printer  \n", "a reference title's second line is searched")
    r = run([catadb, "--db", db, "find", "--field", "authors", "writer"], lib)
    check(sorted(r.out.decode().splitlines()) == ["ZEB101.07 Line sorter", "ZEB101.08 Word counter"],
          "--field authors")
    r = run([catadb, "--db", db, "find", "sort", "ascending"], lib)
    check(r.out == b"ZEB101.07 Line sorter\n", "every word must occur (%r)" % r)
    r = run([catadb, "--db", db, "find", "sort ascending"], lib)
    check(r.out == b"ZEB101.07 Line sorter\n", "words within one argument count each")
    r = run([catadb, "--db", db, "find", "zebra"], lib)
    check(r.status == 1 and r.out == b"" and r.err == b"", "find without a match: status 1, no output (%r)" % r)
    # Punctuation and the search engines' own syntax are searched as words.
    for q, status in [('sort"', 0), ("NEAR(sort", 1), ("title:sort", 1), ("{title}", 1),
                      ("'; DROP TABLE records; --", 1), ("sort AND zebra", 1), ("sort NOT zebra", 1),
                      ("sort:*", 0), ("sort & !zebra", 1), ("sort <-> text", 0)]:
        r = run([catadb, "--db", db, "find", q], lib)
        check(r.status == status and b"catadb" not in r.err,
              "query text %r is searched as words, no syntax error (%r)" % (q, r))
    for q in ['"', "*", "^-+", "", "-sort"]:
        r = run([catadb, "--db", db, "find", "--", q], lib)
        check(r.status == 2 and r.out == b"" and r.err.startswith(b"catadb: find: "),
              "a query without a word to search for, %r, is bad usage (%r)" % (q, r))
    check(exportcsv(catadb, lib, db) == rows, "the queries changed nothing")
    r = run([catadb, "--db", db, "reindex"], lib)
    r2 = run([catadb, "--db", db, "find", "sort"], lib)
    check(r.status == 0 and r2.out.decode().splitlines() == lines, "reindex keeps the search as it was")
    r = run([catadb, "--db", db, "find", "--field", "subject", "dos"], lib)
    check(r.status == 2 and b"subject" in r.err, "an unknown --field name is bad usage (%r)" % r)

    # show, and the round trip through catalist
    r = run([catadb, "--db", db, "show", "ZEB101.07"], lib)
    check(r.status == 0 and r.out.startswith(b"/* HEADER: ZEB101.07;\n") and r.out.endswith(b"*/\n"),
          "show prints a header block (%r)" % r)
    rt = os.path.join(work, "roundtrip")
    for name in names:
        cat = CATNOS[name]
        r = run([catadb, "--db", db, "show", cat], lib)
        writefiles(rt, {"show.c": r.out})
        orig = os.path.join(work, "orig")
        writefiles(orig, {name: LIBRARY[name]})
        check(r.status == 0 and listfile(catalist, rt, ["show.c"]) == listfile(catalist, orig, [name]),
              "show %s: catalist lists the same records from its output" % cat)
    r = run([catadb, "--db", db, "show", "zeb101.7"], lib)
    check(r.status == 0 and r.out.startswith(b"/* HEADER: ZEB101.07;"), "show takes zeb101.7 for ZEB101.07")
    r = run([catadb, "--db", db, "show", "ZEB101.09"], lib)
    check(r.status == 1 and r.out == b"" and b"ZEB101.09" in r.err, "show of an unknown number: status 1 (%r)" % r)
    r = run([catadb, "--db", db, "show", "101.07"], lib)
    check(r.status == 2 and r.out == b"", "show of no catalog number: status 2 (%r)" % r)

    # disk
    r = run([catadb, "--db", db, "disk", "101"], lib)
    check(r.status == 0 and r.out == b"ZEB101.03 Sort utilities\nZEB101.07 Line sorter\nZEB101.08 Word counter\n",
          "disk 101 lists its files by file number with titles (%r)" % r)
    r = run([catadb, "--db", db, "disk", "102"], lib)
    check(r.out == b"ZEB102.01 Calendar\nZEB102.05 Tree printer  \nZEB102.06 Edge\n", "disk 102 (%r)" % r)
    r = run([catadb, "--db", db, "disk", "103"], lib)
    check(r.status == 1 and r.out == b"", "a disk without files: status 1")
    r = run([catadb, "--db", db, "disk", "1o1"], lib)
    check(r.status == 2, "disk of no number: status 2")

    # export --json
    r = run([catadb, "--db", db, "export", "--json"], lib)
    doc = json.loads(r.out.decode("utf-8"))
    check(r.status == 0 and [e["catno"] for e in doc] == sorted(CATNOS.values()), "JSON: one object per entry")
    sortj = [e for e in doc if e["catno"] == "ZEB101.07"][0]
    check(sortj["disk"] == 101 and sortj["file"] == 7
          and [(x["code"], x["text"]) for x in sortj["records"]] == SORT_RECORDS
          and [x["seq"] for x in sortj["records"]] == list(range(1, 15))
          and sortj["records"][4]["field"] == "description", "JSON: the records of ZEB101.07")
    richj = [e for e in doc if e["catno"] == "ZEB102.05"][0]
    check(any(x["text"] == "directory\n listing" for x in richj["records"]),
          "JSON: a value over two lines keeps its line break")
    flat = [(x["code"], e["catno"], x["text"]) for e in doc for x in e["records"]]
    check(sorted(flat) == sorted(want), "JSON holds every record")
    r = run([catadb, "--db", db, "export"], lib)
    check(r.status == 2, "export without --csv or --json: status 2")

    # a numbering-mode list file: entries with a file name only
    numd = os.path.join(work, "num")
    writefiles(numd, {"notes.txt": b"just text\n", "plain.c": b"int x;\n"})
    r = run([catalist, "-n104", "notes.txt", "plain.c"], numd)
    with open(os.path.join(numd, "hdrout"), "rb") as f:
        numlist = f.read()
    check(numlist == b"/* HEADER: ZEB104.01; FILENAME: NOTES.TXT; */\r\n"
                     b"/* HEADER: ZEB104.02; FILENAME: PLAIN.C; */\r\n\x1a",
          "numbering mode lists one-line headers (fixture sanity: %r)" % numlist)
    r = run([catadb, "--db", db, "load", "hdrout"], numd)
    check(r.status == 0, "a numbering-mode list file loads (%r)" % r)
    r = run([catadb, "--db", db, "disk", "104"], numd)
    check(r.out == b"ZEB104.01\nZEB104.02\n", "its entries have no title (%r)" % r)
    r = run([catadb, "--db", db, "show", "ZEB104.02"], numd)
    check(r.out == b"/* HEADER: ZEB104.02;\nFILENAME: PLAIN.C;\n*/\n", "and a file name only (%r)" % r)
    return rows


def usagechecks(catadb, work):
    r = run([catadb, "--help"], work)
    check(r.status == 0 and r.out.startswith(b"Usage: catadb") and r.err == b"", "--help: usage on stdout, status 0")
    for c in ["load", "find", "show", "disk", "dups", "export", "reindex", "backup"]:
        r = run([catadb, c, "--help"], work)
        check(r.status == 0 and r.out.startswith(b"Usage: catadb [--db TARGET] " + c.encode()) and r.err == b"",
              "%s --help: that command's usage, status 0" % c)
    r = run([catadb, "-h"], work)
    check(r.status == 0 and r.out.startswith(b"Usage: catadb"), "-h")
    r = run([catadb], work)
    check(r.status == 2 and r.out == b"" and b"Usage: catadb" in r.err, "no argument: usage on stderr, status 2")
    for args in (["frob"], ["find"], ["load"], ["show"], ["show", "A", "B"], ["disk"], ["--db"], ["backup"],
                 ["find", "--bogus", "x"], ["export", "--csv", "--json"], ["reindex", "x"], ["dups", "x"],
                 ["show", "--field", "title", "ZEB101.07"], ["find", "--limit", "x", "sort"], ["find", "--field"]):
        r = run([catadb] + args, work)
        check(r.status == 2 and r.out == b"" and r.err.startswith(b"catadb: "),
              "%r is bad usage: status 2, message on stderr" % args)
    r = run([catadb, "--db", os.path.join(work, "none.db"), "find", "x"], work)
    check(r.status == 2 and b"no catalog here" in r.err and not os.path.exists(os.path.join(work, "none.db")),
          "find on a database that does not exist: no catalog here, none created (%r)" % r)


def tree(d):
    """Every file under d by its path below d: its bytes."""
    got = {}
    for root, _, names in os.walk(d):
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                got[os.path.relpath(os.path.join(root, n), d)] = f.read()
    return got


def closedchecks(catadb, db, work):
    """catadb started with standard input, output or error closed, against db
    after corechecks: no file or connection that it opens takes the closed
    descriptor, so nothing it prints lands in the catalog or a page of the
    site; a closed output fails the command (status 2), a closed input or
    error stream changes nothing else."""
    d = os.path.join(work, "closed")
    os.makedirs(d, exist_ok=True)
    before = exportcsv(catadb, d, db)
    for args in (["find", "sort"], ["show", "ZEB101.07"], ["export", "--json"], ["site", "SITE"]):
        want = run([catadb, "--db", db] + [a.replace("SITE", "site") for a in args], d)
        for closed in (0, 1, 2):
            name = "%s with descriptor %d closed" % (args[0], closed)
            site = "site%d" % closed
            p = subprocess.run([catadb, "--db", db] + [a.replace("SITE", site) for a in args], cwd=d,
                               stdin=subprocess.DEVNULL if closed != 0 else None,
                               stdout=subprocess.PIPE if closed != 1 else None,
                               stderr=subprocess.PIPE if closed != 2 else None,
                               preexec_fn=lambda: os.close(closed), timeout=120)
            out = want.out.replace(b"wrote site:", b"wrote %s:" % site.encode()) if args[0] == "site" else want.out
            if closed == 1:
                check(p.returncode == 2 and p.stderr.endswith(b"catadb: cannot write standard output\n"),
                      "%s: the command fails on its output (status %d, stderr %r)" % (name, p.returncode, p.stderr))
            else:
                check(p.returncode == want.status and p.stdout == out and (closed == 2 or p.stderr == want.err),
                      "%s: as with nothing closed (status %d, stdout %r)" % (name, p.returncode, p.stdout[:200]))
            if args[0] == "site":
                check(tree(os.path.join(d, site)) == tree(os.path.join(d, "site")),
                      "%s: the pages as with nothing closed" % name)
    check(exportcsv(catadb, d, db) == before, "the catalog is as before the runs with a descriptor closed")


def faultchecks(catalist, catadb, db, work):
    """Headers kept apart, refused lines, reload counts and the search
    operators, against db after corechecks."""
    d = os.path.join(work, "faults")
    dup = (b"  5 ZEB100.03 Buffered text formatter\r\n 11 ZEB100.03 A.C\r\n  5 ZEB100.04 Other\r\n"
           b"  5 ZEB100.03 Dynamic hash table\r\n 11 ZEB100.03 B.C\r\n\x1a")
    writefiles(d, {"dup": dup})

    # two headers of one number stay two entries
    r = run([catadb, "--db", db, "load", "dup"], d)
    check(r.status == 0 and r.err == b"catadb: dup: ZEB100.03 is the number of 2 headers, at lines 1, 4\n",
          "a repeated number is reported with list file and lines (%r)" % r)
    r = run([catadb, "--db", db, "find", "--field", "title", "formatter", "hash"], d)
    check(r.status == 1 and r.out == b"", "no entry holds words of two headers (%r)" % r)

    # many repeated numbers: a count, the first five, and dups for the rest
    many = b"".join(b"  5 ZEB%d.01 %s %d\r\n" % (n, w, n) for w in (b"First", b"Second") for n in range(400, 406))
    writefiles(os.path.join(d, "many"), {"many": many + b"  5 ZEB406.01 Alone\r\n\x1a"})
    manydb = os.path.join(d, "many", "many.db")  # the report is the load's own, on either back end
    r = run([catadb, "--db", manydb, "load", "many"], os.path.join(d, "many"))
    check(r.status == 0 and r.err.splitlines() == [
        b"catadb: many: 6 catalog numbers are each the number of more than one header; the first 5 follow,"
        b" 'catadb dups' lists them all"] + [b"catadb: many: ZEB%d.01 is the number of 2 headers, at lines %d, %d"
                                             % (n, n - 399, n - 393) for n in range(400, 405)],
          "many repeated numbers: the count and the first five (%r)" % r)
    r = run([catadb, "--db", manydb, "dups"], d)
    check(r.out.count(b"ZEB405.01 many:") == 2, "and dups lists the sixth too (%r)" % r)
    r = run([catadb, "--db", db, "find", "formatter", "OR", "hash"], d)
    check(r.out == b"ZEB100.03 Buffered text formatter\nZEB100.03 Dynamic hash table\n"
          and r.err == b"2 entries match\n", "find answers per entry (%r)" % r)
    r = run([catadb, "--db", db, "show", "ZEB100.03"], d)
    check(r.status == 0 and r.out == b"/* HEADER: ZEB100.03;\nTITLE: Buffered text formatter;\nFILENAME: A.C;\n*/\n"
          b"/* HEADER: ZEB100.03;\nTITLE: Dynamic hash table;\nFILENAME: B.C;\n*/\n",
          "show prints every entry of the number as header blocks (%r)" % r)
    writefiles(os.path.join(d, "rt"), {"two.c": r.out})
    back = listfile(catalist, os.path.join(d, "rt"), ["two.c"])
    check(records(back) == [(c, n, t) for c, n, t in records(dup) if n == "ZEB100.03"],
          "catalist reads the two blocks back as the same records (%r)" % back)
    r = run([catadb, "--db", db, "disk", "100"], d)
    check(r.out == b"ZEB100.03 Buffered text formatter\nZEB100.03 Dynamic hash table\nZEB100.04 Other\n",
          "disk lists each entry (%r)" % r)
    r = run([catadb, "--db", db, "dups"], d)
    check(r.status == 0 and r.out == b"ZEB100.03 dup:1 A.C\nZEB100.03 dup:4 B.C\n",
          "dups lists the entries of repeated numbers with list file, line and file name (%r)" % r)

    # lines catalist cannot write are refused, nothing stored
    before = exportcsv(catadb, d, db)
    bad = {
        "l2": (b"  6 ZEB101.07 1.20\r\n  9 ZEB99999.07 sort\r\n 99 ZEB101.07 x\r\n\x1a", 2),
        "code": (b"  6 ZEB107.01 1.20\r\n 99 ZEB107.01 x\r\n\x1a", 2),
        "date": (b"  6 ZEB107.01 1.20\r\n  7 ZEB107.01 3/5/86\r\n\x1a", 2),
        "crc": (b" 13 ZEB107.01 1a2b\r\n\x1a", 1),
        "comma": (b"  5 ZEB107.01 Line, sorter\r\n\x1a", 1),
        "junk": (b"  5 ZEB107.01 Line sorter\r\n  6 ZEB107.01 1.0\r\n\x8f\x01garbage\r\n\x1a", 3),
        "semi": (b"  5 ZEB107.01 Line sorter\r\n\x8f\x01garbage; more\r\n\x1a", 2),
        "long": (b"  5 ZEB107.01 " + b"t" * 41 + b"\r\n\x1a", 1),
        "item": (b"  9 ZEB107.01 " + b"k" * 41 + b"\r\n\x1a", 1),
    }
    writefiles(d, {n: v[0] for n, v in bad.items()})
    for name, (data, line) in sorted(bad.items()):
        r = run([catadb, "--db", db, "load", "dup", name], d)
        check(r.status == 2 and r.out == b"" and ("catadb: %s:%d: " % (name, line)).encode() in r.err
              and r.err.endswith(b"; nothing loaded\n"), "%s is refused at line %d (%r)" % (name, line, r))
    check(exportcsv(catadb, d, db) == before, "nothing of the refused loads is stored")

    # an item whose next line begins like a record is loaded as catalist lists it
    writefiles(os.path.join(d, "cont"), {"k.c": b"/* HEADER: ZEB107.03;\nKEYWORDS: sort\n  5 ZEB1;\nTITLE: Kept;\n*/\n"})
    lf = listfile(catalist, os.path.join(d, "cont"), ["k.c"])
    writefiles(os.path.join(d, "cont"), {"hdrout": lf})
    contdb = os.path.join(d, "cont", "c.db")  # the reader is the load's own, on either back end
    r = run([catadb, "--db", contdb, "load", "hdrout"], os.path.join(d, "cont"))
    r2 = run([catadb, "--db", contdb, "show", "ZEB107.03"], d)
    check(r.status == 0 and r2.out == b"/* HEADER: ZEB107.03;\nKEYWORDS: sort\n  5 ZEB1;\nTITLE: Kept;\n*/\n",
          "a list item continued by a line that begins like a record (%r %r)" % (r, r2))
    writefiles(d, {"cut": b"  5 ZEB107.02 Cut short\r\n", "empty": b""})
    r = run([catadb, "--db", db, "load", "cut", "empty"], d)
    check(r.status == 0 and b"catadb: warning: cut: no byte 0x1A at the end" in r.err
          and b"catadb: warning: empty: no records" in r.err, "a cut or empty list file loads with a warning (%r)" % r)
    r = run([catadb, "--db", db, "show", "ZEB107.02"], d)
    check(r.status == 0, "the records of the cut list file are stored")

    # reload: what was added and what replaced
    writefiles(d, {"A": b"  5 ZEB106.01 First\r\n  5 ZEB106.02 Second\r\n\x1a",
                   "B": b"  5 ZEB106.01 First again\r\n 11 ZEB106.01 F.C\r\n  5 ZEB106.03 Third\r\n\x1a"})
    r = run([catadb, "--db", db, "load", "A", "B"], d)
    check(r.status == 0 and r.out == b"loaded 3 entries (4 records) from 2 list files; replaced 0 stored entries"
          b" and 1 of this load\n" and r.err == b"catadb: B:1: ZEB106.01 replaces the entry loaded from A:1\n",
          "a number of a later list file of the load: counted and named (%r)" % r)
    r = run([catadb, "--db", db, "load", "A"], d)
    check(r.out == b"loaded 2 entries (2 records) from 1 list file; replaced 2 stored entries\n",
          "a reload counts the entries it replaced (%r)" % r)
    # many replacements within a load: a count and the first five
    for n, capped in ((5, False), (6, True)):
        many = os.path.join(d, "replaced%d" % n)
        writefiles(many, {"L": b"".join(b"  5 ZEB%d.01 T\r\n" % k for k in range(400, 400 + n)) + b"\x1a"})
        r = run([catadb, "--db", os.path.join(many, "r.db"), "load", "L", "L"], many)
        first = [b"catadb: L: replaces %d entries loaded from earlier list files of this load; the first 5 follow"
                 % n] if capped else []
        check(r.status == 0 and r.err.splitlines() == first + [
            b"catadb: L:%d: ZEB%d.01 replaces the entry loaded from L:%d" % (k - 399, k, k - 399)
            for k in range(400, 405)], "%d entries replaced within a load: %s (%r)"
              % (n, "the count and the first five" if capped else "each named", r))
    r = run([catadb, "--db", db, "disk", "106"], d)
    check(r.out == b"ZEB106.01 First\nZEB106.02 Second\nZEB106.03 Third\n", "and replaced only those (%r)" % r)

    # the search operators and every field
    lib = os.path.join(work, "lib")
    cases = [
        (["MS-DOS"], ["ZEB101.07", "ZEB102.05"]),
        (["--field", "system", "cp/m"], ["ZEB102.05"]),
        (["--field", "filename", "sort"], ["ZEB101.07"]),
        (["--field", "date", "1986"], ["ZEB101.07"]),
        (["--field", "version", "2.1b"], ["ZEB102.05"]),
        (["--field", "compilers", "lattice"], ["ZEB102.05"]),
        (["--field", "see-also", "ZEB101.08"], ["ZEB102.05"]),
        (["--field", "warnings", "dos"], ["ZEB102.05"]),
        (["--field", "crc", "1a2b"], ["ZEB101.07"]),
        (["--field", "title", "sor*"], ["ZEB101.03", "ZEB101.07"]),
        (['"line sorter"'], ["ZEB101.07"]),
        (['"sorter line"'], []),
        (['"line sor"*'], ["ZEB101.07"]),
        (["calendar", "OR", "edge"], ["ZEB102.01", "ZEB102.06"]),
        (["sort", "-quick"], ["ZEB101.07", "ZEB101.08"]),
        (["sort", '-"word counter"'], ["ZEB101.03", "ZEB101.07"]),
        (["--field", "title", "sort", "-utilities", "OR", "calendar"], []),
    ]
    for args, want in cases:
        r = run([catadb, "--db", db, "find"] + args, lib)
        got = sorted(x.split(" ")[0] for x in r.out.decode("latin-1").splitlines())
        check(got == want and r.status == (0 if want else (2 if "-utilities" in args else 1)),
              "find %r: %r (%r)" % (args, want, r))
    # The ranking: for each word the rank of its best field (title 10,
    # keywords 5, authors 2, others 1), summed; ties in catalog order. And a
    # catalog number alone: the entries of that number.
    ranked = [
        (["sort"], ["ZEB101.03", "ZEB101.07", "ZEB101.08"]),
        (["sort", "text"], ["ZEB101.07", "ZEB101.08"]),
        (["writer", "OR", "tree"], ["ZEB102.05", "ZEB101.07", "ZEB101.08"]),
        (["line*"], ["ZEB101.07", "ZEB101.08", "ZEB102.05"]),
        (["print*"], ["ZEB102.05", "ZEB101.08"]),
        (["--field", "description", "--field", "keywords", "sort"], ["ZEB101.03", "ZEB101.07", "ZEB101.08"]),
        (["--field", "description", "--field", "title", "line*"], ["ZEB101.07", "ZEB101.08", "ZEB102.05"]),
        (["ZEB101.07"], ["ZEB101.07"]),
        (["zeb101.7"], ["ZEB101.07"]),
        ([" ZEB102.05 "], ["ZEB102.05"]),
        (["ZEB999.01"], []),
        (["ZEB101.07x"], []),
        (["--field", "see-also", "ZEB101.07"], ["ZEB102.05"]),
    ]
    for args, want in ranked:
        r = run([catadb, "--db", db, "find"] + args, lib)
        got = [x.split(" ")[0] for x in r.out.decode("latin-1").splitlines()]
        check(got == want and r.status == (0 if want else 1), "find %r ranks %r (%r)" % (args, want, r))
    r = run([catadb, "--db", db, "find", "--limit", "1", "sort"], lib)
    check(r.status == 0 and r.out == b"ZEB101.03 Sort utilities\n" and r.err == b"3 entries match, 1 shown\n",
          "--limit prints the best matches and the count of all (%r)" % r)
    r = run([catadb, "--db", db, "find", "--limit", "0", "sort"], lib)
    check(r.status == 2, "--limit 0 is bad usage")

    # bytes above 0x7F: UTF-8 where valid, Latin-1 otherwise
    writefiles(d, {"accents": b"  5 ZEB108.01 R\xc3\xa9sum\xc3\xa9 \xc3\xa9t\xc3\xa9\r\n  5 ZEB108.02 \xe9t\xe9 Caf\xe9\r\n\x1a"})
    r = run([catadb, "--db", db, "load", "accents"], d)
    for q in [b"ete", "été".encode(), b"\xe9t\xe9", b"ETE"]:
        r = run([catadb, "--db", db, "find", q], d)
        check(r.out == "ZEB108.01 Résumé été\nZEB108.02 été Café\n".encode(),
              "find %r finds the word in UTF-8 and in Latin-1, listed in UTF-8 (%r)" % (q, r))
    r = run([catadb, "--db", db, "find", "cafe"], d)
    check(r.out == "ZEB108.02 été Café\n".encode(), "a Latin-1 word without its accent (%r)" % r)
    r = run([catadb, "--db", db, "show", "ZEB108.02"], d)
    check(r.out == b"/* HEADER: ZEB108.02;\nTITLE: \xe9t\xe9 Caf\xe9;\n*/\n", "show gives the bytes as listed (%r)" % r)


def querychecks(catadb, db, work):
    """The ranking's lowest level, the limits of a query and the count of
    find as part of its output, against db after corechecks: the same on
    every back end."""
    d = os.path.join(work, "query")
    # Two words: 5 + 5 in the keywords of ZEB109.01, 10 + 1 in the title and
    # the description of ZEB109.02, which comes first only when a field of
    # the lowest level scores 1.
    writefiles(d, {"rank": b"  5 ZEB109.01 Yonder\r\n  9 ZEB109.01 quokka\r\n  9 ZEB109.01 wombat\r\n"
                           b"  5 ZEB109.02 Quokka tables\r\n  8 ZEB109.02 Kept for the wombat\r\n\x1a"})
    r = run([catadb, "--db", db, "load", "rank"], d)
    check(r.status == 0, "the ranking's list file loads (%r)" % r)
    for args in (["quokka", "wombat"], ["wombat", "quokka"],
                 ["--field", "title", "--field", "keywords", "--field", "description", "quokka", "wombat"]):
        r = run([catadb, "--db", db, "find"] + args, d)
        check(r.status == 0 and r.out == b"ZEB109.02 Quokka tables\nZEB109.01 Yonder\n",
              "find %r: title and another field (10 + 1) before two keywords (5 + 5) (%r)" % (args, r))

    # One limit for the words of a query and one for a word's length, checked
    # before the query goes to the back end: status 2 and the same message.
    many = ["w%d" % i for i in range(5000)]
    toomany = b"catadb: find: more than 100 words\nTry 'catadb find --help'.\n"
    toolong = b"catadb: find: a word of more than 200 characters\nTry 'catadb find --help'.\n"
    ors = [w for i in range(99) for w in (many[i], "OR")] + ["quokka"]
    limits = [
        ("100 words", many[:100], 1, b""),
        ("100 words joined by OR", ors, 0, b""),
        ("a phrase of 100 words", ['"' + " ".join(many[:100]) + '"'], 1, b""),
        ("99 words and 1 excluded", many[:99] + ["-quokka"], 1, b""),
        ("100 prefixes", [w + "*" for w in many[:100]], 1, b""),
        ("101 words", many[:101], 2, toomany),
        ("1,000 words", many[:1000], 2, toomany),
        ("5,000 words", many, 2, toomany),
        ("a phrase of 101 words", ['"' + " ".join(many[:101]) + '"'], 2, toomany),
        ("a word of 200 characters", ["q" * 200], 1, b""),
        ("a prefix of 200 characters", ["q" * 200 + "*"], 1, b""),
        ("a word of 200 non-Latin letters", ["\u4e2d" * 200], 1, b""),
        ("a word of 201 characters", ["q" * 201], 2, toolong),
        ("a word of 2,046 characters", ["q" * 2046], 2, toolong),
        ("a word of 201 non-Latin letters", ["\u4e2d" * 201], 2, toolong),
        ("a word of 66 letters that fold to three each", ["\u0ccb" * 66], 1, b""),
        ("a word of 200 letters that fold to three each", ["\u0ccb" * 200], 2, toolong),
    ]
    for name, args, status, err in limits:
        r = run([catadb, "--db", db, "find", "--"] + args, d)
        check(r.status == status and r.err == (err if status == 2 else r.err) and
              (status == 2 or b"catadb" not in r.err) and (status == 0) == (r.out != b""),
              "find with %s: status %d%s (%r)" % (name, status, ", one message" if err else "", r))

    # The count on standard error is find's output too: a write of it that
    # fails fails find; a closed standard error does not.
    for name, redirect, status in (("standard error full", {"stderr": "/dev/full"}, 2),
                                   ("standard output full", {"stdout": "/dev/full"}, 2),
                                   ("standard error closed", {"close": 2}, 0)):
        with open(redirect.get("stdout", os.devnull), "wb") as out, \
                open(redirect.get("stderr", os.devnull), "wb") as err:
            p = subprocess.run([catadb, "--db", db, "find", "quokka"], cwd=d, stdout=out, stderr=err,
                               preexec_fn=(lambda: os.close(redirect["close"])) if "close" in redirect else None,
                               timeout=120)
        check(p.returncode == status, "find with %s: status %d (%d)" % (name, status, p.returncode))


def reindexwaits(catadb, db, work, lock):
    """reindex takes the lock of a load: while the test's own connection
    holds that lock (and changes the records in its transaction), two
    reindex runs and a load wait for it, however long; once it is let go they
    run one after another, each succeeds, and the index is that of the
    records as committed, with no row of an entry that is gone or twice.
    lock: hold(sql), waiting(n), release(), counts() of the back end. Run
    after querychecks, whose entry ZEB109.01 loses its keywords here."""
    d = os.path.join(work, "reindexlock")
    writefiles(d, {"h99": b"".join(b"  5 ZEB110.%02d Numbat %d\r\n  9 ZEB110.%02d numbat\r\n" % (f, f, f)
                                    for f in range(1, 100)) + b"\x1a"})
    r = run([catadb, "--db", db, "load", "h99"], d)
    check(r.status == 0, "the list file to load beside reindex loads (%r)" % r)
    lock.hold("DELETE FROM records WHERE code = 9 AND entry IN (SELECT id FROM entries WHERE catno = 'ZEB109.01')")
    try:
        ps = [subprocess.Popen([catadb, "--db", db] + args, cwd=d, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
              for args in (["reindex"], ["load", "h99"], ["reindex"])]
        while not lock.waiting(len(ps)) and all(p.poll() is None for p in ps):
            time.sleep(0.05)
        check(all(p.poll() is None for p in ps), "two reindex runs and a load wait while the lock is held (%r)"
              % [p.poll() for p in ps])
    finally:
        lock.release()
    outs = [p.communicate(timeout=300) + (p.returncode,) for p in ps]
    check(all(o[2] == 0 and o[1] == b"" for o in outs)
          and outs[1][0] == b"loaded 99 entries (198 records) from 1 list file; replaced 99 stored entries\n",
          "then each succeeds, one after another (%r)" % outs)
    entries, rows, orphans = lock.counts()
    check(rows == entries and orphans == 0,
          "one search row for each entry and none of an entry that is gone (%d entries, %d rows, %d orphans)"
          % (entries, rows, orphans))
    r = run([catadb, "--db", db, "find", "--field", "keywords", "quokka"], d)
    r2 = run([catadb, "--db", db, "find", "numbat"], d)
    check(r.status == 1 and r2.status == 0 and r2.err == b"99 entries match\n",
          "the index is that of the records as committed before the reindex ran (%r %r)" % (r, r2))

# ---- loads at once: a list file of 1,000 entries, loaded by several at a time

# What a load of thousandentries' list file into a catalog that holds it says.
LOADED1K = b"loaded 1,000 entries (2,000 records) from 1 list file; replaced 1,000 stored entries\n"


def thousandentries(d):
    """Writes d/h1k, a list file of 1,000 entries on ten disks; returns d."""
    lines = []
    for disk in range(300, 310):
        for f in range(1, 101):
            lines.append(b"  5 ZEB%d.%02d Title %d %d\r\n 11 ZEB%d.%02d F%d.C\r\n" % (disk, f, disk, f, disk, f, f))
    writefiles(d, {"h1k": b"".join(lines) + b"\x1a"})
    return d


def loadsatonce(catadb, target, d, n):
    """n loads of d/h1k into target, all started before any is waited for;
    each one's (stdout, stderr, status)."""
    ps = [subprocess.Popen([catadb, "--db", target, "load", "h1k"], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE) for _ in range(n)]
    return [p.communicate(timeout=300) + (p.returncode,) for p in ps]


# ---- a PostgreSQL server of the test's own

def nolibpq(catadb):
    """True when catadb was built without PostgreSQL support."""
    probe = run([catadb, "--db", "postgresql:///none?host=/nonexistent", "find", "x"], "/")
    return b"without PostgreSQL support" in probe.err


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


def answerchecks(catadb, db, work):
    """find's ranking with --limit and --offset against every match, its
    formats and facets, and show --format json, against db after
    corechecks: the same on every back end."""
    d = os.path.join(work, "answers")
    # Entries of disk 130 stored out of catalog order, each with its score
    # for "zorb quill" (title 10, keywords 5, authors 2, other 1, each word
    # by its best field). ZEB130.06 stands twice: its second entry later.
    E = [  # catno, records, score for zorb quill (None: no match)
        ("ZEB130.09", [(5, "Zorb quill"), (7, "01/02/1985"), (9, "alpha"), (10, "UNIX"), (15, "P. Pen")], 20),
        ("ZEB130.02", [(5, "Zorb"), (7, "03/04/1985"), (9, "quill"), (9, "alpha"), (10, "MS-DOS"), (10, "UNIX"),
                       (15, "P. Pen"), (15, "R. Ink")], 15),
        ("ZEB130.05", [(5, "Neither"), (7, "05/06/1986"), (9, "zorb"), (9, "quill")], 10),
        ("ZEB130.01", [(5, "Quill"), (8, "of the zorb")], 11),
        ("ZEB130.07", [(5, "Nor"), (7, "07/08/1986"), (15, "Zorb Quill")], 4),
        ("ZEB130.06", [(5, "Zorb quill"), (9, "beta")], 20),
        ("ZEB130.03", [(5, "Plain"), (8, "zorb quill"), (15, "R. Ink")], 2),
        ("ZEB130.04", [(5, "Zorb"), (9, "zorb"), (15, "A. Quill")], 12),
        ("ZEB130.08", [(5, "Zorb alone"), (7, "09/10/1987")], None),
        ("ZEB131.01", [(5, "Other disk"), (9, "quill"), (15, "Zorb Writer")], 7),
        ("ZEB130.06", [(5, "Again"), (8, "zorb"), (9, "quill")], 6),
    ]
    data = b"".join(b"%3d %s %s\r\n" % (c, n.encode(), t.encode()) for n, recs, _ in E for c, t in recs) + b"\x1a"
    writefiles(d, {"answers": data})
    r = run([catadb, "--db", db, "load", "answers"], d)
    check(r.status == 0, "the answers' list file loads (%r)" % r)
    # Best first; ties by disk, file, then the order stored.
    order = sorted((i for i, e in enumerate(E) if e[2] is not None),
                   key=lambda i: (-E[i][2], int(E[i][0][3:6]), int(E[i][0][7:]), i))
    want = [E[i][0] + " " + E[i][1][0][1] for i in order]
    header = {i: 1 + sum(1 for j in range(i) if E[j][0] == E[i][0]) for i in order}

    def lines(r):
        return r.out.decode().splitlines()
    r = run([catadb, "--db", db, "find", "zorb", "quill"], d)
    check(r.status == 0 and lines(r) == want and r.err == b"10 entries match\n",
          "find zorb quill: every match by score, ties in catalog order (%r)" % r)
    for limit, offset in ((1, 0), (2, 0), (3, 0), (9, 0), (10, 0), (11, 0), (2, 1), (3, 4), (4, 8), (5, 10), (1, 9)):
        args = ["find", "--limit", str(limit)] + (["--offset", str(offset)] if offset else []) + ["zorb", "quill"]
        r = run([catadb, "--db", db] + args, d)
        part = want[offset:offset + limit]
        tail = b"10 entries match\n" if len(part) == 10 else b"10 entries match, %d shown\n" % len(part)
        check(r.status == 0 and lines(r) == part and r.err == tail,
              "%s: the same order, paged (%r)" % (" ".join(args), r))
    r = run([catadb, "--db", db, "find", "--limit", "3", "--offset", "1", "--field", "title", "zorb"], d)
    check(r.status == 0 and lines(r) == ["ZEB130.04 Zorb", "ZEB130.06 Zorb quill", "ZEB130.08 Zorb alone"],
          "--field title --limit 3 --offset 1: catalog order, every entry scoring alike (%r)" % r)
    r = run([catadb, "--db", db, "find", "--limit", "2", "--", "zorb", "-quill"], d)
    check(r.status == 0 and lines(r) == ["ZEB130.08 Zorb alone"] and r.err == b"1 entry matches\n",
          "--limit with a -word (%r)" % r)
    r = run([catadb, "--db", db, "find", "--limit", "2", "ZEB130.06"], d)
    check(r.status == 0 and lines(r) == ["ZEB130.06 Zorb quill", "ZEB130.06 Again"],
          "--limit with a catalog number: its entries in order (%r)" % r)

    # The formats: one answer, four spellings.
    objs = [{"catno": E[i][0], "header": header[i], "title": E[i][1][0][1], "score": E[i][2], "path": None}
            for i in order]
    for limit in ([], ["--limit", "4", "--offset", "3"]):
        page = objs[3:7] if limit else objs
        r = run([catadb, "--db", db, "find", "--format", "json"] + limit + ["zorb", "quill"], d)
        check(r.status == 0 and json.loads(r.out) == page, "find --format json %s: the objects (%r)" % (limit, r))
        r = run([catadb, "--db", db, "find", "--format", "jsonl"] + limit + ["zorb", "quill"], d)
        check(r.status == 0 and [json.loads(x) for x in r.out.splitlines()] == page,
              "find --format jsonl %s: one object a line (%r)" % (limit, r))
        r = run([catadb, "--db", db, "find", "--format", "csv"] + limit + ["zorb", "quill"], d)
        rows = list(csv.reader(io.StringIO(r.out.decode())))
        check(r.status == 0 and rows[0] == ["catno", "header", "title", "score", "path"] and
              rows[1:] == [[o["catno"], str(o["header"]), o["title"], str(o["score"]), ""] for o in page],
              "find --format csv %s: a header row, then the entries (%r)" % (limit, r))
    r = run([catadb, "--db", db, "find", "--format", "text", "zorb", "quill"], d)
    check(r.status == 0 and lines(r) == want, "find --format text is the listing (%r)" % r)
    for form, out in (("json", b"[]\n"), ("jsonl", b""), ("csv", b"catno,header,title,score,path\n")):
        r = run([catadb, "--db", db, "find", "--format", form, "zorbquillnever"], d)
        check(r.status == 1 and r.out == out, "find --format %s without a match: status 1, %r (%r)" % (form, out, r))

    # Facets: the matches counted by a field's values, most first, ties by value.
    facets = [
        ("disk", [("130", 9), ("131", 1)]),
        ("year", [("1985", 2), ("1986", 2)]),
        ("system", [("UNIX", 2), ("MS-DOS", 1)]),
        ("keyword", [("quill", 4), ("alpha", 2), ("zorb", 2), ("beta", 1)]),
        ("author", [("P. Pen", 2), ("R. Ink", 2), ("A. Quill", 1), ("Zorb Quill", 1), ("Zorb Writer", 1)]),
    ]
    for field, counts in facets:
        r = run([catadb, "--db", db, "find", "--facet", field, "zorb", "quill"], d)
        check(r.status == 0 and lines(r) == ["%s\t%d" % c for c in counts] and r.err == b"10 entries match\n",
              "find --facet %s: counts, most first, ties by value (%r)" % (field, r))
        num = field in ("disk", "year")
        r = run([catadb, "--db", db, "find", "--facet", field, "--format", "json", "zorb", "quill"], d)
        check(r.status == 0 and json.loads(r.out) == [{field: int(v) if num else v, "count": c} for v, c in counts],
              "find --facet %s --format json (%r)" % (field, r))
        r = run([catadb, "--db", db, "find", "--facet", field, "--format", "csv", "zorb", "quill"], d)
        check(r.status == 0 and list(csv.reader(io.StringIO(r.out.decode()))) ==
              [[field, "count"]] + [[v, str(c)] for v, c in counts], "find --facet %s --format csv (%r)" % (field, r))
    r = run([catadb, "--db", db, "find", "--facet", "disk", "--format", "jsonl", "zorb"], d)
    check(r.status == 0 and sum(json.loads(x)["count"] for x in r.out.splitlines()) == 11 and
          r.err == b"11 entries match\n", "the disk facet sums to the match count (%r)" % r)

    # show --format json: every header of the number with its fields.
    r = run([catadb, "--db", db, "show", "--format", "json", "ZEB130.06"], d)
    check(r.status == 0 and json.loads(r.out) == [
        {"catno": "ZEB130.06", "header": 1, "path": None, "fields": {"title": ["Zorb quill"], "keywords": ["beta"]}},
        {"catno": "ZEB130.06", "header": 2, "path": None,
         "fields": {"title": ["Again"], "description": ["zorb"], "keywords": ["quill"]}}],
        "show --format json: each header's fields (%r)" % r)
    r = run([catadb, "--db", db, "show", "--format", "json", "ZEB130.02"], d)
    check(r.status == 0 and json.loads(r.out)[0]["fields"] == {
        "title": ["Zorb"], "date": ["03/04/1985"], "keywords": ["quill", "alpha"], "system": ["MS-DOS", "UNIX"],
        "authors": ["P. Pen", "R. Ink"]}, "show --format json: repeated fields in order (%r)" % r)

    # Refused before the database is opened.
    for args, msg in (
            (["find", "--format", "xml", "zorb"], b"catadb: --format: 'xml' is not text, json, jsonl or csv\n"),
            (["find", "--facet", "title", "zorb"],
             b"catadb: --facet: 'title' is not disk, year, system, keyword or author\n"),
            (["find", "--offset", "-1", "zorb"], b"catadb: --offset: not a count: '-1'\n"),
            (["find", "--offset", "x", "zorb"], b"catadb: --offset: not a count: 'x'\n"),
            (["find", "--facet", "disk", "--limit", "2", "zorb"],
             b"catadb: find: --facet counts every match: no --limit or --offset\n"),
            (["show", "--format", "csv", "ZEB130.06"], b"catadb: --format: 'csv' is not text or json\n")):
        r = run([catadb, "--db", db] + args, d)
        check(r.status == 2 and r.out == b"" and r.err.startswith(msg), "%s: refused (%r)" % (" ".join(args), r))
