#!/usr/bin/env python3
"""Speed of catadb lsp (a benchmark, not a test): on a document of 1 MB (a
header, then code),

  latency   the time from sending a change to reading its diagnostics, for
            changes in the header and at the document's end (RUNS each);
  pace      changes sent at 1,000 a second for SECONDS: at each diagnostics
            read, how many changes the text was ahead of them;
  memory    the server's resident size over 10,000 changes.

    python3 bench/lsp.py path/to/catadb [--runs N] [--seconds S]
"""
import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import lspclient as lc  # noqa: E402

HEADER = b"/* HEADER: ZEB101.01;\nTITLE: Bench;\nDATE: 3/5/86;\n*/\n"
FILLER = b"static int table[] = { 1, 2, 3, 4, 5, 6, 7, 8 }; /* \xc3\xa9 */\n"


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def date(v):
    """A change of the date on line 2: bad for odd versions, good for even ones."""
    text = "someday" if v % 2 else "%d/5/86" % (v % 12 + 1)
    return {"range": {"start": {"line": 2, "character": 6}, "end": {"line": 2, "character": 200}},
            "text": text + ";"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("catadb")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=10)
    a = ap.parse_args()
    doc = HEADER + FILLER * ((1 << 20) // len(FILLER))
    lines = doc.count(b"\n")
    c = lc.client(a.catadb)
    c.initialize()
    u = "file:///bench/big.c"
    c.open(u, doc)
    c.diagnostics(u)
    v = 1

    def change(ch):
        nonlocal v
        v += 1
        c.notify("textDocument/didChange", {"textDocument": {"uri": u, "version": v}, "contentChanges": [ch]})
        while c.diagnostics(u)["version"] != v:
            pass

    print("document: %d bytes, %d lines" % (len(doc), lines))
    for what, make in (("a change in the header", lambda: date(v + 1)),
                       ("an insert at the end", lambda: {"range": {"start": {"line": lines, "character": 0},
                                                                    "end": {"line": lines, "character": 0}},
                                                          "text": "int x;\n"})):
        times = []
        for _ in range(a.runs):
            ch = make()
            t = time.perf_counter()
            change(ch)
            times.append((time.perf_counter() - t) * 1000)
        times.sort()
        print("latency, %s: median %.2f ms, 95th %.2f ms, slowest %.2f ms (%d runs)"
              % (what, statistics.median(times), times[int(len(times) * 0.95)], times[-1], len(times)))

    # Paced changes: a sender at 1,000 a second, the reader beside it.
    sent = [v]
    lags = []
    done = threading.Event()

    def reader():
        while not done.is_set() or c.notes or c.buf:
            try:
                d = c.diagnostics(u)
            except lc.protocolerror:
                return
            lags.append(sent[0] - d["version"])
            if done.is_set() and d["version"] == sent[0]:
                return
    t = threading.Thread(target=reader)
    t.start()
    start = time.perf_counter()
    n = int(a.seconds * 1000)
    for i in range(n):
        wait = start + i / 1000 - time.perf_counter()
        if wait > 0:
            time.sleep(wait)  # not a busy wait: the reader thread needs the interpreter too
        sent[0] += 1
        c.notify("textDocument/didChange", {"textDocument": {"uri": u, "version": sent[0]},
                                            "contentChanges": [date(sent[0])]})
    took = time.perf_counter() - start
    done.set()
    t.join()
    v = sent[0]
    lags.sort()
    print("pace: %d changes in %.2f s (%.0f a second); %d diagnostics read; the text ahead of them by"
          " median %d, 99th %d, most %d changes"
          % (n, took, n / took, len(lags), statistics.median(lags), lags[int(len(lags) * 0.99)], lags[-1]))

    sizes = []
    for i in range(10000):
        if i % 2500 == 0:
            sizes.append(rss(c.p.pid))
        change(date(v + 1))
    sizes.append(rss(c.p.pid))
    print("memory over 10,000 changes (KiB resident, every 2,500): " + ", ".join(str(x) for x in sizes))
    print("exit status after shutdown and exit: %d" % c.stop())


if __name__ == "__main__":
    main()
