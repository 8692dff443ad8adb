#!/bin/bash
# The benchmark of catadb scan: on a library of N generated files (bench/gen.py),
# times with GNU time, each RUNS times, and prints medians, peak resident
# memory and the ratios that scan is held to:
#
#   scan    catadb scan of the library into a new SQLite catalog, against
#           catalist '*.C' followed by catadb load hdrout (the two steps scan
#           does in one), at most 1.5 times, below 64 MiB;
#   rescan  catadb scan of the same library again, nothing changed, against
#           find -type f -printf '%s %T@\n' (a stat of every file), at most 2 times;
#   pgscan  the scan into a new PostgreSQL catalog, against the SQLite scan,
#           at most 1.5 times;
#   pgrescan its rescan, against the SQLite rescan, at most 2 times;
#   par8    8 scans at once into one new PostgreSQL catalog, each of an
#           eighth of the library (hard links in 8 trees), against the same 8
#           one after another (seq8), at most 0.5 times, with every file
#           stored.
#
# The PostgreSQL server is a private one, started here as bench/load.sh
# starts it, and stopped at the end.
#
#   bench/scan.sh [N]          (default 100000)
#
# Environment: BENCH_DIR (default /tmp/catalist-bench), BENCH_BUILD (default
# $BENCH_DIR/build-scan), RUNS (default 3), SEED (default 1), PGPORT_BENCH
# (default 54332). The files stay
# in the page cache between runs (one warm-up run of each first). About 1.2 GB
# of disk for the library and 1.5 GB for the catalogs at N = 100,000.
set -euo pipefail

. "$(dirname "$0")/setup.sh" scan "${1:-}"
port=${PGPORT_BENCH:-54332}
benchlib "$n"
res=$dir/scan$n
rm -rf "$res"
mkdir -p "$res"

# The eight trees of par8 and seq8: the library's files by their number modulo 8.
trees=$dir/trees$n
if [ "$(cat "$trees/.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$trees"
    mkdir -p "$trees"
    (cd "$lib" && ls | awk -v t="$trees" '{ printf "%s/t%d/%s\n", t, NR % 8, $0 }' > "$trees/.names")
    for i in 0 1 2 3 4 5 6 7; do mkdir -p "$trees/t$i"; done
    (cd "$lib" && paste -d ' ' <(ls) "$trees/.names" | while read -r a b; do ln "$a" "$b"; done)
    echo "$stamp" > "$trees/.stamp"
fi

# The private server, stopped when the script exits.
. "$(dirname "$0")/pgserver.sh"
startpg "$dir" "$port" "-c max_connections=40"
uri="postgresql:///catalog?host=$pgdir&port=$port&user=catadb"
fresh="${psql[*]} postgres -c 'DROP DATABASE IF EXISTS catalog' -c 'CREATE DATABASE catalog' >/dev/null"
one="'$catadb' --db '$uri' scan"
cat > "$res/seq8" <<EOF
for i in 0 1 2 3 4 5 6 7; do $one "$trees/t\$i" || exit 1; done
EOF
cat > "$res/par8" <<EOF
for i in 0 1 2 3 4 5 6 7; do $one "$trees/t\$i" & done
for i in 0 1 2 3 4 5 6 7; do wait -n || exit 1; done
EOF

# key | setup, untimed | command (run by sh in the library; its own output thrown away)
cmds=(
    "list||rm -f '$res/hdrout' '$res/load.db' && '$catalist' -o'$res/hdrout' '*.C' && '$catadb' --db '$res/load.db' load '$res/hdrout'"
    "scan||rm -f '$res/scan.db' && '$catadb' --db '$res/scan.db' scan ."
    "find||find . -type f -printf '%s %T@\\n'"
    "rescan||'$catadb' --db '$res/scan.db' scan ."
    "pgscan|$fresh|$one ."
    "pgrescan||$one ."
    "seq8|$fresh|bash '$res/seq8'"
    "par8|$fresh|bash '$res/par8'"
)
: > "$res/cmds"
for c in "${cmds[@]}"; do printf '%s\n' "$c" >> "$res/cmds"; done
echo "cores: $(nproc)"
python3 - "$res" "$n" "$runs" "$lib" <<'PY'
import statistics, subprocess, sys, time
res, n, runs, lib = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
label = {"list": "catalist '*.C' + catadb load hdrout", "scan": "catadb scan (new catalog)",
         "find": "find -type f -printf '%s %T@'", "rescan": "catadb scan again, nothing changed",
         "pgscan": "catadb scan (new PostgreSQL catalog)", "pgrescan": "catadb scan again (PostgreSQL)",
         "seq8": "8 scans of an eighth each, one after another (PostgreSQL)",
         "par8": "the same 8 scans at once (PostgreSQL)"}
m = {}
for line in open(res + "/cmds"):
    key, setup, cmd = line.rstrip("\n").split("|", 2)
    times, rss = [], 0
    for i in range(runs + 1):  # run 0 is the warm-up
        if setup:  # a new database: not part of what is timed
            subprocess.run(["sh", "-c", setup], cwd=lib, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        # GNU time gives the peak resident memory of the largest process of the command.
        t = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", res + "/rss", "sh", "-c", cmd], cwd=lib,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if i > 0:
            times.append(time.perf_counter() - t)
            rss = max(rss, int(open(res + "/rss").read().split()[-1]))
    m[key] = (statistics.median(times), rss / 1024, min(times))
print("#### catadb scan, N = %s files\n" % n)
print("| Run | runs | min (s) | median (s) | peak RSS (MiB) |\n|---|---:|---:|---:|---:|")
for k in ("list", "scan", "find", "rescan", "pgscan", "pgrescan", "seq8", "par8"):
    print("| %s | %d | %.3f | %.3f | %.1f |" % (label[k], runs, m[k][2], m[k][0], m[k][1]))
print("\n| Target | min | median |\n|---|---:|---:|")
for what, a, b in (("scan ÷ (catalist + load) (≤ 1.5)", "scan", "list"), ("rescan ÷ find (≤ 2)", "rescan", "find"),
                   ("PostgreSQL scan ÷ SQLite scan (≤ 1.5)", "pgscan", "scan"),
                   ("PostgreSQL rescan ÷ SQLite rescan (≤ 2)", "pgrescan", "rescan"),
                   ("8 PostgreSQL scans at once ÷ one after another (≤ 0.5)", "par8", "seq8")):
    print("| %s | %.2f | %.2f |" % (what, m[a][2] / m[b][2], m[a][0] / m[b][0]))
print("| peak RSS of any scan, MiB (< 64) | %.1f | |" % max(m[k][1] for k in ("scan", "pgscan", "par8")))
PY
# Nothing lost: the catalog of the last par8 run holds every file.
stored=$("${psql[@]}" -At catalog -c "SELECT count(*) FROM files")
echo
echo "files stored by the last 8 scans at once: $stored of $(ls "$lib" | wc -l)"
