#!/bin/bash
# The benchmark of catadb's queries: a catalog of N generated files
# (bench/gen.py, listed by catalist) on SQLite and on PostgreSQL, and for 20
# queries (common, rare, prefix, phrase, OR, -word, --field) the time of
#
#   all    catadb find printing every match
#   lim    catadb find --limit 10
#   sql    one raw SQL statement for ten matches in catalog order, unranked
#          (FTS5 MATCH or the tagged tsquery, ORDER BY disk, file, id LIMIT 10),
#          run by sqlite3 or psql
#
# and of dups against the one SQL statement that gives the same rows, with
# the peak resident memory of each. A million or more are small files
# (gen.py --small: a one- or two-block header each), as a scan of a million
# files would find. Times are the fastest of RUNS runs after
# a warm-up, each a whole process, output to /dev/null. The PostgreSQL
# server is a private one (bench/pgserver.sh), stopped at the end.
#
#   bench/query.sh [N]          (default 100000)
#
# Environment: BENCH_DIR (default /tmp/catalist-bench), BENCH_BUILD (default
# $BENCH_DIR/build-query), RUNS (default 3), SEED (default 1), PGPORT_BENCH
# (default 54332).
set -euo pipefail

. "$(dirname "$0")/setup.sh" query "${1:-}"
port=${PGPORT_BENCH:-54332}
small=()
[ "$n" -lt 1000000 ] || small=(--small)
benchlib "$n" "${small[@]}"
res=$dir/query$n
rm -rf "$res"
mkdir -p "$res"
chmod 755 "$dir" "$res"
(cd "$lib" && "$build/catalist" -o"$res/hdrout" '*.C' >/dev/null 2>&1) || true
chmod 644 "$res/hdrout"
echo "== loading $n files into SQLite and PostgreSQL" >&2
"$catadb" --db "$res/q.db" load "$res/hdrout" >/dev/null 2>&1

. "$here/pgserver.sh"
startpg "$dir" "$port" "-c shared_buffers=256MB"
"${psql[@]}" postgres -c 'CREATE DATABASE catalog' >/dev/null
uri="postgresql:///catalog?host=$pgdir&port=$port&user=catadb"
"$catadb" --db "$uri" load "$res/hdrout" >/dev/null 2>&1
"${psql[@]}" catalog -c 'VACUUM ANALYZE' >/dev/null

echo "cores: $(nproc)"
python3 - "$res" "$n" "$runs" "$catadb" "$uri" "${psql[*]}" <<'PY'
import shlex, subprocess, sys, time
res, n, runs, catadb, uri, psql = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
db = res + "/q.db"

# Each query: catadb's words, and the same as a list of groups of terms
# (a term: words of a phrase, prefix), NOT terms and fields, for the raw SQL.
W = lambda *w: [[[list(x), False]] for x in w]
Q = [
    ("sort", ["sort"], W(["sort"]), [], []),
    ("merge", ["merge"], W(["merge"]), [], []),
    ("buffer", ["buffer"], W(["buffer"]), [], []),
    ("two words", ["sort", "merge"], W(["sort"], ["merge"]), [], []),
    ("three words", ["tree", "hash", "line"], W(["tree"], ["hash"], ["line"]), [], []),
    ("OR", ["sort", "OR", "merge"], [[[["sort"], False], [["merge"], False]]], [], []),
    ("OR of rare", ["xenix", "OR", "lattice"], [[[["xenix"], False], [["lattice"], False]]], [], []),
    ("prefix", ["sor*"], [[[["sor"], True]]], [], []),
    ("short prefix", ["qu*"], [[[["qu"], True]]], [], []),
    ("phrase", ['"sort merge"'], [[[["sort", "merge"], False]]], [], []),
    ("phrase, name", ['"a writer"'], [[[["a", "writer"], False]]], [], []),
    ("-word", ["sort", "-merge"], W(["sort"]), [["merge"]], []),
    ("--field title", ["--field", "title", "sort"], W(["sort"]), [], ["title"]),
    ("--field keywords", ["--field", "keywords", "index"], W(["index"]), [], ["keywords"]),
    ("--field authors", ["--field", "authors", "critic"], W(["critic"]), [], ["authors"]),
    ("rare: system", ["xenix"], W(["xenix"]), [], []),
    ("rare: compiler", ["desmet"], W(["desmet"]), [], []),
    ("rare: journal", ["proceedings"], W(["proceedings"]), [], []),
    ("word and name", ["table", "scholar"], W(["table"], ["scholar"]), [], []),
    ("nothing", ["zzzzzz"], W(["zzzzzz"]), [], []),
]
COLS = ["title", "version", "date", "description", "keywords", "system", "filename", "warnings", "crc",
        "seealso", "authors", "compilers", "refs"]
TAGS = "TVDSKYFWCLAPR"

def fts(groups, none, fields):
    term = lambda t: '"' + " ".join(t[0]) + ('" *' if t[1] else '"')
    s = " AND ".join("(" + " OR ".join(term(t) for t in g) + ")" for g in groups)
    if none:
        s = "(" + s + ") NOT (" + " OR ".join('"' + " ".join(t) + '"' for t in none) + ")"
    if fields:
        s = "{" + " ".join(fields) + "} : (" + s + ")"
    return s

def tsq(groups, none, fields):
    tags = "".join(TAGS[COLS.index(f)] for f in fields) if fields else TAGS
    def term(words, prefix):
        alts = []
        for tag in tags:
            one = " <-> ".join("'" + tag + w + "'" for w in words) + (":*" if prefix else "")
            alts.append("(" + one + ")" if len(words) > 1 else one)
        return "(" + " | ".join(alts) + ")"
    s = " & ".join("(" + " | ".join(term(*t) for t in g) + ")" for g in groups)
    for t in none:
        s += " & !" + term(t, False)
    return s

def timed(cmd, rss=False):
    best, peak = None, 0
    for i in range(runs + 1):
        t0 = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", res + "/rss"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        if i > 0:
            best = t if best is None else min(best, t)
            peak = max(peak, int(open(res + "/rss").read().split()[-1]))
    return best, peak / 1024

def count(cmd):
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return p.stderr.strip().split(" ")[0] if p.stderr.strip() else "0"

def esc(s):
    return s.replace("'", "''")

pg = shlex.split(psql) + ["catalog", "-At", "-c"]
sq = ["sqlite3", db]
print("#### catadb find and dups, N = %s files\n" % n)
for name, target, raw in (("SQLite", db, "sqlite"), ("PostgreSQL", uri, "pg")):
    print("%s (ms; fastest of %d):\n" % (name, runs))
    print("| Query | matches | find, every match | find --limit 10 | raw SQL, ten | limit ÷ every (≤ 0.1) | limit ÷ raw (≤ 2) |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    worst_a, worst_b = 0.0, 0.0
    for label, words, groups, none, fields in Q:
        base = [catadb, "--db", target, "find"]
        ws = words if not fields else words[2:]
        fo = words[:2] if fields else []
        every = base + fo + ["--"] + ws
        lim = base + fo + ["--limit", "10", "--"] + ws
        m = count(every)
        ta, _ = timed(every)
        tb, _ = timed(lim)
        if raw == "sqlite":
            sql = ("SELECT e.catno FROM (SELECT rowid FROM search WHERE search MATCH '%s') s JOIN entries e"
                   " ON e.id = s.rowid ORDER BY e.disk, e.file, e.id LIMIT 10" % esc(fts(groups, none, fields)))
            tc, _ = timed(sq + [sql])
        else:
            sql = ("SELECT e.catno FROM search s JOIN entries e ON e.id = s.entry WHERE s.doc @@ '%s'::tsquery"
                   " ORDER BY e.disk, e.file, e.id LIMIT 10" % esc(tsq(groups, none, fields)))
            tc, _ = timed(pg + [sql])
        a, b = tb / ta, tb / tc
        worst_a, worst_b = max(worst_a, a), max(worst_b, b)
        print("| %s `%s` | %s | %.0f | %.0f | %.0f | %.2f | %.2f |" % (label, " ".join(words), m, ta * 1000, tb * 1000,
                                                                     tc * 1000, a, b))
    print("| worst | | | | | %.2f | %.2f |\n" % (worst_a, worst_b))
    dups = [catadb, "--db", target, "dups"]
    dsql = ("SELECT e.catno, e.listfile, e.line, coalesce((SELECT r.text FROM records r WHERE r.entry = e.id"
            " AND r.code = 11 ORDER BY r.seq LIMIT 1), '') FROM entries e WHERE e.catno IN (SELECT catno FROM"
            " entries GROUP BY catno HAVING count(*) > 1) ORDER BY e.disk, e.file, e.id")
    td, md = timed(dups)
    ts, ms = timed((sq if raw == "sqlite" else pg) + [dsql])
    rows = subprocess.run(dups, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.count(b"\n")
    print("| dups (%s rows) | time (ms) | peak RSS (MiB) |\n|---|---:|---:|" % format(rows, ","))
    print("| catadb dups | %.0f | %.1f |" % (td * 1000, md))
    print("| one SQL statement (%s) | %.0f | %.1f |" % ("sqlite3" if raw == "sqlite" else "psql", ts * 1000, ms))
    print("| dups ÷ SQL (≤ 2); peak ≤ 64 MiB | %.2f | %s |\n" % (td / ts, "yes" if md < 64 else "no"))
PY
