#!/bin/bash
# Steadiness of catalist's checking ahead: at each N, runs catalist -t and
# list mode many times (with the shell's expansion and with catalist's own,
# with the default workers and on two cores), and prints for each the median,
# the slowest run ÷ the median, the median ÷ the threaded floor (8 threads
# that open, read 4 KiB and close each file) and ÷ one file at a time, the
# system calls per file (strace -f -c) and the peak resident memory; then
# each figure that has a target beside its target. The rows are timed round
# by round (bench/alternate.py), not in a block per row. The real floor is
# the threaded floor with a descriptor table per thread (floor -u).
#
#   bench/steady.sh [N...]       (default: 10000 100000 1000000)
#
# Up to N = 100,000 the library is bench/gen.py's usual one; from N = 1,000,000
# on it is of small files (gen.py --small; a one- or two-block header each),
# once in one directory and once in four, and no shell expands it (no exec
# takes a million names): only catalist's own expansion is timed, and the
# per-file cost is compared with that of 10,000 small files. catadb scan of
# the million and of the 10,000 small files into a new SQLite catalog, and a
# rescan of each, are timed once, with their peak memory.
#
# Environment: BENCH_DIR (default /tmp/catalist-bench), BENCH_BUILD (default
# $BENCH_DIR/build), STEADY_RUNS (default 30; 5 from N = 1,000,000 on),
# TWO_CORES (the CPUs of the two-core rows, default 0,1), SEED (default 1).
# Called by bench/run.sh; the table goes to standard output and to
# $BENCH_DIR/steady.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dir=${BENCH_DIR:-/tmp/catalist-bench}
build=${BENCH_BUILD:-$dir/build}
seed=${SEED:-1}
two=${TWO_CORES:-0,1}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
export LC_ALL=C

for tool in strace /usr/bin/time taskset; do
    command -v "$tool" >/dev/null 2>&1 || { echo "steady.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target catalist -j "$(nproc)" >/dev/null
catadb=
if cmake --build "$build" --target catadb -j "$(nproc)" >/dev/null 2>&1; then catadb=$build/catadb; fi
cc -O2 -o "$build/floor" "$here/floor.c" -lpthread
catalist=$build/catalist
floor=$build/floor

# A library of n files made by gen.py with the given options, made once.
library() {
    local lib=$1 n=$2
    shift 2
    local stamp="$seed $(cksum < "$here/gen.py")"  # as bench/run.sh stamps its libraries
    [ $# -eq 0 ] || stamp="$stamp $*"
    if [ "$(cat "$lib/.stamp" 2>/dev/null)" != "$stamp" ]; then
        echo "== generating $n files in $lib" >&2
        rm -rf "$lib"
        python3 "$here/gen.py" --count "$n" --seed "$seed" --out "$lib" "$@"
        echo "$stamp" > "$lib/.stamp"
    fi
}

res=$dir/steady
rm -rf "$res"
mkdir -p "$res"
for n in "${sizes[@]}"; do
    runs=${STEADY_RUNS:-$([ "$n" -ge 1000000 ] && echo 5 || echo 30)}
    if [ "$n" -ge 1000000 ]; then
        library "$dir/small$n" "$n" --small
        library "$dir/small${n}d4" "$n" --small --dirs 4
        library "$dir/small10000" 10000 --small
        libs=("one:$dir/small$n" "four:$dir/small${n}d4" "small10000:$dir/small10000")
    else
        library "$dir/lib$n" "$n"
        libs=("one:$dir/lib$n")
    fi
    for entry in "${libs[@]}"; do
        tag=${entry%%:*}
        lib=${entry#*:}
        out=$res/$n-$tag
        mkdir -p "$out"
        # key | command, run by sh in the library. Shell expansion only where exec takes the names.
        if [ "$tag" = four ]; then
            specs="'d0/*.C' 'd1/*.C' 'd2/*.C' 'd3/*.C'"
            floordirs="-d d0 d1 d2 d3"
        else
            specs="'*.C'"
            floordirs="-d ."
        fi
        cmds=("floor8|'$floor' -j8 $floordirs"
              "floor8u|'$floor' -u -j8 $floordirs"
              "tq|'$catalist' -t $specs"
              "lq|'$catalist' -o'$out/hdrout' $specs"
              "t1|CATALIST_THREADS=1 '$catalist' -t $specs"
              "tq2|taskset -c $two '$catalist' -t $specs"
              "lq2|taskset -c $two '$catalist' -o'$out/hdrout' $specs"
              "floor82|taskset -c $two '$floor' -j8 $floordirs")
        if [ "$n" -lt 1000000 ]; then
            cmds+=("t|'$catalist' -t *.c"
                   "l|'$catalist' -o'$out/hdrout' *.c"
                   "t2|taskset -c $two '$catalist' -t *.c"
                   "l2|taskset -c $two '$catalist' -o'$out/hdrout' *.c"
                   "floor8s|'$floor' -j8 *.c")
        fi
        args=()
        : > "$out/cmds"
        for c in "${cmds[@]}"; do
            args+=(-n "${c%%|*}" "${c#*|}")
            printf '%s\n' "$c" >> "$out/cmds"
        done
        echo "== N=$n ($tag): $runs runs each" >&2
        (cd "$lib" && python3 "$here/alternate.py" --warmup 2 --runs "$runs" \
            --export-json "$out/times.json" "${args[@]}" >&2)
        # System calls per file and peak memory: one more run each, outside the timing.
        for c in "${cmds[@]}"; do
            key=${c%%|*}
            case $key in tq|lq|t|l|floor8|floor8u|floor8s) ;; *) continue ;; esac
            (cd "$lib" && strace -f -c -o "$out/strace-$key" sh -c "${c#*|}" >/dev/null 2>&1)
            (cd "$lib" && /usr/bin/time -f %M -o "$out/rss-$key" sh -c "${c#*|}" >/dev/null)
        done
        # The output, byte for byte that of one file at a time.
        (cd "$lib" && CATALIST_THREADS=1 sh -c "'$catalist' -o'$out/hdrout.1' $specs" > "$out/console.1")
        (cd "$lib" && sh -c "'$catalist' -o'$out/hdrout' $specs" > "$out/console")
        if cmp -s "$out/console" "$out/console.1" && cmp -s "$out/hdrout" "$out/hdrout.1"; then
            echo same > "$out/same"
        else
            echo DIFFERENT > "$out/same"
        fi
        rm -f "$out/hdrout" "$out/hdrout.1" "$out/console" "$out/console.1"
        if [ -n "$catadb" ] && [ "$n" -ge 1000000 ]; then
            echo "== N=$n ($tag): catadb scan into a new SQLite catalog, and a rescan" >&2
            rm -f "$out/scan.db" "$out/scan.db-wal" "$out/scan.db-shm"
            (cd "$lib" && /usr/bin/time -f '%e %M' -o "$out/scan" "$catadb" --db "$out/scan.db" scan . >/dev/null)
            (cd "$lib" && /usr/bin/time -f '%e %M' -o "$out/rescan" "$catadb" --db "$out/scan.db" scan . >/dev/null)
            rm -f "$out/scan.db" "$out/scan.db-wal" "$out/scan.db-shm"
        fi
    done
done
python3 "$here/steady.py" "$res" "$(nproc)" "$two" "${sizes[@]}" | tee "$dir/steady.md"
