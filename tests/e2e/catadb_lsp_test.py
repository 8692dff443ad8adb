#!/usr/bin/env python3
"""catadb lsp driven over pipes by a client of its own (lspclient.py): the
diagnostics of every golden fixture equal to catadb findings on the saved
file, in each position encoding; lines with multi-byte characters and bytes
that are not UTF-8; incremental and full changes and a burst of them; the
catalog's completion, hover and definition, and the same without a catalog;
the quick fix for a file without a header; the protocol's corners (malformed
messages, lying Content-Lengths, unknown methods, documents never opened, a
50 MB document, shutdown and exit), with nothing on standard output but
protocol messages.

Usage: catadb_lsp_test.py path/to/catalist (catadb beside it)
"""
import json
import os
import re
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402
import lspclient as lc  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(os.path.dirname(HERE), "golden", "cases")

PARSE, REQUEST, METHOD, PARAMS, UNINIT = -32700, -32600, -32601, -32602, -32002


def uri(path):
    return "file://" + urllib.parse.quote(os.fsencode(os.path.abspath(path)))


def units(b, enc):
    """The code units of bytes b: a byte that is not UTF-8 is its Latin-1 character."""
    n = 0
    for c in b.decode("utf-8", "surrogateescape"):
        if 0xDC80 <= ord(c) <= 0xDCFF:
            c = chr(ord(c) - 0xDC00)
        n += {"utf-8": len(c.encode()), "utf-16": len(c.encode("utf-16-le")) // 2, "utf-32": 1}[enc]
    return n


def lsppos(data, line, column, enc):
    """The protocol's position of a finding's line and column (both from 1,
    LF lines, byte columns) in data: lines end at CR LF, LF and a lone CR."""
    off = 0
    for _ in range(line - 1):
        off = data.index(b"\n", off) + 1
    off = min(off + column - 1, len(data))
    start = max(data.rfind(b"\n", 0, off), data.rfind(b"\r", 0, off)) + 1
    return {"line": len(re.findall(rb"\r\n|\r|\n", data[:start])), "character": units(data[start:off], enc)}


def findings(catadb, root, work):
    """catadb findings of a scan of root (every file): path -> [(line, column, error, message)]."""
    r = s.run([catadb, "--db", ":memory:", "scan", "--include", "*", "--check", "--format", "json", root], work)
    s.check(r.status in (0, 1), "scan of %s: %r" % (root, r))
    out = {}
    for f in json.loads(r.out):
        out.setdefault(f["path"], []).append((f["line"], f["column"], f["error"], f["message"]))
    return out


def got(diag):
    return [(d["range"]["start"], d["code"], d["message"]) for d in diag["diagnostics"]]


def want(data, found, enc):
    return [(lsppos(data, li, co, enc), e, m) for li, co, e, m in found]


def goldenfixtures(catadb, work):
    files = []  # (path below work, bytes)
    expect = {}
    for case in sorted(os.listdir(CASES)):
        if not os.path.isdir(os.path.join(CASES, case, "in")):
            continue
        rel = os.path.join("golden", case)
        ind = os.path.join(work, rel)
        shutil.copytree(os.path.join(CASES, case, "in"), ind, symlinks=True)
        for p, f in findings(catadb, rel, work).items():
            expect[p] = f
        for d, _, names in os.walk(ind):
            for n in sorted(names):
                p = os.path.join(d, n)
                if n.startswith(".") or not os.path.isfile(p):
                    continue
                with open(p, "rb") as fh:
                    files.append((os.path.relpath(p, work), fh.read()))
    s.check(len(files) > 200 and len(expect) > 50, "golden fixtures read: %d files, %d with findings"
            % (len(files), len(expect)))
    for enc in ("utf-16", "utf-8", "utf-32"):
        c = lc.client(catadb, cwd=work)
        r = c.initialize(None if enc == "utf-16" else [enc, "utf-16"])
        s.check(r["result"]["capabilities"]["positionEncoding"] == enc, "%s negotiated" % enc)
        bad = []
        for rel, data in files:
            u = uri(os.path.join(work, rel))
            c.open(u, data)
            d = c.diagnostics(u)
            w = want(data, expect.get(rel, []), enc)
            if got(d) != w or d["version"] != 1 or any(x["severity"] != 1 or x["source"] != "catadb"
                                                        for x in d["diagnostics"]):
                bad.append((rel, got(d), w))
            c.notify("textDocument/didClose", {"textDocument": {"uri": u}})
            if c.diagnostics(u)["diagnostics"] != []:
                bad.append((rel, "not cleared on close"))
        s.check(not bad, "%s: the diagnostics of %d golden fixtures equal catadb findings%s"
                % (enc, len(files), "" if not bad else ": %r" % bad[:3]))
        s.check(c.stop() == 0, "%s: shutdown, exit: status 0" % enc)


# A line with a two-byte and a four-byte character before a finding, and one
# with a byte that is not UTF-8.
WIDE = "/* HEADER: ZEB101.01;\nTITLE: \u00dc\U0001F600x; DATE: 3/5/86;\n*/\n".encode()
NOTUTF8 = b"/* HEADER: ZEB101.01;\nTITLE: \xe9\xe9x; DATE: someday;\n*/\n"


def encodings(catadb, work):
    for enc in ("utf-16", "utf-8", "utf-32"):
        c = lc.client(catadb, cwd=work)
        c.initialize([enc])
        # The date on line 1 replaced through the client's positions: a
        # range counted in other units lands elsewhere and gives other findings.
        u = uri(os.path.join(work, "wide.c"))
        c.open(u, WIDE)
        s.check(c.diagnostics(u)["diagnostics"] == [], "%s: a clean header with wide characters" % enc)
        line = WIDE.split(b"\n")[1]
        a = line.index(b"3/5/86")
        rng = {"start": {"line": 1, "character": units(line[:a], enc)},
               "end": {"line": 1, "character": units(line[:a + 6], enc)}}
        c.notify("textDocument/didChange", {"textDocument": {"uri": u, "version": 2},
                                            "contentChanges": [{"range": rng, "text": "someday"}]})
        d = c.diagnostics(u)
        col = a + len("someday") + 1  # the byte column after the word
        wantchar = {"utf-8": col - 1, "utf-16": col - 1 - 1 - 2, "utf-32": col - 1 - 1 - 3}[enc]
        s.check(d["version"] == 2 and got(d) == [({"line": 1, "character": wantchar}, 12, "date needed in date field")],
                "%s: an incremental change after wide characters, and its finding at character %d: %r"
                % (enc, wantchar, got(d)))
        rng["end"]["character"] = rng["start"]["character"] + len("someday")
        c.notify("textDocument/didChange", {"textDocument": {"uri": u, "version": 3},
                                            "contentChanges": [{"range": rng, "text": "3/5/86"}]})
        d = c.diagnostics(u)
        s.check(d["version"] == 3 and d["diagnostics"] == [], "%s: mended, the diagnostics are cleared" % enc)
        # A byte that is not UTF-8 is one character.
        u = uri(os.path.join(work, "latin.c"))
        c.open(u, NOTUTF8)
        d = c.diagnostics(u)
        col = NOTUTF8.split(b"\n")[1].index(b"someday") + len("someday") + 1
        wantchar = {"utf-8": col - 1 + 2, "utf-16": col - 1, "utf-32": col - 1}[enc]
        s.check(got(d) == [({"line": 1, "character": wantchar}, 12, "date needed in date field")],
                "%s: bytes that are not UTF-8 count as one character each: %r" % (enc, got(d)))
        s.check(c.stop() == 0, "%s: status 0" % enc)


def burst(catadb, work):
    c = lc.client(catadb, cwd=work)
    c.initialize()
    u = uri(os.path.join(work, "burst.c"))
    c.open(u, b"/* HEADER: ZEB101.01;\nDATE: 3/5/86;\n*/\n")
    c.diagnostics(u)
    # 300 changes sent without waiting, full and incremental in turn; the
    # last leaves a bad date in line 1.
    msgs = []
    for v in range(2, 302):
        if v % 2 == 0:
            ch = {"text": "/* HEADER: ZEB101.01;\nDATE: %d/5/86;\n*/\n" % (v % 12 + 1)}
        else:
            ch = {"range": {"start": {"line": 1, "character": 6}, "end": {"line": 1, "character": 7}}, "text": "1"}
        msgs.append({"jsonrpc": "2.0", "method": "textDocument/didChange",
                     "params": {"textDocument": {"uri": u, "version": v}, "contentChanges": [ch]}})
    msgs.append({"jsonrpc": "2.0", "method": "textDocument/didChange",
                 "params": {"textDocument": {"uri": u, "version": 302}, "contentChanges": [
                     {"range": {"start": {"line": 1, "character": 6}, "end": {"line": 1, "character": 14}},
                      "text": "13/5/86;"}]}})
    c.raw(b"".join(c.frame(json.dumps(m).encode()) for m in msgs))
    versions = []
    while True:
        d = c.diagnostics(u)
        versions.append(d["version"])
        if d["version"] == 302:
            break
    s.check(versions == sorted(versions) and len(versions) < 300,
            "a burst of 301 changes: diagnostics in order of versions, fewer than the changes (%d)" % len(versions))
    s.check(got(d) == [({"line": 1, "character": 13}, 12, "date needed in date field")],
            "the last diagnostics are those of the last text: %r" % got(d))
    r = c.call("textDocument/hover", {"textDocument": {"uri": u}, "position": {"line": 0, "character": 1}})
    s.check(r["result"] is None and not [m for m in c.notes if m.get("method") == "textDocument/publishDiagnostics"],
            "nothing of an older text follows the last")
    s.check(c.stop() == 0, "burst: status 0")


SEEALSO = b"/* HEADER: ZEB101.09;\nTITLE: New;\nSEE-ALSO: ZEB101.07, ZEB102.01, ZEB999.01, ZEB10"
TWO = b"/* HEADER: ZEB103.01;\nTITLE: First;\n*/\n/* HEADER: ZEB103.02;\nTITLE: Second;\n*/\n"


def catalog(catadb, work, target, kind):
    for name, data in (("lib/sort.c", s.SORT_C), ("lib/qsort.c", s.QSORT_C), ("lib/cal.c", s.CAL_C),
                       ("lib/two.c", TWO)):
        os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    r = s.run([catadb, "--db", target, "scan", "lib"], work)
    s.check(r.status == 0, "%s: catalog scanned: %r" % (kind, r))
    err = open(os.path.join(work, "lsp-stderr"), "wb")
    c = lc.client(catadb, ["--db", target], cwd=work, stderr=err)
    c.initialize()
    u = uri(os.path.join(work, "new.c"))
    c.open(u, SEEALSO)
    c.diagnostics(u)
    last = SEEALSO.split(b"\n")[2]
    end = {"line": 2, "character": len(last)}
    r = c.call("textDocument/completion", {"textDocument": {"uri": u}, "position": end})["result"]
    s.check([(i["label"], i["detail"]) for i in r["items"]] ==
            [("ZEB101.03", "Sort utilities"), ("ZEB101.07", "Line sorter"), ("ZEB102.01", "Calendar"),
             ("ZEB103.01", "First"), ("ZEB103.02", "Second")],
            "SEE-ALSO: the catalog numbers that begin with ZEB10, with their titles: %r" % r)
    s.check(all(i["textEdit"]["range"] == {"start": {"line": 2, "character": len(last) - 5}, "end": end}
                for i in r["items"]), "the completion replaces what was typed of the number")

    def hover(line, character):
        r = c.call("textDocument/hover", {"textDocument": {"uri": u},
                                          "position": {"line": line, "character": character}})
        return r["result"]["contents"]["value"] if r["result"] else None
    at = last.index(b"ZEB101.07") + 3
    h = hover(2, at)
    s.check(h == "ZEB101.07: Line sorter\nversion: 1.20\ndate: 03/05/1986\ndisk: 101\npath: lib/sort.c",
            "hover on a SEE-ALSO number: title, version, date, disk, path: %r" % h)
    s.check(hover(0, 14) == "ZEB101.09: not in the catalog", "hover on the header's own number, not in the catalog")
    s.check(hover(2, last.index(b"ZEB999.01") + 1) == "ZEB999.01: not in the catalog", "hover on a missing SEE-ALSO")
    s.check(hover(1, 2) is None, "hover on a word that is no catalog number: null")
    r = c.call("textDocument/definition", {"textDocument": {"uri": u}, "position": {"line": 2, "character": at}})
    s.check(r["result"] == [{"uri": uri(os.path.join(work, "lib/sort.c")),
                             "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 0}}}],
            "definition of a SEE-ALSO number: the scanned file at its header: %r" % r)
    c.notify("textDocument/didChange", {"textDocument": {"uri": u, "version": 2}, "contentChanges": [
        {"text": "/* HEADER: ZEB101.09;\nSEE-ALSO: ZEB103.02;\n*/\n"}]})
    r = c.call("textDocument/definition", {"textDocument": {"uri": u}, "position": {"line": 1, "character": 12}})
    s.check(r["result"] == [{"uri": uri(os.path.join(work, "lib/two.c")),
                             "range": {"start": {"line": 3, "character": 0}, "end": {"line": 3, "character": 0}}}],
            "definition of the second block's number: its line: %r" % r)
    s.check(c.stop() == 0, "%s catalog: status 0" % kind)
    err.close()
    s.check(open(os.path.join(work, "lsp-stderr"), "rb").read() == b"", "with a catalog nothing on standard error")

def nocatalog(catadb, work):
    u = uri(os.path.join(work, "new.c"))
    last = SEEALSO.split(b"\n")[2]
    end = {"line": 2, "character": len(last)}
    at = last.index(b"ZEB101.07") + 3

    def hover(line, character):
        r = c.call("textDocument/hover", {"textDocument": {"uri": u},
                                          "position": {"line": line, "character": character}})
        return r["result"]["contents"]["value"] if r["result"] else None

    # Without a catalog (none at the default name, or one that cannot be
    # opened): the checks and keyword completion work, hover says so.
    for args in ([], ["--db", "missing.db"]):
        c = lc.client(catadb, args, cwd=os.path.join(work, "lib"))
        c.initialize()
        c.open(u, SEEALSO)
        s.check([x["code"] for x in c.diagnostics(u)["diagnostics"]] == [30, 19], "%r: without a catalog, diagnostics" % args)
        s.check(hover(2, at) == "ZEB101.07: catalog not available", "%r: hover: catalog not available" % args)
        r = c.call("textDocument/completion", {"textDocument": {"uri": u}, "position": end})["result"]
        s.check(r["items"] == [], "%r: no numbers to complete" % args)
        c.open(u, b"/* HEADER: ZEB101.09;\nTITLE: x;\nDE")
        r = c.call("textDocument/completion", {"textDocument": {"uri": u},
                                               "position": {"line": 2, "character": 2}})["result"]
        s.check([(i["label"], i["textEdit"]["newText"]) for i in r["items"]] ==
                [("DESCRIPTION:", "DESCRIPTION: ")], "%r: keyword completion with the colon: %r" % (args, r))
        r = c.call("textDocument/completion", {"textDocument": {"uri": u},
                                               "position": {"line": 1, "character": 8}})["result"]
        s.check(r["items"] == [], "%r: no keyword inside a value" % args)
        r = c.call("textDocument/definition", {"textDocument": {"uri": u}, "position": {"line": 0, "character": 13}})
        s.check(r["result"] is None, "%r: no definition without a catalog" % args)
        s.check(c.stop() == 0, "%r: status 0" % args)
        s.check(not os.path.exists(os.path.join(work, "lib", "catalog.db")), "no catalog made by lsp")


PLAIN = b"#include <stdio.h>\r\nint main(void) { return 0; }\r\n"


def quickfix(catadb, work):
    c = lc.client(catadb, cwd=work)
    c.initialize()
    u = uri(os.path.join(work, "plain.c"))
    c.open(u, PLAIN)
    s.check(c.diagnostics(u)["diagnostics"] == [], "a file without a header has no diagnostics")
    r = c.call("textDocument/codeAction", {"textDocument": {"uri": u}, "range": {
        "start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 0}}, "context": {"diagnostics": []}})
    acts = r["result"]
    s.check(len(acts) == 1 and acts[0]["kind"] == "quickfix", "one quick fix: %r" % acts)
    edits = acts[0]["edit"]["changes"][u]
    s.check(len(edits) == 1 and edits[0]["range"] == {"start": {"line": 0, "character": 0},
                                                      "end": {"line": 0, "character": 0}},
            "it inserts at the top and replaces nothing")
    sk = edits[0]["newText"]
    s.check(sk.startswith("/* HEADER: ZEB100.00;\r\n") and sk.endswith("*/\r\n") and "\n" not in sk.replace("\r\n", ""),
            "the skeleton: a placeholder number, the file's CR LF lines")
    kws = ["TITLE", "VERSION", "DATE", "DESCRIPTION", "KEYWORDS", "SYSTEM", "FILENAME", "WARNINGS", "CRC",
           "SEE-ALSO", "AUTHORS", "COMPILERS", "REFERENCES"]
    s.check(all(("\r\n%s: " % k) in sk for k in kws) and "FILENAME: plain.c;" in sk,
            "every attribute keyword, the file's name: %r" % sk)
    c.notify("textDocument/didChange", {"textDocument": {"uri": u, "version": 2},
                                        "contentChanges": [{"range": edits[0]["range"], "text": sk}]})
    c.diagnostics(u)
    c.notify("textDocument/didSave", {"textDocument": {"uri": u}, "text": sk + lc.text(PLAIN)})
    c.diagnostics(u)
    r = c.call("textDocument/codeAction", {"textDocument": {"uri": u}, "range": edits[0]["range"],
                                           "context": {"diagnostics": []}})
    s.check(r["result"] == [], "with the header in place, no quick fix")
    s.check(c.stop() == 0, "quick fix: status 0")
    # With --require-header the file without a header is a finding itself.
    c = lc.client(catadb, opts=["--require-header"], cwd=work)
    c.initialize()
    c.open(u, PLAIN)
    d = got(c.diagnostics(u))
    s.check(d == [({"line": 0, "character": 0}, 100, "file does not begin with a header")],
            "--require-header: one diagnostic, error 100 at 1:1 (%r)" % d)
    c.open(uri(os.path.join(work, "headed.c")), b"/* HEADER: ZEB101.07;\nTITLE: ok;\n*/\n")
    s.check(c.diagnostics(uri(os.path.join(work, "headed.c")))["diagnostics"] == [],
            "--require-header: a file with a header has none")
    s.check(c.stop() == 0, "--require-header: status 0")


def corners(catadb, work):
    err = open(os.path.join(work, "corners-stderr"), "wb")
    c = lc.client(catadb, cwd=work, stderr=err)
    r = c.call("textDocument/hover", {"textDocument": {"uri": "file:///x.c"}, "position": {"line": 0, "character": 0}})
    s.check(r["error"]["code"] == UNINIT, "a request before initialize: ServerNotInitialized")
    c.open("file:///early.c", b"/* HEADER: x; */")  # dropped before initialize
    c.initialize()
    u = uri(os.path.join(work, "ok.c"))
    c.open(u, b"/* HEADER: ZEB101.01;\n*/\n")
    c.diagnostics(u)

    def alive(what):
        r = c.call("textDocument/hover", {"textDocument": {"uri": u}, "position": {"line": 0, "character": 13}})
        s.check("result" in r and r["result"]["contents"]["value"].startswith("ZEB101.01: "),
                "after %s the server serves on" % what)

    def expecterror(what, code):
        m = c.read()
        s.check(m.get("id", "none") is None and m.get("error", {}).get("code") == code,
                "%s: error %d, id null: %r" % (what, code, m))
        alive(what)

    body = json.dumps({"jsonrpc": "2.0", "id": 99, "method": "shutdown"}).encode()
    nxt = c.frame(json.dumps({"jsonrpc": "2.0", "method": "initialized", "params": {}}).encode())
    rows = [
        ("a message that is not JSON", c.frame(b"{not json"), PARSE),
        ("a Content-Length too short", b"Content-Length: %d\r\n\r\n" % (len(body) - 10) + body, PARSE),
        ("a Content-Length too long", b"Content-Length: %d\r\n\r\n" % (len(body) + 20) + body + nxt, PARSE),
        ("a line that is no header", b"hello there\r\n" + nxt, PARSE),
        ("a header without Content-Length", b"Content-Type: x\r\n\r\n", PARSE),
        ("a Content-Length that is no number", b"Content-Length: many\r\n\r\n", PARSE),
        ("a Content-Length past any message", b"Content-Length: 99999999999999999999\r\n\r\n", PARSE),
        ("arrays nested 100,000 deep", c.frame(b"[" * 100000 + b"]" * 100000), PARSE),
        ("a batch", c.frame(b'[{"jsonrpc":"2.0","id":5,"method":"shutdown"}]'), REQUEST),
        ("an id that is an object", c.frame(b'{"jsonrpc":"2.0","id":{},"method":"shutdown"}'), REQUEST),
        ("a request without a method", c.frame(b'{"jsonrpc":"2.0","id":null}'), REQUEST),
    ]
    for what, raw, code in rows:
        c.raw(raw)
        expecterror(what, code)
    r = c.call("catadb/nosuch", {})
    s.check(r["error"]["code"] == METHOD, "an unknown method: MethodNotFound")
    c.raw(c.frame(b'{"jsonrpc":"2.0","id":"s1","method":"textDocument/hover","params":"x"}'))
    r = c.answer("s1")
    s.check(r["error"]["code"] == PARAMS, "params that are a string: InvalidParams, a string id sent back")
    c.notify("catadb/nosuch", {})
    c.notify("$/cancelRequest", {"id": 1})
    c.send({"jsonrpc": "2.0", "id": 7, "result": None})  # a response to no request of the server's
    alive("unknown notifications and a stray response")
    for what, doc in (("a document never opened", "file:///never.c"), ("one opened before initialize", "file:///early.c")):
        r = c.call("textDocument/hover", {"textDocument": {"uri": doc}, "position": {"line": 0, "character": 0}})
        s.check(r["error"]["code"] == PARAMS, "hover on %s: InvalidParams" % what)
        r = c.call("textDocument/completion", {"textDocument": {"uri": doc}, "position": {"line": 0, "character": 0}})
        s.check(r["error"]["code"] == PARAMS, "completion on %s: InvalidParams" % what)
    c.notify("textDocument/didChange", {"textDocument": {"uri": "file:///never.c", "version": 2},
                                        "contentChanges": [{"text": "x"}]})
    alive("a change of a document never opened")
    r = c.call("textDocument/hover", {"textDocument": {"uri": u}})
    s.check(r["error"]["code"] == PARAMS, "hover without a position: InvalidParams")

    # 50 MB: a header with a bad date, then code.
    big = b"/* HEADER: ZEB101.01;\nDATE: someday;\n*/\n" + (b"int x; /* \xc3\xa9 */\n" * (50 * 2 ** 20 // 18))
    bu = uri(os.path.join(work, "big.c"))
    c.open(bu, big)
    d = c.diagnostics(bu)
    s.check(got(d) == [({"line": 1, "character": 13}, 12, "date needed in date field")], "a 50 MB document checked")
    lines = big.count(b"\n")
    c.notify("textDocument/didChange", {"textDocument": {"uri": bu, "version": 2}, "contentChanges": [
        {"range": {"start": {"line": lines, "character": 0}, "end": {"line": lines, "character": 0}}, "text": "int y;\n"},
        {"range": {"start": {"line": 1, "character": 6}, "end": {"line": 1, "character": 13}}, "text": "3/5/86"}]})
    d = c.diagnostics(bu)
    s.check(d["version"] == 2 and d["diagnostics"] == [], "changes at the end and the top of it, mended")
    c.notify("textDocument/didClose", {"textDocument": {"uri": bu}})
    c.diagnostics(bu)

    r = c.call("shutdown")
    s.check(r["result"] is None, "shutdown: null")
    r = c.call("textDocument/hover", {"textDocument": {"uri": u}, "position": {"line": 0, "character": 0}})
    s.check(r["error"]["code"] == REQUEST, "a request after shutdown: InvalidRequest")
    c.notify("exit")
    s.check(c.wait() == 0, "shutdown then exit: status 0, nothing else on standard output")
    err.close()
    e = open(os.path.join(work, "corners-stderr"), "rb").read()
    s.check(b"catadb lsp: file:///never.c: not open" in e, "what the server has to say goes to standard error")

    c = lc.client(catadb, cwd=work)
    c.initialize()
    c.notify("exit")
    s.check(c.wait() == 1, "exit without shutdown: status 1")
    c = lc.client(catadb, cwd=work)
    c.initialize()
    s.check(c.wait() == 1, "closed input ends the server: status 1")
    c = lc.client(catadb, cwd=work)
    c.initialize()
    c.call("shutdown")
    s.check(c.wait() == 0, "closed input after shutdown: status 0")
    c = lc.client(catadb, cwd=work)
    c.raw(b"Content-Length: 30\r\n\r\n{\"jsonrpc\"")
    s.check(c.wait() == 1, "input closed inside a message ends the server")


def main():
    _, catadb = s.tools()
    r = s.run([catadb, "lsp", "--help"], ".")
    s.check(r.status == 0 and r.out.startswith(b"Usage: catadb [--db TARGET] lsp [--require-header]\n"), "lsp --help")
    r = s.run([catadb, "lsp", "x"], ".")
    s.check(r.status == 2 and b"lsp takes no operand" in r.err, "lsp takes no operand")
    with tempfile.TemporaryDirectory(prefix="catadb-lsp-") as work:
        corners(catadb, work)
        encodings(catadb, work)
        burst(catadb, work)
        quickfix(catadb, work)
        catalog(catadb, work, "cat.db", "SQLite")
        nocatalog(catadb, work)
        bindir = s.serverbin()
        if bindir is None:
            if os.environ.get("CI"):
                s.check(False, "PostgreSQL server programs missing under CI")
            else:
                print("SKIP the PostgreSQL catalog: no server programs")
        else:
            srv = s.server(bindir)
            try:
                catalog(catadb, work, srv.start(), "PostgreSQL")
            finally:
                srv.stop()
        goldenfixtures(catadb, work)
    s.finish()


if __name__ == "__main__":
    main()
