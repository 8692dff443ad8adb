#!/bin/bash
# Times catadb site against catadb export --json over the same synthetic
# catalog (bench/gen.py, then catalist and catadb load), with peak memory.
# Usage: bench/site.sh [N] (default 120000 files, about 110,000 entries);
# BUILD=build, BENCH_DIR=/tmp/catadb-site-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-120000}
build=$(realpath "${BUILD:-build}")
dir=${BENCH_DIR:-/tmp/catadb-site-bench}
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: time)"; exit 1; }
if [ ! -f "$dir/cat.db" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/gen.py --count "$n" --seed 1 --out "$dir/lib"
    (cd "$dir/lib" && "$build/catalist" -o../hdrout '*.c' >/dev/null)
    "$build/catadb" --db "$dir/cat.db" load "$dir/hdrout" 2>/dev/null
fi
for i in 1 2 3; do
    /usr/bin/time -f "export --json: %e s, %M KiB" "$build/catadb" --db "$dir/cat.db" export --json >/dev/null
    /usr/bin/time -f "site:          %e s, %M KiB" "$build/catadb" --db "$dir/cat.db" site "$dir/site" >/dev/null
done
ls -l "$dir/site/search-index.js"
