#!/usr/bin/env python3
"""catadb site end to end: a site written from a catalog that catalist made
over fixture files, its pages and their escaping, the refusal of a directory
that holds anything else, the replacement of an earlier site, the same bytes
from SQLite and PostgreSQL, and the site in a real headless Chromium
(tests/e2e/site/browser.mjs) from file:// and from a loopback server.

The browser is Debian's chromium-headless-shell or chromium, found on PATH or
named by CATADB_CHROMIUM; the driver is puppeteer-core, installed by
`npm ci` in tests/e2e/site. Without them (or without a PostgreSQL server)
those parts are skipped, unless CI is set: then they fail. Screenshots and
timings go to site-test-output/ in the build directory.

Usage: catadb_site_test.py path/to/catalist (catadb beside it)
"""
import csv
import fcntl
import io
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402
import catadb_fold_test as fold  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Beside the library of the other catadb tests: a hostile title and keyword,
# Latin-1 bytes, a number used twice (by two files, listed apart), a SEE-ALSO
# number that is not stored.
EXTRA = {
    "evil.c": b"""/* HEADER: ZEB103.01;
TITLE: <script>alert(1)</script>;
KEYWORDS: <img src=x onerror=alert(2)>, sort;
DESCRIPTION: "Text & <b>tags</b> stay text, 'too'.";
SEE-ALSO: ZEB999.01, zeb101.3;
AUTHORS: A. Writer;
*/
""",
    "cafe.c": b"""/* HEADER: ZEB103.02;
TITLE: Caf\xe9 menu;
DATE: 1/2/87;
KEYWORDS: menu;
*/
""",
    "a-twice.c": b"""/* HEADER: ZEB103.03;
TITLE: First of two;
KEYWORDS: menu;
*/
""",
    "z-twice.c": b"""/* HEADER: ZEB103.03;
TITLE: Second of two;
KEYWORDS: calendar;
*/
""",
    "quote.c": b"""/* HEADER: ZEB103.04;
TITLE: Joe's back\\slash;
*/
""",
}

# Queries asked of catadb find and of the page's search alike.
QUERIES = [
    ("sort", ""), ("sort text", ""), ("sort OR calendar", ""), ("sort -quick", ""),
    ('"line sorter"', ""), ('"sorter line"', ""), ("tre*", ""), ('"of examples vol"*', ""),
    ("sort", "title"), ("writer", "authors"), ("scholar", "references"), ("caf\u00e9", ""), ("CAFE", ""),
    ('"directory listing"', ""), ("OR sort", ""), ("menu -second", ""), ("script alert", ""),
    ("nomatchword", ""), ("joe's back", ""), ("back", "title"), ("-sort", ""), ("sort OR -text", ""), ("zeb101", ""), ("u", ""),
    ("ZEB103.03", ""), ("zeb101.7", ""), ("ZEB101.07", "see-also"), ("ZEB999.01", ""), ("menu OR sort", ""),
    ("sort*", ""), ("text", ""), ("a", "authors"), ("s*", ""), ("s*", "title"), ("t*", "keywords"),
    ("sort -q*", ""), ("sort -q*", "keywords"), ('"line s"*', ""),
]


def unavailable(part, why):
    if os.environ.get("CI"):
        s.check(False, "%s cannot run under CI: %s" % (part, why))
    else:
        print("SKIP %s: %s" % (part, why))


def findchromium():
    named = os.environ.get("CATADB_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in ("chromium-headless-shell", "chromium"):
        p = shutil.which(name)
        if p:
            return p
    return None


def catalog(catalist, catadb, work, db):
    lib = os.path.join(work, "lib")
    s.writefiles(lib, dict(s.LIBRARY, **EXTRA))
    s.listfile(catalist, lib, sorted(os.listdir(lib)))
    r = s.run([catadb, "--db", db, "load", "hdrout"], lib)
    assert r.status == 0, r
    return lib


def numbersection(files, catno):
    """The section of a catalog number on its disk's page, as text."""
    page = files["d/%d.html" % int(catno[3:6])].decode("utf-8")
    at = page.index('<section class="number" id="%s"' % catno)
    end = page.find('<section class="number"', at + 1)
    return page[at:end if end >= 0 else page.index("</main>")]


def writetree(d, files):
    """Writes relative path -> bytes below d, with the folders between."""
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def tree(d):
    """Every file of a directory tree: relative path -> bytes."""
    out = {}
    for root, _, files in os.walk(d):
        for f in files:
            p = os.path.join(root, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, d)] = fh.read()
    return out


# The entries of a range of the places of a word of many entries, in the
# bulk site (a test hook; a real site has 65,536).
PLACERANGE = 1000


def bulkcatalog(catadb, work):
    """A catalog written as a list file: 9,001 entries of one keyword (its
    page in parts, its entries and places in parts of the index of their
    own), long words, a control byte in a title, one dated header; phrases
    with that keyword whose entries lie in one range of its places."""
    d = os.path.join(work, "bulk")
    os.makedirs(d)
    recs = []
    for i in range(9001):
        n = b"ZEB%03d.%02d" % (200 + i // 100, i % 100)
        title = b"Entry %d" % i
        if i == 0:
            title = b"Long " + b"x" * 35  # the longest title the check lists
        elif i == 1:
            title = b"Bell\x07 ring"
        elif i == 5:
            title = b"Line\xe2\x80\xa8separator\xe2\x80\xa9paragraph"
        if i % 2000 == 1234:
            title = b"Entry %d bulk load" % i
        recs.append(b"%3d %9s %s" % (5, n, title))
        if i == 0:
            recs.append(b"%3d %9s %s" % (8, n, b"z" * 80))  # the longest description line
        if i == 2:
            recs.append(b"%3d %9s %s" % (7, n, b"01/02/1987"))
        if i in (3, 4):  # a disk whose table has much to hold in little room on paper
            recs.append(b"%3d %9s %s" % (6, n, b"10.25"))
            for k in ("interpolation", "extrapolation", "approximation", "differentiation", "integration",
                      "quadrature", "polynomials", "splines", "tabulation"):
                recs.append(b"%3d %9s %s" % (9, n, k.encode()))
        if i in (4500, 4501):
            recs.append(b"%3d %9s %s" % (9, n, b"heap"))
        recs.append(b"%3d %9s %s" % (9, n, b"bulk"))
        if i == 0:
            recs.append(b"%3d %9s %s" % (9, n, b"y" * 40))
    # Disks enough for the list of disks to come in two parts: 300 to 899, a file each.
    for k in range(300, 900):
        recs.append(b"%3d %9s %s" % (5, b"ZEB%03d.00" % k, b"Alone on its disk"))
    # A second header of ZEB250.50, listed apart from the first: a shared number among many.
    recs.append(b"%3d %9s %s" % (5, b"ZEB250.50", b"Second of its number"))
    with open(os.path.join(d, "hdrout"), "wb") as f:
        f.write(b"".join(r + b"\r\n" for r in recs) + b"\x1a")
    db = os.path.join(d, "bulk.db")
    r = s.run([catadb, "--db", db, "load", "hdrout"], d)
    s.check(r.status == 0, "the bulk catalog loads (%r)" % r)
    r = s.run(["env", "CATADB_TEST_PLACERANGE=%d" % PLACERANGE, catadb, "--db", db, "site", "site"], d)
    s.check(r.status == 0, "the bulk site is written (%r)" % r)
    site = os.path.join(d, "site")
    kw = open(os.path.join(site, "keywords.html"), encoding="utf-8").read()
    bulk = re.search(r'<a href="k/(\d+)\.html">bulk</a>', kw).group(1)
    longkw = re.search(r'<a href="k/(\d+)\.html">yyyy', kw).group(1)
    own = [n for n in os.listdir(os.path.join(site, "i")) if re.fullmatch(r"w-bu\.\d+\.js", n)]
    s.check(own != [], "a word of many entries has a part of its own (%s)" % own)
    # The places of bulk, each field's entries counted apart in the order of
    # its lists: the titles of 1234, 3234, 5234 and 7234 (0 to 3), then the
    # keywords of every entry (4 on): ranges 0 to 9 of 1,000 each. A phrase
    # reads only the ranges of the entries and fields that hold all its
    # words: "bulk heap" those of 4500 and 4501, whose keywords do not
    # hold it.
    word = own[0][2:-3] if own else "bu.0"
    ranges = [{"query": q, "catnos": findhits(catadb, db, q, "", d), "loaded": ["x-%s.%d" % (word, r) for r in want]}
              for q, want in (('"bulk load"', [0]), ('"heap bulk"', [4]), ('"heap bulk" OR "bulk load"', [0, 4]),
                              ('"bulk heap"', [4]))]
    s.check([len(c["catnos"]) for c in ranges] == [4, 2, 6, 0], "the phrases of bulk find their entries (%s)" % ranges)
    return {"site": site, "parts": ["k/%s.html" % bulk, "k/%s-10.html" % bulk],
            "number": {"query": "zeb250.37", "hits": ["d/250.html#ZEB250.37"]},
            "many": {"query": "bulk", "status": "9,001 entries match."},
            "print": {"page": "d/200.html", "words": ["Number", "Title", "Version", "Date", "Keywords", "10.25",
                                                       "01/02/1987", "interpolation", "extrapolation", "approximation",
                                                       "differentiation"] + ["ZEB200.%02d" % k for k in range(100)]},
            "disks": {"parts": [["disks.html", "Disks (part 1 of 2)", 500, "1>disks.html 2>disks-2.html Next>disks-2.html"],
                                ["disks-2.html", "Disks (part 2 of 2)", 191, "Previous>disks.html 1>disks.html 2>disks-2.html"]],
                      "last": "899"},
            "landing": ["d/250.html#ZEB250.50-1", "d/250.html#ZEB250.50-2", "d/250.html#ZEB250.37"],
            "wide": ["index.html?q=long", "d/201.html", "d/200.html", "k/%s.html" % longkw, "keywords.html",
                     "k/%s.html" % bulk],
            "ranges": ranges,
            "bell": {"query": "bell", "title": "Bell\u2407 ring"},
            "separators": {"query": "separator", "page": "d/200.html", "title": "Line\u2424separator\u00b6paragraph"}}


def foldcatalog(catadb, work):
    """The site of a catalog of the folding cases (tests/support/foldcases.txt),
    each text the title of an entry of its own, and the cases."""
    d = os.path.join(work, "fold")
    rows = fold.cases()
    s.writefiles(d, {"hdrout": fold.listof(rows)})
    db = os.path.join(d, "fold.db")
    r = s.run([catadb, "--db", db, "load", "hdrout"], d)
    r2 = s.run([catadb, "--db", db, "site", "site"], d)
    s.check(r.status == 0 and r2.status == 0, "the site of the folding cases is written (%r %r)" % (r, r2))
    return {"site": os.path.join(d, "site"),
            "cases": [{"query": q.decode("utf-8"), "found": found, "what": what, "catno": catno}
                      for _, q, found, what, catno in rows]}


def letterscatalog(catadb, work):
    """A catalog of 3,000 entries whose words of a few first letters lie in
    the title, keywords, authors and description in every mix (from a fixed
    seed): the part of each letter then holds its entries by rank as bitmaps
    and as lists, with thousands of equal scores to keep in catalog order.
    Queries typed key by key, each with what find gives for it as read
    while typed (its last word a prefix): all of its entries, best first."""
    d = os.path.join(work, "letters")
    os.makedirs(d)
    rnd = random.Random(30)
    # Per letter, its words and how often it is in each field: s in most
    # entries and fields, q rare (lists), m and t between.
    words = {"s": ["sort", "search", "stack"], "q": ["queue", "quick"], "m": ["merge", "map"], "t": ["tree", "table"]}
    often = {"title": {"s": 0.3, "q": 0.03, "m": 0.2, "t": 0.1}, "keywords": {"s": 0.3, "q": 0.02, "m": 0.3, "t": 0.2},
             "authors": {"s": 0.1, "q": 0.01, "m": 0.1, "t": 0.0}, "description": {"s": 0.6, "q": 0.3, "m": 0.2, "t": 0.1}}
    code = {"title": 5, "keywords": 9, "authors": 15, "description": 8}
    recs = []
    for i in range(3000):
        n = b"ZEB%03d.%02d" % (400 + i // 100, i % 100)
        for field in ("title", "keywords", "authors", "description"):
            got = [rnd.choice(words[c]) for c, p in often[field].items() if rnd.random() < p]
            if field == "title":
                got = ["Entry"] + got
            elif field == "authors":
                got = ["A. " + w.capitalize() for w in got]
            if not got:
                continue
            if field in ("keywords", "authors"):
                recs += [b"%3d %9s %s" % (code[field], n, w.encode()) for w in got]
            else:
                recs.append(b"%3d %9s %s" % (code[field], n, " ".join(got).encode()))
    with open(os.path.join(d, "hdrout"), "wb") as f:
        f.write(b"".join(r + b"\r\n" for r in recs) + b"\x1a")
    db = os.path.join(d, "letters.db")
    r = s.run([catadb, "--db", db, "load", "hdrout"], d)
    r2 = s.run([catadb, "--db", db, "site", "site"], d)
    s.check(r.status == 0 and r2.status == 0, "the catalog of letters in every field is written (%r %r)" % (r, r2))
    typed = ["s", "q", "m", "t", "merge s", "m* s", "sort -q", "s* -t", "sort q", "queue OR t", "x"]
    cases = []
    for q in typed:
        read = q + "*"
        hits = findhits(catadb, db, read, "", d)
        cases.append({"query": q, "hits": hits})
    s.check(all(len(c["hits"]) > 50 for c in cases if c["query"] != "x"), "the letters' queries find more than a page each")
    return {"site": os.path.join(d, "site"), "cases": cases}


def facetcatalog(catadb, work):
    """The site of a catalog made to be counted: 3,000 entries on 30 disks
    (six chunks of the index), years from DATEs of every kind (a second DATE,
    a year of leading zeros, the year 0, none), systems and keywords
    of uneven counts with ties, a keyword twice in one header, keywords that
    differ in case only, hostile, accented and Latin-1 ones, and 300 more
    of one entry each; a shared number.
    Returns the site, the catalog and what catadb says of its queries."""
    import random
    d = os.path.join(work, "facets")
    os.makedirs(d)
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "omega"]
    systems = ["MS-DOS", "CP/M", "UNIX", "PC DOS"]
    keywords = ["sort", "Sort", "merge", "tree", "hash", "list", "queue", "stack", "parse", "print", "scan",
                "token", "date", "disk", "copy", "move", "read", "write", "directory listing", "count"]
    special = [b"<img src=x onerror=alert(3)>", "caf\u00e9".encode(), b"na\xefve"]
    recs = []
    for i in range(3000):
        n = b"ZEB%03d.%02d" % (400 + i // 100, i % 100)
        recs.append(b"%3d %9s %s" % (5, n, b"Entry %d%s" % (i, b" unicorn" if i in (10, 20, 1500) else b"")))
        recs.append(b"%3d %9s %s" % (8, n, " ".join(w for w in words if rng.random() < 0.35).encode()))
        k = rng.random()
        dates = []
        if k < 0.80:
            dates.append(b"%02d/%02d/19%d" % (rng.randint(1, 12), rng.randint(1, 28), 80 + min(9, int(rng.expovariate(0.4)))))
        elif k < 0.85:
            dates.append(b"02/03/0050")  # the year 50, as it stands
        elif k < 0.88:
            dates.append(b"01/01/0000")  # the year 0
        if dates and rng.random() < 0.1:
            dates.append(b"01/01/1999")  # a second DATE does not count
        recs += [b"%3d %9s %s" % (7, n, x) for x in dates]
        kws = rng.sample(keywords[: 4 + i % 17], rng.randint(0, 4))
        kws = [x.encode() for x in kws]
        if i % 97 == 0:
            kws.append(special[i % 3])
        if i % 10 == 3:
            kws.append(b"kw%d" % i)  # 300 of one entry each: their names in two parts
        if kws and i % 11 == 0:
            kws.append(kws[0])  # twice in one header: counted once
        recs += [b"%3d %9s %s" % (9, n, x) for x in kws]
        syss = rng.sample(systems, min(3, int(rng.expovariate(1.2))))
        recs += [b"%3d %9s %s" % (10, n, x.encode()) for x in syss]
    recs.append(b"%3d %9s %s" % (5, b"ZEB400.05", b"Second header alpha"))
    recs.append(b"%3d %9s %s" % (9, b"ZEB400.05", b"stack"))
    with open(os.path.join(d, "hdrout"), "wb") as f:
        f.write(b"".join(r + b"\r\n" for r in recs) + b"\x1a")
    db = os.path.join(d, "facets.db")
    r = s.run([catadb, "--db", db, "load", "hdrout"], d)
    # The values in chunks of 256 entries, so that this small catalog has a
    # dozen; then the same with a bound of 4,096 bytes for the values a page
    # loads unasked.
    r2 = s.run(["env", "CATADB_TEST_FACETCHUNK=256", catadb, "--db", db, "site", "site"], d)
    r3 = s.run(["env", "CATADB_TEST_FACETCHUNK=256", "CATADB_TEST_FACETAUTO=4096", catadb, "--db", db, "site", "small"],
               d)
    s.check(r.status == 0 and r2.status == 0 and r3.status == 0,
            "the catalog of facets loads and its sites are written (%r %r %r)" % (r, r2, r3))
    return d, db


def facetsof(catadb, db, query, field, cwd):
    """catadb find --facet for each facet of the site: [[value, count]...]."""
    out = {}
    for f in ("disk", "year", "system", "keyword"):
        args = [catadb, "--db", db, "find", "--facet", f] + (["--field", field] if field else []) + ["--"] + query.split(" ")
        r = s.run(args, cwd)
        out[f] = [[v.decode("utf-8"), int(c)] for v, c in (line.split(b"\t") for line in r.out.splitlines())]
    return out


def facetexpectations(catadb, work):
    d, db = facetcatalog(catadb, work)
    # Each entry's values as stored, by catalog number and header.
    r = s.run([catadb, "--db", db, "export", "--csv"], d)
    rows = list(csv.reader(io.StringIO(r.out.decode("latin-1"), newline="")))[1:]
    values = {}
    for catno, disk, _, header, _, code, _, text in rows:
        try:  # the bytes as listed: UTF-8 where they are, else Latin-1
            text = text.encode("latin-1").decode("utf-8")
        except UnicodeDecodeError:
            pass
        v = values.setdefault((catno, int(header)), {"disk": {disk}, "year": set(), "system": set(), "keyword": set()})
        if code == "7" and not v.get("dated"):
            v["dated"] = True
            m = re.match(r"\s*([+-]?\d+)", text.rpartition("/")[2])  # as atol reads it
            v["year"].add(str(int(m.group(1))) if m else "0")
        elif code in ("9", "10"):
            v["keyword" if code == "9" else "system"].add(text)

    def hits(query, narrow):
        """The entries find gives for query, in its order, that have every value of narrow."""
        r = s.run([catadb, "--db", db, "find", "--format", "json", "--"] + query.split(" "), d)
        found = [(h["catno"], h["header"]) for h in json.loads(r.out)]
        return [h for h in found if all(v in values[h][f] for f, v in narrow)]

    queries = [("alpha", ""), ("alpha beta", ""), ("gamma OR delta", ""), ("alpha -beta", ""), ('"alpha beta"', ""),
               ("sort", "keywords"), ("gam*", ""), ("unicorn", ""), ("caf\u00e9", "")]
    exp = {"site": os.path.join(d, "site"), "small": os.path.join(d, "small"),
           "queries": [{"query": q, "field": f, "facets": facetsof(catadb, db, q, f, d)} for q, f in queries]}
    # What the page reads for them: the values of the chunks of the hits of
    # unicorn (two of the six), the entries of every value for alpha.
    exp["queries"][0]["loads"] = "lists"
    exp["queries"][7].update({"loads": "chunks", "chunks": 2})
    # Narrowing "alpha" by its second year, then by its first keyword there.
    year = exp["queries"][0]["facets"]["year"][1][0]
    first = hits("alpha", [("year", year)])
    keyword = facetsof(catadb, db, "alpha", "", d)["keyword"][0][0]
    exp["narrow"] = {"query": "alpha", "year": year, "keyword": keyword,
                     "all": ["%s-%d" % h for h in hits("alpha", [])][:50],
                     "first": ["%s-%d" % h for h in first][:50], "firsttotal": len(first)}
    second = hits("alpha", [("year", year), ("keyword", keyword)])
    exp["narrow"].update({"second": ["%s-%d" % h for h in second][:50], "secondtotal": len(second)})
    return exp


def findhits(catadb, db, query, field, cwd):
    args = [catadb, "--db", db, "find"] + (["--field", field] if field else []) + query.split(" ")
    r = s.run(args, cwd)
    if r.status == 2:
        return None
    return [line.split(b" ")[0].decode() for line in r.out.splitlines()]


def beside(work):
    """The names beside the site that look like the working folders of runs."""
    return sorted(n for n in os.listdir(work) if n.startswith(".site.catadb-"))


def killedrun(catadb, db, work, where, held):
    """A site run killed by the test hook at where (after that many files, or
    in the removal of the earlier site): the working folder it left, held
    locked (its descriptor into held) so that the runs after it keep it, as
    they keep the working folder of a run going on."""
    before = set(beside(work))
    r = s.run(["env", "CATADB_TEST_SITEKILL=" + where, catadb, "--db", db, "site", "site"], work)
    left = sorted(set(beside(work)) - before)
    s.check(r.status == -9 and len(left) == 1, "a run killed at %s leaves its working folder (%r, %s)" % (where, r, left))
    if len(left) != 1:
        return None
    fd = os.open(os.path.join(work, left[0]), os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    held.append(fd)
    return left[0]


def leftoverchecks(catadb, db, work, files):
    """What killed runs left beside the site is removed and named; a folder
    that only looks like one (a copy of the site, a copy or a rename of a
    real leftover, one with a file of the user's) is named and left alone,
    whatever its mark says; one that a run going on holds is not touched."""
    site = os.path.join(work, "site")
    # The user's: a copy of the site with notes beside it; a plain copy.
    shutil.copytree(site, os.path.join(work, ".site.catadb-backup"), symlinks=True)
    writetree(os.path.join(work, ".site.catadb-backup"), {"my-notes.txt": b"x\n"})
    shutil.copytree(site, os.path.join(work, ".site.catadb-copy01"), symlinks=True)
    # Real leftovers of killed runs, and the same made the user's: a copy
    # of one, a renamed one, one the user put a file into.
    held = []
    copied, moved, added = (killedrun(catadb, db, work, w, held) for w in ("4", "2", "9"))
    if copied:
        shutil.copytree(os.path.join(work, copied), os.path.join(work, ".site.catadb-copy02"), symlinks=True)
        shutil.rmtree(os.path.join(work, copied))
    if moved:
        os.rename(os.path.join(work, moved), os.path.join(work, ".site.catadb-moved1"))
    if added:
        writetree(os.path.join(work, added), {"i/mine.js": b"mine"})
    # Other things of the name: a working mark that names no run, notes
    # without a mark, a file, a folder that a run going on holds.
    writetree(os.path.join(work, ".site.catadb-Ab12Cd"), {".catadb-site": b"catadb site working\n", "d/101.html": b"half"})
    writetree(os.path.join(work, ".site.catadb-mine00"), {"notes.txt": b"mine"})
    writetree(work, {".site.catadb-file00": b"mine"})
    writetree(os.path.join(work, ".site.catadb-Live01"), {".catadb-site": b"catadb site working\n"})
    live = os.open(os.path.join(work, ".site.catadb-Live01"), os.O_RDONLY)
    fcntl.flock(live, fcntl.LOCK_EX)
    kept = {n: tree(os.path.join(work, n)) if os.path.isdir(os.path.join(work, n)) else None for n in beside(work)}
    # Real leftovers to remove: killed after the first file, after many, in
    # the removal of the earlier site; an empty one; an empty .old.
    real = [killedrun(catadb, db, work, w, held) for w in ("1", "40", "retire")]
    os.makedirs(os.path.join(work, ".site.catadb-Zz99zz.old"))
    os.makedirs(os.path.join(work, ".site.catadb-empty0"))
    real += [".site.catadb-Zz99zz.old", ".site.catadb-empty0"]
    for fd in held:
        os.close(fd)
    r = s.run([catadb, "--db", db, "site", "site"], work)
    os.close(live)
    s.check(r.status == 0 and tree(site) == files, "the site is written beside them (%r)" % r)
    mine = [".site.catadb-backup", ".site.catadb-copy01", ".site.catadb-copy02", ".site.catadb-moved1", added,
            ".site.catadb-Ab12Cd", ".site.catadb-mine00", ".site.catadb-file00", ".site.catadb-Live01"]
    mine = [n for n in mine if n]
    s.check(beside(work) == sorted(kept) == sorted(mine), "only the leftovers of killed runs are removed (%s)" % beside(work))
    s.check(all((tree(os.path.join(work, n)) if os.path.isdir(os.path.join(work, n)) else None) == t
                for n, t in kept.items()), "what is left alone is as it was, to the byte")
    removed = [b"catadb: removed %s, left by a site run that did not finish\n" % n.encode() for n in real if n]
    s.check(all(m in r.err for m in removed), "each one removed is named (%r)" % r.err)
    why = {
        ".site.catadb-backup": b"its .catadb-site marks a finished site",
        ".site.catadb-copy01": b"its .catadb-site marks a finished site",
        ".site.catadb-copy02": b"its .catadb-site was written in another folder",
        ".site.catadb-moved1": b"its .catadb-site was written in another folder",
        added or "(none)": b"it holds i/mine.js, which its .catadb-site does not list",
        ".site.catadb-Ab12Cd": b"its .catadb-site names no run",
        ".site.catadb-mine00": b"no .catadb-site",
        ".site.catadb-file00": b"not a directory",
    }
    why = {n: w for n, w in why.items() if n in kept}
    for n, w in why.items():
        line = b"catadb: left %s alone: not a working folder that a site run left (%s)\n" % (n.encode(), w)
        s.check(line in r.err, "%s is named and left alone: %s (%r)" % (n, w.decode(), r.err))
    s.check(b"Live01" not in r.err and r.err.count(b"\n") == len(removed) + len(why),
            "a folder a run going on holds is not named; nothing else is said (%r)" % r.err)
    for n in beside(work):
        p = os.path.join(work, n)
        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)


def sitechecks(catadb, db, work):
    site = os.path.join(work, "site")
    r = s.run([catadb, "--db", db, "site", site], work)
    s.check(r.status == 0 and r.out.startswith(b"wrote "), "site writes a site (%r)" % r)
    files = tree(site)
    s.check(all(n in files for n in ("index.html", "disks.html", "keywords.html", "authors.html", "style.css",
                                     "search.js", "search-index.js", "d/101.html", "i/e-0.js", "i/w-so.js")),
            "the front page, the lists, a disk page and parts of the index are there")
    s.check(not any(n.startswith(".") and n != ".catadb-site" for n in files), "no temporary file is left")
    evil = numbersection(files, "ZEB103.01")
    s.check("&lt;script&gt;alert(1)&lt;/script&gt;" in evil and "<script>" not in evil,
            "a hostile title is escaped")
    s.check("Text &amp; &lt;b&gt;tags&lt;/b&gt; stay text, &#39;too&#39;." in evil,
            "every sign of a description is escaped")
    s.check('<a href="../d/101.html#ZEB101.03">zeb101.3</a>' in evil and 'class="missing"' in evil,
            "SEE-ALSO numbers link when stored and are marked when not")
    s.check("Caf\u00e9 menu" in numbersection(files, "ZEB103.02"), "Latin-1 bytes are shown as UTF-8")
    twice = numbersection(files, "ZEB103.03")
    s.check(twice.count("<article") == 2 and "used by 2 headers" in twice, "a shared number's headers apart")
    idx = b"".join(v for n, v in files.items() if n.endswith(".js") and n != "search.js").decode()
    s.check("<" not in idx and "\\u003cscript\\u003e" in idx, "the search index holds no '<'")
    # Every link of every page leads to a page of the site, and to a place on it.
    ids = {n: set(re.findall(r'\bid="([^"]+)"', v.decode("utf-8"))) for n, v in files.items() if n.endswith(".html")}
    broken = []
    for n, v in files.items():
        if not n.endswith(".html"):
            continue
        for href in re.findall(r'\bhref="([^"]*)"', v.decode("utf-8")):
            path, _, frag = href.partition("#")
            target = os.path.normpath(os.path.join(os.path.dirname(n), path)) if path else n
            if target not in files or (frag and frag not in ids.get(target, ())):
                broken.append(n + " -> " + href)
    s.check(not broken, "every link leads to a page and a place of the site (%s)" % broken[:5])
    names = [n for n in files if n.startswith(("e/", "d/", "k/", "a/"))]
    names = [n for n in files if n.startswith(("i/", "d/", "k/", "a/"))]
    pat = r"(d/-?\d+|[ka]/\d+(-\d+)?)\.html|i/(fold|e-\d+|f(-\d+|-year|-system|-keyword)?|fn-(year|system|keyword)-\d+|[wxp]-[0-9a-z]{1,2}|w-[0-9a-z]{1,2}\.\d+|x-[0-9a-z]{1,2}\.\d+\.\d+)\.js"
    s.check(all(re.fullmatch(pat, n) for n in names),
            "every page is named by numbers (%s)" % [n for n in names if not re.fullmatch(pat, n)][:3])

    mark = files[".catadb-site"].decode().splitlines()
    s.check(mark[0] == "catadb site 2" and mark[1:] == sorted(mark[1:]) and
            set(mark[1:]) == {n for n in files if n != ".catadb-site"} | {"d/", "k/", "a/", "i/"},
            "the mark lists every file and folder that the site wrote")

    # Written again: the earlier site is replaced whole, and in one rename;
    # a page of it that is gone is no reason to refuse.
    os.remove(os.path.join(site, "d", "101.html"))
    ino = os.stat(site).st_ino
    r = s.run([catadb, "--db", db, "site", site + "/"], work)
    s.check(r.status == 0 and tree(site) == files and os.stat(site).st_ino != ino,
            "a second run replaces the earlier site whole (%r)" % r)

    # Refused, with nothing changed: anything the site did not write, at any
    # depth, beside the mark of a site or without one; a mark of another kind.
    sitemark = files[".catadb-site"]
    v1 = b"catadb site 1\n"
    cases = [
        ("a stranger at the top", {".catadb-site": sitemark, "index.html": b"x", "notes.txt": b"mine"}, b"notes.txt"),
        ("no mark", {"index.html": b"x"}, b"no site of catadb"),
        ("a stranger below", {".catadb-site": sitemark, "d/101.html": b"x", "d/sub/x.html": b"precious"},
         b"holds d/sub,"),
        ("a page the mark does not list", {".catadb-site": sitemark, "d/555.html": b"mine"}, b"d/555.html"),
        ("a folder the mark does not list", {".catadb-site": sitemark, "e/ZEB101.07.html": b"x"}, b"holds e,"),
        ("a mark that is not a site's", {".catadb-site": b"x\n", "e/sub/x.html": b"precious"}, b"not one that catadb"),
        ("a stranger below a site of the first kind", {".catadb-site": v1, "e/ZEB101.07.html": b"x",
                                                       "k/notes.txt": b"mine"}, b"k/notes.txt"),
    ]
    for what, content, why in cases:
        d = os.path.join(work, "other-" + re.sub(r"\W", "", what))
        writetree(d, content)
        r = s.run([catadb, "--db", db, "site", d], work)
        s.check(r.status == 2 and b"refused" in r.err and why in r.err and tree(d) == content,
                "a directory with %s is refused and left alone (%r)" % (what, r))
    os.symlink("/", os.path.join(site, "d", "root"))
    r = s.run([catadb, "--db", db, "site", site], work)
    s.check(r.status == 2 and b"holds d/root," in r.err, "a symbolic link inside is refused (%r)" % r)
    os.remove(os.path.join(site, "d", "root"))
    d = os.path.join(work, "first-kind")
    writetree(d, {".catadb-site": v1, "index.html": b"x", "e/ZEB101.07.html": b"x", "k/1.html": b"x"})
    r = s.run([catadb, "--db", db, "site", d], work)
    s.check(r.status == 0 and tree(d) == files, "a site of the first kind is replaced (%r)" % r)

    leftoverchecks(catadb, db, work, files)
    open(os.path.join(work, "plain"), "w").close()
    os.symlink(site, os.path.join(work, "link"))
    for name in ("plain", "link"):
        r = s.run([catadb, "--db", db, "site", name], work)
        s.check(r.status == 2 and b"refused" in r.err, "site into %s is refused (%r)" % (name, r))
    os.makedirs(os.path.join(work, "empty"))
    r = s.run([catadb, "--db", db, "site", "empty"], work)
    s.check(r.status == 0 and os.path.exists(os.path.join(work, "empty", "index.html")), "an empty directory is used")
    r = s.run([catadb, "--db", db, "site", "nowhere/site"], work)
    s.check(r.status == 2 and r.err.startswith(b"catadb: "), "a missing parent directory fails (%r)" % r)
    r = s.run([catadb, "--db", db, "site"], work)
    s.check(r.status == 2, "site needs its directory (%r)" % r)
    left = [n for n in os.listdir(work) if n.startswith(".")]
    s.check(left == [], "failed runs leave nothing beside (%s)" % left)
    return site, files


def expectations(catadb, db, lib, site, browser, bulk, folded, faceted):
    counts = {"disks": 3, "files": 10, "headers": 11, "authors": 4, "keywords": 0}
    kw = open(os.path.join(site, "keywords.html"), encoding="utf-8").read()
    counts["keywords"] = kw.count('<li><a href="k/')
    hostilekw = re.search(r'<a href="(k/\d+\.html)">&lt;img', kw).group(1)
    # A word in progress that is no word of the catalog, but begins some.
    enter = {"query": "sor", "hits": findhits(catadb, db, "sor*", "", lib)}
    s.check(findhits(catadb, db, "sor", "", lib) == [] and len(enter["hits"]) > 1, "sor is no word; it begins some")
    enter["status"] = "No entry has the word sor; %d have words beginning with it." % len(enter["hits"])
    queries = []
    for q, f in QUERIES:
        hits = findhits(catadb, db, q, f, lib)
        queries.append({"query": q, "field": f, "error": hits is None, "catnos": hits or []})
    return {
        "browser": browser, "site": site, "counts": counts,
        "typed": {"query": "sort", "hits": ["d/101.html#ZEB101.03", "d/101.html#ZEB101.07", "d/103.html#ZEB103.01",
                                            "d/101.html#ZEB101.08"]},
        # While typing, the last word is a prefix: what find gives for it with
        # '*'; in a phrase, a last word of one letter after others waits for
        # its next letter, so that no word's places are read for it.
        "live": [{"query": q, "hits": findhits(catadb, db, r, "", lib), "places": p}
                 for q, r, p in (("s", "s*", True), ("so", "so*", True), ("sor", "sor*", True),
                                 ("line so", "line so*", True), ('"line s', '"line "*', False),
                                 ('"line so', '"line so"*', True))],
        "enter": enter,
        # catalog number|marked words|other fields, for the query typed (sort*)
        "excerpts": ["ZEB101.03|Sort| in keywords", "ZEB101.07|sorter| in description, keywords, filename, references",
                     "ZEB101.08|| in description", "ZEB103.01|| in keywords"],
        "said": {"query": "sort text", "hits": len(findhits(catadb, db, "sort text", "", lib))},
        "titled": {"query": "sort", "field": "title", "hits": findhits(catadb, db, "sort", "title", lib)},
        "begun": [
            {"query": "zeb101.", "hits": ["d/101.html#ZEB101.03", "d/101.html#ZEB101.07", "d/101.html#ZEB101.08"]},
            {"query": "zeb103.0", "hits": ["d/103.html#ZEB103.01", "d/103.html#ZEB103.02", "d/103.html#ZEB103.03-1",
                                          "d/103.html#ZEB103.03-2", "d/103.html#ZEB103.04"]},
            {"query": "zeb101.0", "hits": ["d/101.html#ZEB101.03", "d/101.html#ZEB101.07", "d/101.html#ZEB101.08"]},
            {"query": "zeb101.07", "hits": ["d/101.html#ZEB101.07"]},
            {"query": "zeb102", "hits": [], "disk": "d/102.html"},
        ],
        "number": {"query": "ZEB103.03", "hits": ["d/103.html#ZEB103.03-1", "d/103.html#ZEB103.03-2"]},
        "bulk": bulk,
        "print": {"pdftotext": shutil.which("pdftotext"), "disk": "d/101.html",
                  "diskwords": ["Disk 101", "ZEB101.03", "Sort utilities", "ZEB101.07", "Line sorter", "ZEB101.08",
                                "Word counter", "1.20", "03/05/1986"],
                  "frontwords": ["The catalog of the disk library", "disks", "files", "headers",
                                 "The newest disks", "Files per disk", "10 files on 3 disks", "Headers per year of their DATE"],
                  "searchwords": ["ZEB101.03 Sort utilities", "ZEB101.07 Line sorter", "ZEB103.01", "ZEB101.08 Word counter"],
                  "absent": ["Skip to the content", "Catalog Disks Keywords Authors", "Search the catalog", "Words to find",
                             "Every word must occur", "Written by catadb site"]},
        "entry": {"page": "d/102.html#ZEB102.05", "catno": "ZEB102.05", "keyword": "tree", "seealso": "ZEB101.07"},
        "missing": {"page": "d/103.html", "catno": "ZEB999.01"},
        "shared": {"page": "d/103.html", "catno": "ZEB103.03", "headers": 2, "keyword": "menu"},
        "hostile": {"page": "d/103.html", "catno": "ZEB103.01", "title": "<script>alert(1)</script>", "query": "script",
                    "keywordpage": hostilekw, "keyword": "<img src=x onerror=alert(2)>"},
        "queries": queries,
        "fold": folded,
        "letters": letterscatalog(catadb, os.path.dirname(site)),
        "facets": faceted,
    }


def browserchecks(catalist, catadb, db, lib, site):
    browser = findchromium()
    if browser is None:
        return unavailable("the browser test", "no chromium-headless-shell or chromium on PATH (or CATADB_CHROMIUM)")
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(HERE, "site", "node_modules", "puppeteer-core")):
        return unavailable("the browser test", "node or puppeteer-core missing (npm ci in tests/e2e/site)")
    if shutil.which("pdftotext") is None:
        unavailable("the print test", "no pdftotext (Debian: poppler-utils)")
    out = os.path.join(os.path.dirname(os.path.abspath(catalist)), "site-test-output")
    os.makedirs(out, exist_ok=True)
    exp = os.path.join(out, "expected.json")
    with open(exp, "w") as f:
        work = os.path.dirname(site)
        json.dump(expectations(catadb, db, lib, site, browser, bulkcatalog(catadb, work), foldcatalog(catadb, work),
                               facetexpectations(catadb, work)), f,
                  indent=1)
    p = subprocess.run([node, os.path.join(HERE, "site", "browser.mjs"), exp, out], capture_output=True,
                       timeout=240, text=True)
    sys.stdout.write(p.stdout)
    if p.returncode == 77:
        return unavailable("the browser test", p.stdout.strip())
    s.check(p.returncode == 0, "the site works in the browser (status %d) %s" % (p.returncode, p.stderr[-2000:]))


def samefrombothbackends(catalist, catadb, work, files):
    bindir = s.serverbin()
    if bindir is None:
        return unavailable("the PostgreSQL comparison", "the PostgreSQL server programs are not installed")
    if s.nolibpq(catadb):
        return unavailable("the PostgreSQL comparison", "catadb was built without libpq")
    srv = s.server(bindir)
    try:
        uri = srv.start()
        catalog(catalist, catadb, os.path.join(work, "pg"), uri)
        r = s.run([catadb, "--db", uri, "site", "pgsite"], work)
        s.check(r.status == 0, "site from PostgreSQL (%r)" % r)
        got = tree(os.path.join(work, "pgsite"))
        differ = sorted(n for n in set(got) | set(files) if got.get(n) != files.get(n))
        s.check(not differ, "the site from PostgreSQL is the site from SQLite, byte for byte (%s)" % differ[:5])
    except RuntimeError as e:
        s.check(False, str(e))
    finally:
        srv.stop()


def main():
    catalist, catadb = s.tools()
    with tempfile.TemporaryDirectory(prefix="catadb-site-") as work:
        db = os.path.join(work, "cat.db")
        lib = catalog(catalist, catadb, os.path.join(work, "sq"), db)
        site, files = sitechecks(catadb, db, work)
        samefrombothbackends(catalist, catadb, work, files)
        browserchecks(catalist, catadb, db, lib, site)
    s.finish()


if __name__ == "__main__":
    main()
