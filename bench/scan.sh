#!/bin/bash
# The benchmark of catadb scan: on a library of N generated files (bench/gen.py),
# times with GNU time, each RUNS times, and prints medians, peak resident
# memory and the ratios that scan is held to:
#
#   scan    catadb scan of the library into a new SQLite catalog, against
#           catalist '*.C' followed by catadb load hdrout (the two steps scan
#           does in one), at most 1.5 times, below 64 MiB;
#   rescan  catadb scan of the same library again, nothing changed, against
#           find -type f -printf '%s %T@\n' (a stat of every file), at most 2 times.
#
#   bench/scan.sh [N]          (default 100000)
#
# Environment: BENCH_DIR (default /tmp/catalist-bench), BENCH_BUILD (default
# $BENCH_DIR/build-scan), RUNS (default 3), SEED (default 1). The files stay
# in the page cache between runs (one warm-up run of each first). About 1.2 GB
# of disk for the library and 1.5 GB for the catalogs at N = 100,000.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dir=${BENCH_DIR:-/tmp/catalist-bench}
build=${BENCH_BUILD:-$dir/build-scan}
n=${1:-100000}
runs=${RUNS:-3}
seed=${SEED:-1}
export LC_ALL=C

mkdir -p "$dir"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target catalist catadb -j "$(nproc)" >/dev/null
lib=$dir/lib$n
stamp="$seed $(cksum < "$here/gen.py")"
if [ "$(cat "$lib/.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "== generating $n files in $lib" >&2
    rm -rf "$lib"
    python3 "$here/gen.py" --count "$n" --seed "$seed" --out "$lib"
    echo "$stamp" > "$lib/.stamp"
fi
res=$dir/scan$n
rm -rf "$res"
mkdir -p "$res"
catalist=$build/catalist
catadb=$build/catadb

# key | command (run by sh in the library; its own output thrown away)
cmds=(
    "list|rm -f '$res/hdrout' '$res/load.db' && '$catalist' -o'$res/hdrout' '*.C' && '$catadb' --db '$res/load.db' load '$res/hdrout'"
    "scan|rm -f '$res/scan.db' && '$catadb' --db '$res/scan.db' scan ."
    "find|find . -type f -printf '%s %T@\\n'"
    "rescan|'$catadb' --db '$res/scan.db' scan ."
)
: > "$res/cmds"
for c in "${cmds[@]}"; do printf '%s\n' "$c" >> "$res/cmds"; done
echo "cores: $(nproc)"
python3 - "$res" "$n" "$runs" "$lib" <<'PY'
import statistics, subprocess, sys, time
res, n, runs, lib = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
label = {"list": "catalist '*.C' + catadb load hdrout", "scan": "catadb scan (new catalog)",
         "find": "find -type f -printf '%s %T@'", "rescan": "catadb scan again, nothing changed"}
m = {}
for line in open(res + "/cmds"):
    key, cmd = line.rstrip("\n").split("|", 1)
    times, rss = [], 0
    for i in range(runs + 1):  # run 0 is the warm-up
        # GNU time gives the peak resident memory of the largest process of the command.
        t = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", res + "/rss", "sh", "-c", cmd], cwd=lib,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if i > 0:
            times.append(time.perf_counter() - t)
            rss = max(rss, int(open(res + "/rss").read().split()[-1]))
    m[key] = (statistics.median(times), rss / 1024)
print("#### catadb scan, N = %s files\n" % n)
print("| Run | runs | median (s) | peak RSS (MiB) |\n|---|---:|---:|---:|")
for k in ("list", "scan", "find", "rescan"):
    print("| %s | %d | %.3f | %.1f |" % (label[k], runs, m[k][0], m[k][1]))
print("\n| Target | value |\n|---|---:|")
print("| scan ÷ (catalist + load) (≤ 1.5) | %.2f |" % (m["scan"][0] / m["list"][0]))
print("| rescan ÷ find (≤ 2) | %.2f |" % (m["rescan"][0] / m["find"][0]))
print("| peak RSS of scan, MiB (< 64) | %.1f |" % m["scan"][1])
PY
