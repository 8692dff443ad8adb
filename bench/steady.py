#!/usr/bin/env python3
"""Turns the results of bench/steady.sh into markdown tables.

    python3 bench/steady.py RESULTS_DIR CORES TWO_CORES N...

RESULTS_DIR/<N>-<tag>/ holds hyperfine's JSON export (times.json), the
commands (cmds: key|command), strace -c summaries (strace-<key>), the peak
resident memory in KiB (rss-<key>), whether the output was that of one file at
a time (same) and, at a million files, catadb scan's seconds and KiB (scan).
"""
import json
import os
import statistics
import sys

LABELS = {
    "tq": "catalist -t '*.C'",
    "lq": "catalist '*.C' (list file)",
    "t": "catalist -t *.c (shell expands)",
    "l": "catalist *.c (list file, shell expands)",
    "t1": "catalist -t '*.C', one file at a time",
    "tq2": "catalist -t '*.C' on two cores",
    "lq2": "catalist '*.C' on two cores",
    "t2": "catalist -t *.c on two cores",
    "l2": "catalist *.c on two cores",
    "floor8": "threaded floor (8 threads open, read 4 KiB, close)",
    "floor8s": "threaded floor, names from the shell",
    "floor82": "threaded floor on two cores",
}
# Each catalist row against its floor: same expansion, same cores.
FLOOR = {"tq": "floor8", "lq": "floor8", "t1": "floor8", "t": "floor8s", "l": "floor8s",
         "tq2": "floor82", "lq2": "floor82", "t2": "floor82", "l2": "floor82"}
TAGS = {"one": "one directory", "four": "four directories", "small10000": "10,000 small files, one directory"}


def syscalls(path):
    """The total of calls in an strace -c summary."""
    if not os.path.exists(path):
        return None
    for line in open(path):
        f = line.split()
        if len(f) >= 3 and f[-1] == "total":
            return int(f[3])
    return None


def rss(path):
    if not os.path.exists(path):
        return None
    return int(open(path).read().split()[-1]) / 1024


def table(d, n, files):
    res = {r["command"]: r["times"] for r in json.load(open(os.path.join(d, "times.json")))["results"]}
    med = {k: statistics.median(t) for k, t in res.items()}
    rows = []
    rows.append("| Run | median (ms) | per file (µs) | slowest ÷ median | ÷ its floor | ÷ one at a time "
                "| syscalls a file | peak RSS (MiB) |")
    rows.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for key in ("tq", "lq", "t", "l", "t1", "tq2", "lq2", "t2", "l2", "floor8", "floor8s", "floor82"):
        if key not in res:
            continue
        t = res[key]
        m = med[key]
        fl = "%.2f" % (m / med[FLOOR[key]]) if key in FLOOR and FLOOR[key] in med else "–"
        one = "%.2f" % (m / med["t1"]) if key not in ("t1",) and not key.startswith("floor") and "t1" in med else "–"
        sc = syscalls(os.path.join(d, "strace-" + key))
        r = rss(os.path.join(d, "rss-" + key))
        rows.append("| %s | %.1f | %.2f | %.2f | %s | %s | %s | %s |" % (
            LABELS[key], m * 1000, m * 1e6 / files, max(t) / m, fl, one,
            "%.2f" % (sc / files) if sc is not None else "–", "%.1f" % r if r is not None else "–"))
    return rows, med


def main():
    resdir, cores, two = sys.argv[1], sys.argv[2], sys.argv[3]
    sizes = [int(x) for x in sys.argv[4:]]
    print("Checking ahead, %s cores; two-core rows on CPUs %s. Median of the runs; "
          "floors and one at a time measured side by side.\n" % (cores, two))
    small = None
    for n in sizes:
        for tag in ("small10000", "one", "four"):
            d = os.path.join(resdir, "%d-%s" % (n, tag))
            if not os.path.isdir(d):
                continue
            files = 10000 if tag == "small10000" else n
            if n >= 1000000:
                print("#### %s files, %s\n" % ("{:,}".format(files), TAGS[tag].replace("10,000 small files, ", "small, ")))
            else:
                print("#### N = %s files, one directory\n" % "{:,}".format(files))
            rows, med = table(d, n, files)
            print("\n".join(rows))
            same = open(os.path.join(d, "same")).read().strip()
            print("\nOutput (console and list file) against one file at a time: %s." % same)
            if tag == "small10000":
                small = med
            elif n >= 1000000 and small is not None:
                for key in ("tq", "lq"):
                    print("Per-file cost of %s ÷ that at 10,000 small files: %.2f." % (
                        LABELS[key], (med[key] / n) / (small[key] / 10000)))
            scan = os.path.join(d, "scan")
            if os.path.exists(scan):
                secs, kib = open(scan).read().split()[-2:]
                print("catadb scan into a new SQLite catalog: %s s, peak RSS %.1f MiB." % (secs, int(kib) / 1024))
            print()


if __name__ == "__main__":
    main()
