#!/bin/bash
# The figures of catadb site over a synthetic catalog (bench/gen.py, then
# catalist and catadb load): the time and peak memory of a new site and of a
# site written over an existing one, against export --json; the files and
# bytes of the site; and, with node, puppeteer-core (npm ci in tests/e2e/site)
# and Chromium, what a fresh browser loads over HTTP for a search (bench/
# sitebrowser.mjs): `sort` typed key by key and from the address, a word
# of a handful of entries and three phrases, with the JS heap after each;
# two phrases again with the CPU slowed four times.
# Then the browser benchmark of bench/sitebrowser.mjs: its fixed list of 20
# queries, each cold from the address and typed, at full speed and slowed,
# as a table against the budgets (BROWSER=0 leaves it out).
# Usage: bench/site.sh [N] [COPIES]: N files (default 100000, about 93,000
# entries); COPIES > 1 loads that many copies of their list file instead,
# the disks of each moved up by 1000 (11 copies: about a million entries).
# BUILD=build, BENCH_DIR=/tmp/catadb-site-bench-N-COPIES, CATADB_CHROMIUM.
# DB=path/cat.db takes a catalog already loaded (read only: the sites are
# written into BENCH_DIR) instead of N and COPIES; SITE=path/site measures
# the browser alone on a site already written (no catalog needed), with
# JSON=FILE for its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100000}
copies=${2:-1}
build=$(realpath "${BUILD:-build}")
dir=${BENCH_DIR:-/tmp/catadb-site-bench-$n-$copies}
chromium=${CATADB_CHROMIUM:-$(command -v chromium-headless-shell || command -v chromium || true)}
browsing() {
    command -v node >/dev/null && [ -n "$chromium" ] && [ -d tests/e2e/site/node_modules/puppeteer-core ]
}
if [ -n "${SITE:-}" ]; then
    browsing || { echo "needs node, Chromium and npm ci in tests/e2e/site"; exit 1; }
    node bench/sitebrowser.mjs "$SITE" "$chromium"
    exit
fi
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: time)"; exit 1; }
if [ -n "${DB:-}" ]; then
    db=$(realpath "$DB")
    dir=${BENCH_DIR:-/tmp/catadb-site-bench-$(basename "$(dirname "$db")")}
    mkdir -p "$dir"
elif [ ! -f "$dir/cat.db" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/gen.py --count "$n" --seed 1 --out "$dir/lib"
    (cd "$dir/lib" && "$build/catalist" -o../hdrout '*.c' >/dev/null)
    list="$dir/hdrout"
    if [ "$copies" -gt 1 ]; then
        python3 bench/widen.py "$dir/hdrout" "$copies" "$dir/wide"
        list="$dir/wide"
    fi
    "$build/catadb" --db "$dir/cat.db" load "$list" 2>/dev/null
fi
db=${db:-$dir/cat.db}
for i in 1 2; do
    /usr/bin/time -f "export --json:      %e s, %M KiB" "$build/catadb" --db "$db" export --json >/dev/null
    rm -rf "$dir/site"
    /usr/bin/time -f "site, new:          %e s, %M KiB" "$build/catadb" --db "$db" site "$dir/site" >/dev/null
    /usr/bin/time -f "site over a site:   %e s, %M KiB" "$build/catadb" --db "$db" site "$dir/site" >/dev/null
done
"$build/catadb" --db "$db" site "$dir/site"
echo "files: $(find "$dir/site" -type f | wc -l), bytes: $(du -sb "$dir/site" | cut -f1)" \
     "($(du -sh "$dir/site" | cut -f1)), index parts: $(ls "$dir/site/i" | wc -l)"
if browsing; then
    rare=$("$build/catadb" --db "$db" export --csv 2>/dev/null | awk -F, '$6 == 13 && !r { r = $8 } END { print r }')
    echo "a word of few entries: $rare ($("$build/catadb" --db "$db" find "$rare" 2>&1 >/dev/null))"
    node bench/sitebrowser.mjs "$dir/site" "$chromium" +sort sort "$rare" '"sort merge"' '"parse tree"' '"lattice c"'
    SLOW=4 node bench/sitebrowser.mjs "$dir/site" "$chromium" '"parse tree"' '"sort merge"'
    [ "${BROWSER:-1}" = 0 ] || node bench/sitebrowser.mjs "$dir/site" "$chromium"
else
    echo "no browser figures: needs node, Chromium and npm ci in tests/e2e/site"
fi
