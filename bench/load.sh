#!/bin/bash
# The benchmark of catadb load: the list file that catalist writes for a
# library of N generated files (bench/gen.py), loaded into a catalog,
# against a plain bulk copy of the same rows (the records as `catadb export
# --csv` gives them) into one plain table with no index:
#
#   sqlite    catadb load into a new SQLite file, against sqlite3 .import
#   sqliteold the same list file into that file again (every entry replaced)
#   pg        catadb load into a new PostgreSQL database, against psql \copy
#   pgold     catadb load of the same list file into that catalog, which holds
#             it already (every entry replaced), against psql \copy
#   pgsmall   a list file of the first 1% of the entries into that catalog,
#             against psql \copy of its own rows
#
# in RUNS rounds after a warm-up, each round running every command once in
# turn, so that a ratio compares runs made side by side; the fastest and
# the median of each ratio over the rounds, and the peak resident memory of
# catadb. The PostgreSQL server is a private one, started here the way the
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

. "$(dirname "$0")/setup.sh" load "${1:-}"
port=${PGPORT_BENCH:-54331}
benchlib "$n"
res=$dir/load$n
rm -rf "$res"
mkdir -p "$res"
chmod 755 "$dir" "$res"
(cd "$lib" && "$catalist" -o"$res/hdrout" '*.C' >/dev/null 2>&1) || true
"$catadb" --db "$res/rows.db" load "$res/hdrout" >/dev/null 2>&1
"$catadb" --db "$res/rows.db" export --csv > "$res/rows.csv"
rm -f "$res/rows.db"
# The first 1% of the entries: the lines up to the first of the entry that
# follows them.
python3 - "$res/hdrout" "$res/small" <<'PY'
import sys
data = open(sys.argv[1], "rb").read().rstrip(b"\x1a").split(b"\r\n")
nums, out = set(), []
for line in data:
    if not line:
        continue
    num = line[4:].split(b" ", 1)[0]
    if num not in nums and len(nums) >= max(1, len(set(l[4:].split(b" ", 1)[0] for l in data if l)) // 100):
        break
    nums.add(num)
    out.append(line)
open(sys.argv[2], "wb").write(b"\r\n".join(out) + b"\r\n\x1a")
PY
"$catadb" --db "$res/small.db" load "$res/small" >/dev/null 2>&1
"$catadb" --db "$res/small.db" export --csv > "$res/small.csv"
rm -f "$res/small.db"
chmod 644 "$res/hdrout" "$res/rows.csv" "$res/small" "$res/small.csv"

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
    "sqliteold||'$catadb' --db load.db load hdrout"
    "import||rm -f import.db && sqlite3 import.db 'CREATE TABLE rows ($cols)' '.import --csv --skip 1 rows.csv rows'"
    "pg|$fresh|'$catadb' --db '$uri' load hdrout"
    "pgold||'$catadb' --db '$uri' load hdrout"
    "pgsmall||'$catadb' --db '$uri' load small"
    "copy|$fresh|${psql[*]} catalog -c 'CREATE TABLE rows ($cols)' -c \"\\\\copy rows FROM 'rows.csv' WITH (FORMAT csv, HEADER)\""
    "copysmall|$fresh|${psql[*]} catalog -c 'CREATE TABLE rows ($cols)' -c \"\\\\copy rows FROM 'small.csv' WITH (FORMAT csv, HEADER)\""
)
: > "$res/cmds"
for c in "${cmds[@]}"; do printf '%s\n' "$c" >> "$res/cmds"; done
records=$(($(wc -l < "$res/rows.csv") - 1))
echo "cores: $(nproc)"
python3 - "$res" "$n" "$runs" "$records" <<'PY'
import statistics, subprocess, sys, time
res, n, runs, records = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
label = {"sqlite": "catadb load (SQLite, new file)", "sqliteold": "catadb load (SQLite, into that file again)",
         "import": "sqlite3 .import (one plain table)",
         "pg": "catadb load (PostgreSQL, new database)",
         "pgold": "catadb load (PostgreSQL, into that catalog again)",
         "pgsmall": "catadb load of 1% of the entries (PostgreSQL, into that catalog)",
         "copy": "psql \\copy (one plain table)", "copysmall": "psql \\copy of the 1% (one plain table)"}
cmds = [line.rstrip("\n").split("|", 2) for line in open(res + "/cmds")]
times = {k: [] for k, _, _ in cmds}
rss = {k: 0 for k, _, _ in cmds}
for i in range(runs + 1):  # round 0 is the warm-up
    for key, setup, cmd in cmds:
        if setup:  # a new database: not part of what is timed
            subprocess.run(["sh", "-c", setup], cwd=res, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        t0 = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", res + "/rss", "sh", "-c", cmd], cwd=res,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        if i > 0:
            times[key].append(time.perf_counter() - t0)
            rss[key] = max(rss[key], int(open(res + "/rss").read().split()[-1]) / 1024)
print("#### catadb load, N = %s files, %s records\n" % (n, records))
print("| Run | rounds | min (s) | median (s) | peak RSS (MiB) |\n|---|---:|---:|---:|---:|")
for k, _, _ in cmds:
    print("| %s | %d | %.3f | %.3f | %.1f |" % (label[k], runs, min(times[k]), statistics.median(times[k]), rss[k]))
print("\n| Ratio, round by round | target | min | median |\n|---|---:|---:|---:|")
for what, target, a, b in (("SQLite load, new file ÷ sqlite3 .import", 1.5, "sqlite", "import"),
                           ("SQLite load, every entry replaced ÷ sqlite3 .import", 2.5, "sqliteold", "import"),
                           ("PostgreSQL load, new catalog ÷ psql \\copy", 2, "pg", "copy"),
                           ("PostgreSQL load, every entry replaced ÷ psql \\copy", 3, "pgold", "copy"),
                           ("PostgreSQL load of 1% into that catalog ÷ psql \\copy of the 1%", 3, "pgsmall", "copysmall")):
    r = [x / y for x, y in zip(times[a], times[b])]
    print("| %s | ≤ %g | %.2f | %.2f |" % (what, target, min(r), statistics.median(r)))
print("| peak RSS of any load, MiB | ≤ 64 | %.1f | |" % max(rss[k] for k in ("sqlite", "sqliteold", "pg", "pgold", "pgsmall")))
PY
# The server's time by statement, averaged over the loads (warm-up included).
echo
echo "PostgreSQL server time by statement, per load (ms | calls | statement):"
"${psql[@]}" postgres -At -F ' | ' -c "SELECT round(sum(total_exec_time) / $((runs + 1))), (sum(calls) / $((runs + 1)))::bigint,
    left(regexp_replace(query, '\s+', ' ', 'g'), 70) FROM pg_stat_statements
    WHERE query NOT ILIKE '%rows%' AND query NOT ILIKE '%DATABASE%' AND query NOT ILIKE '%EXTENSION%'
    GROUP BY query ORDER BY 1 DESC LIMIT 8"
