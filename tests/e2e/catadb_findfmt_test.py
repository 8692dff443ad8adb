#!/usr/bin/env python3
"""The findings of catadb scan --check and catadb findings in each format,
read by the programs that read them: text lines loaded into Debian's vim's
quickfix list, SARIF checked against its schema and rules with Microsoft's
SARIF validator (npm @microsoft/sarif-multitool, `npm ci` in tests/e2e/site),
GitHub workflow commands parsed as the runner parses them; every format
giving the same findings as the text lines, from SQLite and from a
PostgreSQL server of its own. Paths with blanks, '%', '#', ':', ',' and
bytes that are not UTF-8. The gate in an SQLite in-memory database leaves
no file. Without vim, the validator or the PostgreSQL server programs those
parts are skipped, unless CI is set: then they fail.

Usage: catadb_findfmt_test.py path/to/catalist (catadb beside it)
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src")
VALIDATOR = os.path.join(HERE, "site", "node_modules", "@microsoft", "sarif-multitool-linux", "Sarif.Multitool")

BADDATE = b"/* HEADER: ZEB101.07;\nTITLE: Date;\nDATE: someday;\n*/\n"
LOWDISK = b"/* HEADER: ZEB099.01;\r\nTITLE: Low;\r\n*/\r\n"
TWOERRORS = b"/* HEADER: ZEB099.02;\nTITLE: Bad;\r\nKEYWORDS: a, b;\nDATE: 13/5/86;\n*/\n"
# Two roots: lib, and odd, whose file name has the signs of a workflow
# command's properties (and a ':' that no editor's file:line form can take).
TREE = {
    "lib/sort.c": s.SORT_C,
    "lib/my dir/50% #1.c": BADDATE,
    b"lib/caf\xe9.c": LOWDISK,
    "lib/sub/two errors.h": TWOERRORS,
    "odd/a:b,c.c": BADDATE,
}
LIBFINDINGS = [  # path, line, column, error, message
    ("lib/caf\udce9.c", 1, 21, 72, "ZEB disks begin at 100!"),
    ("lib/my dir/50% #1.c", 3, 14, 12, "date needed in date field"),
    ("lib/sub/two errors.h", 1, 21, 72, "ZEB disks begin at 100!"),
    ("lib/sub/two errors.h", 4, 14, 12, "date needed in date field"),
]
ODDFINDINGS = [("odd/a:b,c.c", 3, 14, 12, "date needed in date field")]
# Files without a header, with --require-header.
REQFINDINGS = [("req/empty.h", 1, 1, 100, "file does not begin with a header"),
               ("req/plain.c", 1, 1, 100, "file does not begin with a header")]


def unavailable(part, why):
    if os.environ.get("CI"):
        s.check(False, "%s cannot run under CI: %s" % (part, why))
    else:
        print("SKIP %s: %s" % (part, why))


def fsdecode(b):
    return os.fsdecode(b)


def maketree(d):
    for name, data in TREE.items():
        p = os.path.join(os.fsencode(d), os.fsencode(name))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def textfindings(out):
    """(path, line, column, error, message) of each text line."""
    got = []
    for line in out.split(b"\n")[:-1]:
        m = re.fullmatch(rb"(.*):(\d+):(\d+): error (\d+): (.*)", line)
        got.append((fsdecode(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4)),
                    m.group(5).decode()) if m else ("not a finding", line))
    return got


def errorsinsource():
    """Every (number, message) the header check raises, read from its code."""
    found = set()
    pats = [rb'hdrerror\((\d+), "([^"]*)"\)', rb'printerror\((\d+), "([^"]*)"\)', rb'fail\((\d+), "([^"]*)"\)',
            rb'single\(tok, [^,]*, (\d+), "([^"]+)"\)']
    for name in os.listdir(os.path.join(SRC, "check")):
        with open(os.path.join(SRC, "check", name), "rb") as f:
            code = f.read()
        for p in pats:
            for m in re.finditer(p, code):
                found.add((int(m.group(1)), m.group(2).decode()))
    return found


def ghparse(line):
    """A workflow command as the runner reads it: command, properties, message."""
    m = re.fullmatch(r"::(\w+) (.*?)::(.*)", line)
    if m is None:
        return None

    def unescape(v, prop):
        v = v.replace("%0D", "\r").replace("%0A", "\n")
        if prop:
            v = v.replace("%3A", ":").replace("%2C", ",")
        return v.replace("%25", "%")

    props = {}
    for kv in m.group(2).split(","):
        k, _, v = kv.partition("=")
        props[k] = unescape(v, True)
    return m.group(1), props, unescape(m.group(3), False)


def sarifchecks(doc, roots, want, work):
    run = doc["runs"][0]
    driver = run["tool"]["driver"]
    s.check(doc["version"] == "2.1.0" and len(doc["runs"]) == 1, "sarif: version 2.1.0, one run")
    s.check(driver["name"] == "catalist" and re.fullmatch(r"\d+\.\d+\.\d+", driver["version"]) is not None,
            "sarif: the driver's name and version")
    s.check(re.fullmatch(r"https?://[^\s/]+/\S*", driver.get("informationUri", "")) is not None,
            "sarif: the driver's informationUri, an absolute URI: %r" % driver.get("informationUri"))
    rules = {r["id"]: r for r in driver["rules"]}
    source = errorsinsource()
    s.check(len(source) > 40, "sarif: the check's errors read from its code (%d)" % len(source))
    missing = [(n, m) for n, m in sorted(source)
               if "CL%d" % n not in rules or m not in rules["CL%d" % n]["fullDescription"]["text"]]
    s.check(missing == [], "sarif: a rule with its message for every error of the check: %r" % missing[:5])
    s.check(sorted(rules) == sorted("CL%d" % n for n in {n for n, _ in source}),
            "sarif: no rule for a number the check never raises")
    got = []
    bases = run["originalUriBaseIds"]
    for r in run["results"]:
        loc = r["locations"][0]["physicalLocation"]
        art, reg = loc["artifactLocation"], loc["region"]
        base = bases[art["uriBaseId"]]["uri"]
        s.check(base.startswith("file:///") and base.endswith("/"), "sarif: root %s an absolute file URI" % base)
        rootpath = urllib.parse.unquote_to_bytes(base[len("file://"):])
        rel = urllib.parse.unquote_to_bytes(art["uri"])
        s.check(re.fullmatch(r"[A-Za-z0-9._~/%-]+", art["uri"]) is not None, "sarif: %s is a plain URI reference" % art["uri"])
        s.check(rules[r["ruleId"]] is driver["rules"][r["ruleIndex"]], "sarif: ruleIndex of %s" % r["ruleId"])
        s.check(r["level"] == "error", "sarif: level error")
        shown = os.path.relpath(os.fsdecode(rootpath + rel), work)
        got.append((shown, reg["startLine"], reg["startColumn"], int(r["ruleId"][2:]), r["message"]["text"]))
    s.check(got == want, "sarif: the results are the findings: %r" % got)
    s.check(sorted(os.path.relpath(os.fsdecode(urllib.parse.unquote_to_bytes(b["uri"][7:])), work)
                   for b in bases.values()) == sorted(roots), "sarif: one base per root")


def validate(path, work, levels=("error",)):
    """What Microsoft's validator finds in the SARIF file at path at levels
    (a result without a level is a warning), or None."""
    if not os.path.exists(VALIDATOR):
        unavailable("SARIF validator", "no %s (run npm ci in tests/e2e/site)" % VALIDATOR)
        return None
    if not os.access(VALIDATOR, os.X_OK):
        os.chmod(VALIDATOR, os.stat(VALIDATOR).st_mode | 0o100)  # what its install script does, skipped by --ignore-scripts
    log = os.path.join(work, "validation.sarif")
    if os.path.exists(log):
        os.unlink(log)
    p = subprocess.run([VALIDATOR, "validate", path, "--output", log, "--quiet"], capture_output=True,
                       # No ICU needed: the validator compares no text by locale.
                       env=dict(os.environ, DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_SYSTEM_GLOBALIZATION_INVARIANT="1"),
                       timeout=300)
    if p.returncode != 0 or not os.path.exists(log):
        s.check(False, "the validator ran: status %d, %r" % (p.returncode, p.stdout[-500:] + p.stderr[-500:]))
        return None
    with open(log, encoding="utf-8") as f:
        results = json.load(f)["runs"][0].get("results", [])
    return [r["ruleId"] + ": " + r["message"].get("text", str(r["message"])) for r in results if r.get("level", "warning") in levels]


def vimchecks(textfile, want, work):
    vim = shutil.which("vim")
    if vim is None:
        unavailable("vim quickfix", "no vim (Debian: vim)")
        return
    out = os.path.join(work, "qf.txt")
    # The default errorformat: no vimrc, no plugins, nothing but :cfile.
    cmd = [vim, "-es", "-N", "-u", "NONE", "-i", "NONE", "-c", "cfile " + textfile,
           "-c", "call writefile(map(filter(getqflist(), 'v:val.valid'), {_, e -> bufname(e.bufnr) . '\t' . e.lnum . '\t' . e.col"
                 " . '\t' . e.valid . '\t' . e.text}), '" + out + "', 'b')", "-c", "qa!"]
    p = subprocess.run(cmd, cwd=work, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    s.check(p.returncode == 0 and os.path.exists(out), "vim: ran: %r" % (p.stdout[-300:] + p.stderr[-300:]))
    if not os.path.exists(out):
        return
    with open(out, "rb") as f:
        lines = f.read().split(b"\n")
    got = []
    for line in lines:
        name, lnum, col, valid, text = line.split(b"\t")
        got.append((fsdecode(name), int(lnum), int(col), int(valid), text.decode().strip()))
    s.check(got == [(p, l, c, 1, "error %d: %s" % (n, m)) for p, l, c, n, m in want],
            "vim: every quickfix entry has its finding's file, line and column: %r" % got)

    # The README's errorformat line: each entry an error, with its number.
    with open(os.path.join(os.path.dirname(SRC), "README.md"), encoding="utf-8") as f:
        line = re.search(r"```vim\n\s*(set errorformat[^\n]*)\n", f.read())
    s.check(line is not None, "vim: the README gives an errorformat line")
    if line is None:
        return
    os.unlink(out)
    cmd = [vim, "-es", "-N", "-u", "NONE", "-i", "NONE", "-c", line.group(1), "-c", "cfile " + textfile,
           "-c", "call writefile(map(filter(getqflist(), 'v:val.valid'), {_, e -> bufname(e.bufnr) . '\t' . e.lnum"
                 " . '\t' . e.col . '\t' . e.valid . '\t' . e.type . '\t' . e.nr . '\t' . e.text}), '" + out + "', 'b')", "-c", "qa!"]
    p = subprocess.run(cmd, cwd=work, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    s.check(p.returncode == 0 and os.path.exists(out), "vim with the README's errorformat: ran: %r"
            % (p.stdout[-300:] + p.stderr[-300:]))
    if not os.path.exists(out):
        return
    with open(out, "rb") as f:
        lines = f.read().split(b"\n")
    got = []
    for entry in lines:
        name, lnum, col, valid, kind, nr, text = entry.split(b"\t")
        got.append((fsdecode(name), int(lnum), int(col), int(valid), kind.decode(), int(nr), fsdecode(text).strip()))
    s.check(got == [(p, l, c, 1, "e", n, m) for p, l, c, n, m in want],
            "vim with the README's errorformat: every entry an error with its number and message: %r" % got)


def pgchecks(catadb, found, work):
    """A PostgreSQL catalog of the same tree gives the same findings in every
    format; it holds paths in UTF-8, so the Latin-1 byte comes out as UTF-8."""
    bindir = s.serverbin()
    if bindir is None or s.nolibpq(catadb):
        unavailable("the PostgreSQL half", "no server programs or no libpq")
        return
    srv = s.server(bindir)
    try:
        uri = srv.start()
        r = s.run([catadb, "--db", uri, "scan", "lib", "odd"], work)
        s.check(r.status == 0, "PostgreSQL: scan (%r)" % r)
        for fmt in ["text", "json", "sarif", "github"]:
            r = s.run([catadb, "--db", uri, "findings", "--format", fmt], work)
            if fmt == "json":
                same = json.loads(r.out) == json.loads(found[fmt])
            else:
                want = found[fmt].replace(b"caf\xe9", b"caf\xc3\xa9").replace(b"caf%E9", b"caf%C3%A9")
                same = r.out == want
            s.check(r.status == 1 and same, "PostgreSQL: findings --format %s as from SQLite" % fmt)
        r = s.run([catadb, "--db", uri, "scan", "--check", "--require-header", "req"], work)
        got = textfindings(b"".join(l + b"\n" for l in r.out.split(b"\n") if l.startswith(b"req/")))
        s.check(r.status == 1 and got == REQFINDINGS, "PostgreSQL: --require-header as on SQLite (%r)" % r)
        r = s.run([catadb, "--db", uri, "findings"], work)
        s.check(b"error 100" not in r.out, "PostgreSQL: findings leaves them out by default")
    except RuntimeError as e:
        s.check(False, str(e))
    finally:
        srv.stop()


def requireheaderchecks(catadb, work):
    """scan --require-header: a file in which the check finds no header is
    finding 100 at line 1, column 1, in every format, and fails the gate;
    off by default, in the gate and in findings alike."""
    d = os.path.join(work, "req")
    s.writefiles(d, {"sort.c": s.SORT_C, "plain.c": b"/* Sorts lines. */\nint main(void) { return 0; }\n",
                     "empty.h": b"", "bare.c": b"/* HEADER: ZEB101.09; */\n"})
    want = REQFINDINGS
    r = s.run([catadb, "--db", ":memory:", "scan", "--check", "req"], work)
    s.check(r.status == 0 and b"error" not in r.out, "without --require-header a file without a header passes (%r)" % r)
    got = {}
    for fmt in ["text", "json", "sarif", "github"]:
        r = s.run([catadb, "--db", ":memory:", "scan", "--check", "--require-header", "--format", fmt, "req"], work)
        s.check(r.status == 1, "--require-header --format %s: the gate fails (%r)" % (fmt, r))
        got[fmt] = r.out
    text = b"".join(l + b"\n" for l in got["text"].split(b"\n") if l and not l.startswith((b"added ", b"scanned ")))
    s.check(textfindings(text) == want, "--require-header, text: %r" % text)
    s.check([(o["path"], o["line"], o["column"], o["error"], o["message"]) for o in json.loads(got["json"])] == want,
            "--require-header, json: %r" % got["json"])
    gh = [ghparse(l) for l in got["github"].decode().split("\n") if l.startswith("::")]
    s.check([(p[1]["file"], int(p[1]["line"]), int(p[1]["col"]), int(p[1]["title"].split()[-1]), p[2]) for p in gh]
            == want, "--require-header, github: %r" % gh)
    doc = json.loads(got["sarif"])
    run = doc["runs"][0]
    rules = run["tool"]["driver"]["rules"]
    results = [(r["ruleId"], r["ruleIndex"], r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                r["locations"][0]["physicalLocation"]["region"], r["message"]["text"]) for r in run["results"]]
    s.check(results == [("CL100", len(rules) - 1, n[4:], {"startLine": 1, "startColumn": 1}, m) for n, _, _, _, m in want]
            and rules[-1]["id"] == "CL100" and rules[-1]["shortDescription"]["text"] == want[0][4],
            "--require-header, sarif: a rule of its own and its results: %r" % results)
    sarif = os.path.join(work, "noheader.sarif")
    with open(sarif, "wb") as f:
        f.write(got["sarif"])
    errors = validate(sarif, work)
    if errors is not None:
        s.check(errors == [], "the SARIF validator finds no error in the log with finding 100: %r" % errors)
    # A catalog on disk: every scan keeps what it found; findings lists the
    # files without a header when asked.
    db = os.path.join(work, "req.db")
    s.check(s.run([catadb, "--db", db, "scan", "req"], work).status == 0, "scan into a file catalog")
    r = s.run([catadb, "--db", db, "findings"], work)
    s.check(r.status == 0 and r.out == b"", "findings leaves them out by default (%r)" % r)
    r = s.run([catadb, "--db", db, "findings", "--require-header"], work)
    s.check(r.status == 1 and textfindings(r.out) == want, "findings --require-header lists them (%r)" % r)
    r = s.run([catadb, "--db", db, "scan", "--require-header", "req"], work)
    s.check(r.status == 2 and b"--require-header goes with --check" in r.err, "--require-header alone is bad usage (%r)" % r)
    # A catalog that a catadb before this finding scanned holds none for its
    # files without a header: the gate reads such files again.
    con = sqlite3.connect(db)
    con.execute("DELETE FROM findings WHERE error = 100")
    con.commit()
    con.close()
    s.check(s.run([catadb, "--db", db, "findings", "--require-header"], work).out == b"", "the finding is gone")
    r = s.run([catadb, "--db", db, "scan", "--check", "--require-header", "req"], work)
    got = textfindings(b"".join(l + b"\n" for l in r.out.split(b"\n") if l.startswith(b"req/")))
    s.check(r.status == 1 and got == want and b"changed req/sort.c" not in r.out,
            "a file without a header that an earlier scan stored is read again and found (%r)" % r)
    r = s.run([catadb, "--db", db, "scan", "--check", "req"], work)
    s.check(r.status == 0 and b"changed req/plain.c" not in r.out, "the next scan without it reads it no more (%r)" % r)


def main():
    _, catadb = s.tools()
    work = tempfile.mkdtemp(prefix="catadb-findfmt-")
    try:
        maketree(work)
        want = LIBFINDINGS + ODDFINDINGS

        # The gate in memory: the same findings, no file left behind.
        before = sorted(os.listdir(work))
        gates = {}
        for fmt in ["text", "json", "sarif", "github"]:
            r = s.run([catadb, "--db", ":memory:", "scan", "--check", "--format", fmt, "lib", "odd"], work)
            gates[fmt] = r
            s.check(r.status == 1, "scan --check --format %s in memory: status 1 (%r)" % (fmt, r))
        s.check(sorted(os.listdir(work)) == before, "the in-memory gate leaves no file: %r" % os.listdir(work))
        text = gates["text"]
        listing = [l for l in text.out.split(b"\n") if l.startswith((b"added ", b"scanned "))]
        s.check(len(listing) == 6, "text: the scan's listing on standard output: %r" % text.out)
        s.check(textfindings(b"".join(l + b"\n" for l in text.out.split(b"\n")
                                      if not l.startswith((b"added ", b"scanned ")) and l)) == want,
                "text: the findings as path:line:column: error N: message")
        for fmt in ["json", "sarif"]:
            r = gates[fmt]
            s.check(r.err.count(b"\nadded ") + r.err.startswith(b"added ") == 5 and b"scanned 5 files" in r.err,
                    "%s: the scan's listing on standard error" % fmt)
        clean = s.run([catadb, "--db", ":memory:", "scan", "--check", "--format", "sarif", "lib/sort.c"], work)
        s.check(clean.status == 0 and json.loads(clean.out)["runs"][0]["results"] == [],
                "a clean file passes the in-memory gate with an empty SARIF log (%r)" % clean)
        r = s.run([catadb, "--db", ":memory:", "findings"], work)
        s.check(r.status == 2 and b"no catalog here" in r.err, "findings of an empty in-memory database: no catalog")

        # A file catalog: findings gives what the gate gave, in every format.
        db = os.path.join(work, "cat.db")
        s.check(s.run([catadb, "--db", db, "scan", "lib", "odd"], work).status == 0, "scan into a file catalog")
        found = {}
        for fmt in ["text", "json", "sarif", "github"]:
            r = s.run([catadb, "--db", db, "findings", "--format", fmt], work)
            s.check(r.status == 1 and r.err == b"", "findings --format %s: status 1, nothing on stderr" % fmt)
            found[fmt] = r.out
            gate = gates[fmt].out
            if fmt in ("text", "github"):  # the scan's listing stands before the findings
                gate = b"".join(l + b"\n" for l in gate.split(b"\n") if l and not l.startswith((b"added ", b"scanned ")))
            s.check(gate == r.out, "findings --format %s gives what the gate gave" % fmt)
        s.check(s.run([catadb, "--db", db, "findings", "--json"], work).out == found["json"],
                "--json is --format json")
        s.check(s.run([catadb, "--db", db, "findings"], work).out == found["text"], "text is the default")
        # JSON strings are Unicode: a byte that is not UTF-8 stands as its Latin-1 character.
        got = [(o["path"], o["line"], o["column"], o["error"], o["message"]) for o in json.loads(found["json"])]
        s.check(got == [(p.replace("\udce9", "\u00e9"), l, c, n, m) for p, l, c, n, m in want],
                "json: the findings: %r" % got)

        # GitHub: one ::error per finding, properties escaped.
        lines = found["github"].decode("utf-8", "surrogateescape").split("\n")[:-1]
        parsed = [ghparse(l) for l in lines]
        s.check(all(p is not None and p[0] == "error" and sorted(p[1]) == ["col", "file", "line", "title"]
                    for p in parsed), "github: ::error file=,line=,col=,title=::message for each")
        s.check([(p[1]["file"], int(p[1]["line"]), int(p[1]["col"]), int(p[1]["title"].split()[-1]), p[2])
                 for p in parsed] == want and all(p[1]["title"].startswith("catalist error ") for p in parsed),
                "github: the findings")
        s.check("file=odd/a%3Ab%2Cc.c," in lines[-1] and "file=lib/my dir/50%25 #1.c," in lines[1],
                "github: ':' ',' and '%%' of a path escaped: %r" % lines)

        # SARIF: the structure, then Microsoft's validator.
        sarif = os.path.join(work, "findings.sarif")
        with open(sarif, "wb") as f:
            f.write(found["sarif"])
        sarifchecks(json.loads(found["sarif"]), ["lib", "odd"], want, work)
        errors = validate(sarif, work, ("error", "warning"))
        if errors is not None:
            s.check(errors == [], "the SARIF validator finds no error or warning: %r" % errors[:5])
            broken = os.path.join(work, "broken.sarif")
            with open(broken, "wb") as f:
                f.write(found["sarif"].replace(b'"startLine": 3', b'"startLine": 0'))
            s.check(validate(broken, work), "the validator's errors are read (a line 0 is one)")
            empty = os.path.join(work, "clean.sarif")
            with open(empty, "wb") as f:
                f.write(clean.out)
            errors = validate(empty, work, ("error", "warning"))
            s.check(errors == [], "the log of a clean tree validates too: %r" % errors)

        # vim's quickfix list from the text lines of the root without ':'.
        r = s.run([catadb, "--db", ":memory:", "scan", "--check", "lib"], work)
        textfile = os.path.join(work, "findings.txt")
        with open(textfile, "wb") as f:
            f.write(r.out)
        vimchecks(textfile, LIBFINDINGS, work)

        requireheaderchecks(catadb, work)
        pgchecks(catadb, found, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    s.finish()


if __name__ == "__main__":
    main()
