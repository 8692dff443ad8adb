#!/usr/bin/env python3
"""Turns the results of bench/steady.sh into markdown tables.

    python3 bench/steady.py RESULTS_DIR CORES TWO_CORES N...

RESULTS_DIR/<N>-<tag>/ holds hyperfine's JSON export (times.json), the
commands (cmds: key|command), strace -c summaries (strace-<key>), the peak
resident memory in KiB (rss-<key>), whether the output was that of one file at
a time (same) and, at a million files, catadb scan's seconds and KiB (scan,
and rescan for the scan again of the same tree).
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
    "floor8u": "real floor (the same, a descriptor table per thread)",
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
    for key in ("tq", "lq", "t", "l", "t1", "tq2", "lq2", "t2", "l2", "floor8", "floor8u", "floor8s", "floor82"):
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
    return rows, med, res


# The targets: (what, catalist row, floor row, at most).
RATIOS = [("catalist -t '*.C' ÷ threaded floor", "tq", "floor8", 0.6),
          ("catalist -t *.c ÷ threaded floor (names from the shell)", "t", "floor8s", 0.8),
          ("list mode '*.C' ÷ threaded floor", "lq", "floor8", 0.8),
          ("list mode *.c ÷ threaded floor (names from the shell)", "l", "floor8s", 1.0),
          ("catalist -t '*.C' ÷ real floor", "tq", "floor8u", 1.3)]


def targets(d, med, res, files):
    """Each figure with a target beside it."""
    rows = ["| Figure | measured | target | met |", "|---|---:|---:|---|"]
    for what, key, fl, most in RATIOS:
        if key in med and fl in med:
            v = round(med[key] / med[fl], 2)  # judged as printed
            rows.append("| %s | %.2f | ≤ %.1f | %s |" % (what, v, most, "yes" if v <= most else "no"))
    for key in ("tq", "t", "lq", "l"):
        sc = syscalls(os.path.join(d, "strace-" + key))
        if sc is not None:
            v = round(sc / files, 2)
            rows.append("| system calls a file, %s | %.2f | ≤ 3.1 | %s |" % (LABELS[key], v, "yes" if v <= 3.1 else "no"))
    for key in ("tq", "t", "lq", "l"):
        fl = FLOOR.get(key)
        if key in res and fl in res:
            v = round(max(res[key]) / med[key], 2)
            w = round(max(res[fl]) / med[fl] + 0.2, 2)
            rows.append("| slowest ÷ median, %s | %.2f | ≤ %.2f (the floor's + 0.2) | %s |" % (
                LABELS[key], v, w, "yes" if v <= w else "no"))
    return rows


def main():
    resdir, cores, two = sys.argv[1], sys.argv[2], sys.argv[3]
    sizes = [int(x) for x in sys.argv[4:]]
    print("Checking ahead, %s cores; two-core rows on CPUs %s. Median of the runs; "
          "floors and one at a time measured side by side.\n" % (cores, two))
    small = None
    smallscan = {}  # seconds of the scans of 10,000 small files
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
            rows, med, res = table(d, n, files)
            print("\n".join(rows))
            print()
            print("\n".join(targets(d, med, res, files)))
            same = open(os.path.join(d, "same")).read().strip()
            print("\nOutput (console and list file) against one file at a time: %s." % same)
            if tag == "small10000":
                small = med
            elif n >= 1000000 and small is not None:
                for key in ("tq", "lq"):
                    print("Per-file cost of %s ÷ that at 10,000 small files: %.2f." % (
                        LABELS[key], (med[key] / n) / (small[key] / 10000)))
            for what, name in (("scan into a new SQLite catalog", "scan"), ("rescan, nothing changed", "rescan")):
                f = os.path.join(d, name)
                if not os.path.exists(f):
                    continue
                secs, kib = open(f).read().split()[-2:]
                line = "catadb %s: %s s, peak RSS %.1f MiB" % (what, secs, int(kib) / 1024)
                if tag == "small10000":
                    smallscan[name] = float(secs)
                elif smallscan.get(name):
                    line += "; per-file time ÷ that at 10,000 small files: %.2f" % (
                        (float(secs) / files) / (smallscan[name] / 10000))
                print(line + ".")
            print()


if __name__ == "__main__":
    main()
