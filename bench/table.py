#!/usr/bin/env python3
"""Turns the results of bench/run.sh into markdown tables.

    python3 bench/table.py RESULTS_DIR N...

RESULTS_DIR/<N>/ holds hyperfine's JSON exports (main.json, num.json, lc.json), the
labels of the runs (labels: key TAB label) and the peak resident memory of
each run in KiB (rss-<key>, one figure a line; the largest counts).
"""
import json
import os
import statistics
import sys

CATALIST = ("t", "tq", "l", "lq", "n", "t1", "tc", "tqc")


def load(resdir, n):
    d = os.path.join(resdir, str(n))
    labels = []
    with open(os.path.join(d, "labels")) as f:
        for line in f:
            key, label = line.rstrip("\n").split("\t", 1)
            labels.append((key, label))
    times = {}
    for name in ("main.json", "num.json", "lc.json"):
        p = os.path.join(d, name)
        if os.path.exists(p):
            with open(p) as f:
                for r in json.load(f)["results"]:
                    times[r["command"]] = r
    rss = {}
    for key, _ in labels:
        p = os.path.join(d, "rss-" + key)
        if os.path.exists(p):
            with open(p) as f:
                vals = [int(x) for x in f.read().split() if x.isdigit()]
            if vals:
                rss[key] = max(vals)
    return labels, times, rss


def med(r):
    return statistics.median(r["times"])


def main():
    resdir = sys.argv[1]
    sizes = [int(x) for x in sys.argv[2:]]
    perfile = {}
    summary = {}
    out = []
    for n in sizes:
        labels, times, rss = load(resdir, n)
        floor = med(times["floor"])
        out.append("### N = %d files\n" % n)
        out.append("| Run | runs | median (ms) | per file (µs) | × floor | peak RSS (MiB) |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for key, label in labels:
            if key not in times:
                continue
            r = times[key]
            m = med(r)
            perfile[(key, n)] = m / n * 1e6
            mem = "%.1f" % (rss[key] / 1024) if key in rss else "–"
            out.append("| %s | %d | %.1f | %.2f | %.2f | %s |" % (
                label.replace("|", "\\|"), len(r["times"]), m * 1000, m / n * 1e6, m / floor, mem))
        out.append("")
        summary[n] = (times, rss, floor)

    cores = 0
    try:
        with open(os.path.join(resdir, str(sizes[0]), "cores")) as f:
            cores = int(f.read().strip() or 0)
    except (OSError, ValueError):
        pass
    out.append("### Targets (%s cores)\n" % (cores or "?"))
    read_target = "1.0" if cores and cores <= 2 else "0.6"
    out.append("| Target | " + " | ".join("N = %d" % n for n in sizes) + " |")
    out.append("|---|" + "---:|" * len(sizes))

    def row(name, fn):
        cells = []
        for n in sizes:
            try:
                cells.append(fn(n))
            except (KeyError, ZeroDivisionError):
                cells.append("–")
        out.append("| %s | %s |" % (name, " | ".join(cells)))

    def ratio(a, b):
        return lambda n: "%.2f" % (med(summary[n][0][a]) / med(summary[n][0][b]))

    row("catalist -t *.c ÷ floor (≤ %s)" % read_target, ratio("t", "floor"))
    row("catalist -t '*.C' ÷ floor (≤ %s)" % read_target, ratio("tq", "floor"))
    row("catalist -t *.c one file at a time ÷ floor", ratio("t1", "floor"))
    row("floor with 8 threads ÷ floor", ratio("floor8", "floor"))
    row("catalist -t *.c ÷ floor, cold cache (≤ 0.5)", ratio("tc", "floorc"))
    row("catalist -t '*.C' ÷ floor, cold cache (≤ 0.5)", ratio("tqc", "floorc"))
    row("catalist *.c ÷ floor (≤ 0.8)", ratio("l", "floor"))
    row("catalist '*.C' ÷ floor (≤ 0.8)", ratio("lq", "floor"))
    row("catalist -n150 ÷ (sed -i + sync) (≤ 1.5)", ratio("n", "sedsync"))
    row("catalist -n150 ÷ safe rewrite floor", ratio("n", "safe"))
    row("licensecheck ÷ catalist -t *.c", ratio("lc", "t"))
    row("peak RSS of catalist, MiB (< 32)",
        lambda n: "%.1f" % (max(summary[n][1][k] for k in CATALIST if k in summary[n][1]) / 1024))
    if len(sizes) > 1:
        lo = min(sizes)
        for key, label in (("t", "catalist -t *.c"), ("tq", "catalist -t '*.C'"),
                           ("l", "catalist *.c"), ("floor", "floor")):
            row("per-file cost of %s ÷ that at N = %d (≤ 1.25)" % (label, lo),
                lambda n, key=key: "%.2f" % (perfile[(key, n)] / perfile[(key, lo)]))
    out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
