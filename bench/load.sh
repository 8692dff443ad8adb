#!/bin/bash
# The benchmark of catadb load: the list file that catalist writes for a
# library of N generated files (bench/gen.py), loaded into a new catalog,
# against a plain bulk copy of the same rows (the records as `catadb export
# --csv` gives them) into one plain table with no index:
#
#   sqlite  catadb load into a new SQLite file, against sqlite3 .import
#   pg      catadb load into a new PostgreSQL database, against psql \copy
#   pgold   catadb load of the same list file into that catalog, which holds
#           it already (every entry replaced), against psql \copy
#
# each RUNS times after a warm-up, the ratios of the fastest runs and of the
# medians, and the peak resident memory of catadb. The PostgreSQL server is a private one, started here the way the
# end-to-end tests start theirs (initdb into a temporary directory, a socket
# there, fsync off), and stopped at the end; its statement times come from
# pg_stat_statements of the last load.
#
#   bench/load.sh [N]          (default 100000)
#
# Environment: BENCH_DIR (default /tmp/catalist-bench), BENCH_BUILD (default
# $BENCH_DIR/build-load), RUNS (default 3), SEED (default 1), PGPORT_BENCH
# (default 54331).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dir=${BENCH_DIR:-/tmp/catalist-bench}
build=${BENCH_BUILD:-$dir/build-load}
n=${1:-100000}
runs=${RUNS:-3}
seed=${SEED:-1}
port=${PGPORT_BENCH:-54331}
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
res=$dir/load$n
rm -rf "$res"
mkdir -p "$res"
chmod 755 "$dir" "$res"
catalist=$build/catalist
catadb=$build/catadb
(cd "$lib" && "$catalist" -o"$res/hdrout" '*.C' >/dev/null 2>&1) || true
"$catadb" --db "$res/rows.db" load "$res/hdrout" >/dev/null 2>&1
"$catadb" --db "$res/rows.db" export --csv > "$res/rows.csv"
rm -f "$res/rows.db"
chmod 644 "$res/hdrout" "$res/rows.csv"

# The private server, stopped when the script exits.
. "$(dirname "$0")/pgserver.sh"
startpg "$dir" "$port" "-c shared_preload_libraries=pg_stat_statements"
"${psql[@]}" postgres -c "CREATE EXTENSION pg_stat_statements" >/dev/null
uri="postgresql:///catalog?host=$pgdir&port=$port&user=catadb"
cols="catno text, disk integer, file integer, header integer, seq integer, code integer, field text, text text"

fresh="${psql[*]} postgres -c 'DROP DATABASE IF EXISTS catalog' -c 'CREATE DATABASE catalog'"
# key | setup, untimed | command (run by sh in $res; its own output thrown away)
cmds=(
    "sqlite||rm -f load.db && '$catadb' --db load.db load hdrout"
    "import||rm -f import.db && sqlite3 import.db 'CREATE TABLE rows ($cols)' '.import --csv --skip 1 rows.csv rows'"
    "pg|$fresh|'$catadb' --db '$uri' load hdrout"
    "pgold||'$catadb' --db '$uri' load hdrout"
    "copy|$fresh|${psql[*]} catalog -c 'CREATE TABLE rows ($cols)' -c \"\\\\copy rows FROM 'rows.csv' WITH (FORMAT csv, HEADER)\""
)
: > "$res/cmds"
for c in "${cmds[@]}"; do printf '%s\n' "$c" >> "$res/cmds"; done
records=$(($(wc -l < "$res/rows.csv") - 1))
echo "cores: $(nproc)"
python3 - "$res" "$n" "$runs" "$records" <<'PY'
import statistics, subprocess, sys, time
res, n, runs, records = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
label = {"sqlite": "catadb load (SQLite, new file)", "import": "sqlite3 .import (one plain table)",
         "pg": "catadb load (PostgreSQL, new database)",
         "pgold": "catadb load (PostgreSQL, into that catalog again)", "copy": "psql \\copy (one plain table)"}
m = {}
for line in open(res + "/cmds"):
    key, setup, cmd = line.rstrip("\n").split("|", 2)
    times, rss = [], 0
    for i in range(runs + 1):  # run 0 is the warm-up
        if setup:  # a new database: not part of what is timed
            subprocess.run(["sh", "-c", setup], cwd=res, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        t0 = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", res + "/rss", "sh", "-c", cmd], cwd=res,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if i > 0:
            times.append(time.perf_counter() - t0)
            rss = max(rss, int(open(res + "/rss").read().split()[-1]))
    m[key] = (statistics.median(times), rss / 1024, min(times))
print("#### catadb load, N = %s files, %s records\n" % (n, records))
print("| Run | runs | min (s) | median (s) | peak RSS (MiB) |\n|---|---:|---:|---:|---:|")
for k in ("sqlite", "import", "pg", "pgold", "copy"):
    print("| %s | %d | %.3f | %.3f | %.1f |" % (label[k], runs, m[k][2], m[k][0], m[k][1]))
print("\n| Target | min | median |\n|---|---:|---:|")
for what, a, b in (("SQLite load ÷ sqlite3 .import (≤ 2)", "sqlite", "import"),
                   ("PostgreSQL load into a new catalog ÷ psql \\copy (≤ 4)", "pg", "copy"),
                   ("PostgreSQL load into that catalog again ÷ psql \\copy (≤ 6)", "pgold", "copy")):
    print("| %s | %.2f | %.2f |" % (what, m[a][2] / m[b][2], m[a][0] / m[b][0]))
print("| peak RSS of any load, MiB (≤ 64) | %.1f | |" % max(m["sqlite"][1], m["pg"][1], m["pgold"][1]))
PY
# The server's time by statement, averaged over the loads (warm-up included).
echo
echo "PostgreSQL server time by statement, per load (ms | calls | statement):"
"${psql[@]}" postgres -At -F ' | ' -c "SELECT round(sum(total_exec_time) / $((runs + 1))), (sum(calls) / $((runs + 1)))::bigint,
    left(regexp_replace(query, '\s+', ' ', 'g'), 70) FROM pg_stat_statements
    WHERE query NOT ILIKE '%rows%' AND query NOT ILIKE '%DATABASE%' AND query NOT ILIKE '%EXTENSION%'
    GROUP BY query ORDER BY 1 DESC LIMIT 8"
