#!/usr/bin/env python3
"""The verdicts and the worst row of the site's browser benchmark table
(bench/sitetable.mjs), on figures made up here: each budget at its bound and
one past it, the larger of the two speeds' bytes and heap, the first key
only where the query was typed; what a run does worse than one before, at
each margin's bound; the best of two runs.

    python3 tests/e2e/sitetable_test.py [catalist]

Exit status 77 (skipped) without node.
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "..", "bench", "sitetable.mjs")
MIB = 1048576

# Runs in node the functions of the table over what stdin holds as JSON: the
# rows, the pairs of rows now and before, the runs to take the best of.
SCRIPT = """
import { verdict, table, matches, against, bestof } from %s;
const input = JSON.parse(await new Promise((r) => { let s = ""; process.stdin.on("data", (d) => s += d).on("end", () => r(s)); }));
const rows = input.rows;
process.stdout.write(JSON.stringify({ verdicts: rows.map((r) => verdict(r)), table: table(rows),
  against: input.against.map(([now, then]) => against(now, then)), best: bestof(input.runs),
  matches: ["66,822 entries match.", "1 entry matches.", "No entry matches.",
            "No entry has the word sor; 66,822 have words beginning with it.",
            "No entry matches hash tab; 554,532 entries match hash tab*.",
            "No entry matches. A catalog number reads ZEB100.12; a disk, ZEB100."].map(matches) }));
"""


def figures(**over):
    f = {"bytes": 1000000, "requests": 9, "first": 100, "all": 120, "firstkey": 50, "heap": 10 * MIB,
         "end": 5 * MIB, "after": 2 * MIB, "status": "5 entries match."}
    f.update(over)
    return f


def row(n, typed=False, fast=None, slow=None):
    return {"n": n, "q": "sort", "typed": typed, "fast": figures(**(fast or {})),
            "slow": figures(**dict({"first": 400}, **(slow or {})))}


# (what, row, verdict expected)
CASES = [
    ("every figure within its budget", row(1, True), "ok"),
    ("2 MB loaded is within", row(2, fast={"bytes": 2000000}), "ok"),
    ("a byte past 2 MB", row(3, fast={"bytes": 2000001}), "over: 2,000 kB loaded"),
    ("the slowed run's bytes count too", row(4, slow={"bytes": 2600000}), "over: 2,600 kB loaded"),
    ("first results at 500 ms are within", row(5, fast={"first": 500}), "ok"),
    ("first results at 501 ms", row(6, fast={"first": 501}), "over: first results 501 ms"),
    ("the first key at 150 ms is within", row(7, True, fast={"firstkey": 150}), "ok"),
    ("the first key at 151 ms", row(8, True, fast={"firstkey": 151}), "over: first key 151 ms"),
    ("no first key from the address", row(9, False, fast={"firstkey": 900}), "ok"),
    ("a heap of 100 MiB is not under it", row(10, fast={"heap": 100 * MIB}), "over: heap 100.0 MiB"),
    ("the slowed run's heap peak counts", row(11, slow={"heap": 150 * MIB}), "over: heap 150.0 MiB"),
    ("slowed, 1,500 ms is within", row(12, slow={"first": 1500}), "ok"),
    ("slowed, 1,501 ms", row(13, slow={"first": 1501}), "over: 4× 1,501 ms"),
    ("every miss named, in the table's order", row(14, True, fast={"bytes": 3000000, "first": 600, "firstkey": 300,
                                                                "heap": 200 * MIB}, slow={"first": 2000}),
     "over: 3,000 kB loaded, first results 600 ms, first key 300 ms, heap 200.0 MiB, 4× 2,000 ms"),
]


# (what, row now, row before, what against says): each kept at its bound
# and worse one past it.
AGAINST = [
    ("the same figures", row(1, True), row(1, True), "kept"),
    ("1% more bytes is kept", row(1, fast={"bytes": 1010000}), row(1), "kept"),
    ("past 1% more bytes", row(1, fast={"bytes": 1010001}), row(1), "worse: loaded 1,010 kB (1,000 kB)"),
    ("a fifth and 10 ms slower is kept", row(1, fast={"first": 130}), row(1), "kept"),
    ("past a fifth and 10 ms", row(1, fast={"first": 131}), row(1), "worse: first results 131 ms (100 ms)"),
    ("the first key of a typed query", row(1, True, fast={"firstkey": 71}), row(1, True), "worse: first key 71 ms (50 ms)"),
    ("no first key from the address", row(1, fast={"firstkey": 900}), row(1), "kept"),
    ("a tenth and 1 MiB more heap is kept", row(1, slow={"heap": 12 * MIB}), row(1), "kept"),
    ("past a tenth and 1 MiB", row(1, slow={"heap": 12 * MIB + 1}), row(1), "worse: heap 12.0 MiB (10.0 MiB)"),
    ("slowed", row(1, slow={"first": 600}), row(1), "worse: 4× 600 ms (400 ms)"),
    ("better everywhere", row(1, True, fast={"bytes": 10, "first": 1, "firstkey": 1, "heap": 1}, slow={"first": 1}),
     row(1, True), "kept"),
]


def main():
    node = shutil.which("node")
    if not node:
        print("no node: skipped")
        sys.exit(77)
    rows = [c[1] for c in CASES]
    # Two runs of two queries, in another order in the second: the best
    # of each figure of the same query.
    runs = [[row(1, fast={"first": 90, "heap": 9 * MIB}), row(1, True, fast={"first": 300})],
            [row(1, True, fast={"first": 200, "bytes": 5}), row(1, fast={"first": 120, "heap": 7 * MIB})]]
    data = {"rows": rows, "against": [[c[1], c[2]] for c in AGAINST], "runs": runs}
    run = subprocess.run([node, "--input-type=module", "-e", SCRIPT % json.dumps("file://" + os.path.abspath(TABLE))],
                         input=json.dumps(data).encode(), capture_output=True, cwd=HERE)
    if run.returncode != 0:
        print("FAIL: node ended with status %d: %s" % (run.returncode, run.stderr.decode()[:2000]))
        sys.exit(1)
    got = json.loads(run.stdout)
    failures = []
    for (what, _, want), verdict in zip(CASES, got["verdicts"]):
        if verdict != want:
            failures.append("%s: verdict %r, expected %r" % (what, verdict, want))
    lines = got["table"].split("\n")
    body = [l for l in lines if l.startswith("| ") and l.split("|")[1].strip().isdigit()]
    if len(body) != len(rows):
        failures.append("the table has %d rows of queries for %d rows" % (len(body), len(rows)))
    for line, (what, _, want) in zip(body, CASES):
        if not line.rstrip().endswith("| " + want + " |"):
            failures.append("%s: the table's row ends otherwise: %s" % (what, line))
    worst = lines[-1].split(" | ")
    # The worst of each column, with its row: the most bytes (row 14's 3 MB),
    # the slowest first results (14), and the first key of typed rows only
    # (row 9's 900 ms came from the address).
    for want in ("3,000 (9) (#14 typed)", "600 (#14 typed)", "300 (#14 typed)", "2,000 (#14 typed)"):
        if want not in worst:
            failures.append("the worst row lacks %r: %s" % (want, lines[-1]))
    if "900" in lines[-1]:
        failures.append("the worst row takes a first key from the address: %s" % lines[-1])
    missed = sum(1 for c in CASES if c[2] != "ok")
    if not lines[-1].endswith("| %d of %d over |" % (missed, len(rows))):
        failures.append("the worst row's verdict: %s" % lines[-1])
    if got["matches"] != ["66,822", "1", "0", "66,822", "554,532", "0"]:
        failures.append("the matches read from statuses: %r" % got["matches"])
    for (what, _, _, want), said in zip(AGAINST, got["against"]):
        if said != want:
            failures.append("against before, %s: %r, expected %r" % (what, said, want))
    best = {(r["n"], r["typed"]): r["fast"] for r in got["best"]}
    if (best[(1, False)]["first"], best[(1, False)]["heap"], best[(1, True)]["first"], best[(1, True)]["bytes"]) != \
            (90, 7 * MIB, 200, 5):
        failures.append("the best of two runs: %r" % best)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
