#!/usr/bin/env python3
"""Times commands round by round: each round runs every command once, in turn,
so that a change in the machine's load falls on all rows alike (a block of
runs per command, as hyperfine times them, lets one row have the quiet
minute and the next the busy one).

    python3 bench/alternate.py --runs N [--warmup W] --export-json FILE -n KEY CMD [-n KEY CMD ...]

Each CMD is run by sh -c in the current directory, its output thrown away.
The cost of starting the shell is measured the same way (sh -c :, in every
round) and its median taken off each time, as hyperfine does. The JSON
written is hyperfine's shape as far as bench/steady.py reads it: results,
each with command (the KEY) and times (seconds).
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def once(cmd):
    t0 = time.perf_counter()
    subprocess.run(["sh", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, required=True)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--export-json", required=True)
    ap.add_argument("-n", nargs=2, action="append", metavar=("KEY", "CMD"), required=True)
    a = ap.parse_args()
    rows = [(k, c) for k, c in a.n]
    for _ in range(a.warmup):
        for _, c in rows:
            once(c)
    times = {k: [] for k, _ in rows}
    shell = []
    for r in range(a.runs):
        shell.append(once(":"))
        for k, c in rows:
            times[k].append(once(c))
        print("round %d of %d" % (r + 1, a.runs), file=sys.stderr)
    base = statistics.median(shell)
    out = {"results": [{"command": k, "times": [max(t - base, 1e-6) for t in times[k]]} for k, _ in rows],
           "shell": base}
    with open(a.export_json, "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
