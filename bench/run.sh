#!/bin/bash
# The catalist benchmark: builds catalist in Release, writes synthetic
# libraries of N files, times catalist against its floors and peers with
# hyperfine, and prints a markdown table of medians, per-file costs, ratios to
# the floor and peak resident memory.
#
#   bench/run.sh [N...]          (default: 1000 10000 100000)
#
# Environment:
#   BENCH_DIR    where the libraries, copies and results go (default /tmp/catalist-bench)
#   BENCH_BUILD  build directory for catalist and the floor (default $BENCH_DIR/build)
#   RUNS         timed runs of each command (default 10; 5 from N = 100000 on)
#   NUM_RUNS     timed runs of the numbering runs, each on a fresh copy (default 5; 2 from
#                N = 100000 on)
#   LC_RUNS      timed runs of licensecheck, which is slow (default 3; 1 from N = 10000 on)
#   LC_MAX       largest N at which licensecheck runs (default 10000: it takes about 10 ms
#                a file, a quarter of an hour at N = 100000)
#   SEED         seed of the generator (default 1)
#   STEADY       sizes for bench/steady.sh, run after the table (default: the sizes given and
#                1000000; "none" to leave it out): steadiness over many runs, ratios to the
#                threaded floor and to one file at a time, system calls per file, peak memory
#
# Every run at one N uses the same files. The copies for the numbering runs
# (catalist -n and sed -i) are made afresh before each timed run, outside the
# timing, and synced to disk so that the sync of the peer counts only its own
# writes. The results stay in $BENCH_DIR/results/<N>/ and the table in
# $BENCH_DIR/results.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dir=${BENCH_DIR:-/tmp/catalist-bench}
build=${BENCH_BUILD:-$dir/build}
seed=${SEED:-1}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
export LC_ALL=C

# Tools: hyperfine, licensecheck and GNU time come from Debian's packages.
missing=()
for tool in hyperfine:hyperfine licensecheck:licensecheck /usr/bin/time:time cmake:cmake c++:g++ python3:python3; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || missing+=("${tool##*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q "${missing[@]}"
fi

mkdir -p "$dir"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target catalist -j "$(nproc)" >/dev/null
# catadb is built when SQLite is there; its load of the list file is timed too.
catadb=
if cmake --build "$build" --target catadb -j "$(nproc)" >/dev/null 2>&1; then catadb=$build/catadb; fi
cc -O2 -o "$build/floor" "$here/floor.c" -lpthread
cc -O2 -o "$build/rewrite" "$here/rewrite.c"
catalist=$build/catalist
floor=$build/floor
rewrite=$build/rewrite
cores=$(nproc)
echo "cores $cores" >&2
# Cold-cache rows need root: the page cache is dropped before each run.
cold=
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then cold="sync && echo 3 > /proc/sys/vm/drop_caches"; fi

# An argument list of 100,000 short names must fit what exec takes.
echo "ARG_MAX $(getconf ARG_MAX)" >&2

for n in "${sizes[@]}"; do
    lib=$dir/lib$n
    work=$dir/work$n
    res=$dir/results/$n
    stamp="$seed $(cksum < "$here/gen.py")"
    if [ "$(cat "$lib/.stamp" 2>/dev/null)" != "$stamp" ]; then
        echo "== generating $n files in $lib" >&2
        rm -rf "$lib"
        python3 "$here/gen.py" --count "$n" --seed "$seed" --out "$lib"
        echo "$stamp" > "$lib/.stamp"
    fi
    rm -rf "$res"
    mkdir -p "$res"
    runs=${RUNS:-$([ "$n" -ge 100000 ] && echo 5 || echo 10)}
    numruns=${NUM_RUNS:-$([ "$n" -ge 100000 ] && echo 2 || echo 5)}
    lcruns=${LC_RUNS:-$([ "$n" -ge 10000 ] && echo 1 || echo 3)}
    fresh="rm -rf '$work' && cp -a '$lib' '$work' && sync"
    sedcmd="sed -i -e '0,/ZEB[0-9]*\\.[0-9]*;/s//ZEB150.01;/' *.c"

    # key | label | prepare | command, run by sh in $lib; @T@ marks where the
    # measurement of peak memory goes (nothing in the timed runs).
    cmds=(
        "floor|floor: open, read 4 KiB, close each file|:|@T@ '$floor' *.c"
        "floor8|floor with 8 threads taking files in turn|:|@T@ '$floor' -j8 *.c"
        "cat|cat of all files to /dev/null|:|@T@ cat *.c > /dev/null"
        "glob|shell expansion of *.c alone|:|: *.c"
        "t|catalist -t *.c (shell expands)|:|@T@ '$catalist' -t *.c"
        "tq|catalist -t '*.C' (catalist expands)|:|@T@ '$catalist' -t '*.C'"
        "l|catalist *.c (list file)|:|@T@ '$catalist' *.c"
        "lq|catalist '*.C' (list file)|:|@T@ '$catalist' '*.C'"
        "t1|catalist -t *.c, one file at a time (CATALIST_THREADS=1)|:|CATALIST_THREADS=1 @T@ '$catalist' -t *.c"
        "n|catalist -n150 *.c on a fresh copy|$fresh|cd '$work' && @T@ '$catalist' -n150 *.c"
        "sed|sed -i *.c on a fresh copy|$fresh|cd '$work' && @T@ $sedcmd"
        "sedsync|sed -i *.c, then sync, on a fresh copy|$fresh|cd '$work' && @T@ $sedcmd && sync"
        "safe|safe rewrite floor (read, copy, fsync, rename; one directory fsync) on a fresh copy|$fresh|cd '$work' && @T@ '$rewrite' *.c"
    )
    if [ -n "$cold" ]; then
        cmds+=(
            "floorc|floor, cold cache|$cold|@T@ '$floor' *.c"
            "floor8c|floor with 8 threads, cold cache|$cold|@T@ '$floor' -j8 *.c"
            "tc|catalist -t *.c, cold cache|$cold|@T@ '$catalist' -t *.c"
            "tqc|catalist -t '*.C', cold cache|$cold|@T@ '$catalist' -t '*.C'"
        )
    fi
    if [ -n "$catadb" ]; then
        (cd "$lib" && "$catalist" -o"$res/hdrout" *.c > /dev/null)
        cmds+=("db|catadb load of the list file into a new SQLite database|rm -f '$res/catalog.db'|@T@ '$catadb' --db '$res/catalog.db' load '$res/hdrout' > /dev/null")
    fi
    : > "$res/labels"
    reading=()
    numbering=()
    for c in "${cmds[@]}"; do
        IFS='|' read -r key label prep cmd <<< "$c"
        printf '%s\t%s\n' "$key" "$label" >> "$res/labels"
        if [ "$prep" = : ]; then
            reading+=(-n "$key" "${cmd//@T@ /}")
        else
            numbering+=(--prepare "$prep" -n "$key" "${cmd//@T@ /}")
        fi
    done
    printf '%s\t%s\n' lc "licensecheck *.c" >> "$res/labels"
    echo "$cores" > "$res/cores"

    echo "== N=$n: reading runs ($runs runs each)" >&2
    (cd "$lib" && hyperfine --shell=sh --warmup 2 --runs "$runs" --style basic \
        --export-json "$res/main.json" "${reading[@]}" >&2)
    # The copy of each run leaves the files in the page cache: no warm-up.
    echo "== N=$n: numbering runs ($numruns runs each)" >&2
    (cd "$lib" && hyperfine --shell=sh --runs "$numruns" --style basic \
        --export-json "$res/num.json" "${numbering[@]}" >&2)
    # licensecheck is timed on its own with few runs; its peak memory is taken
    # in the same runs (GNU time costs a fork, nothing next to licensecheck).
    if [ "$n" -le "${LC_MAX:-10000}" ]; then
        echo "== N=$n: licensecheck ($lcruns runs)" >&2
        (cd "$lib" && hyperfine --shell=sh --runs "$lcruns" --style basic \
            --export-json "$res/lc.json" -n lc \
            "/usr/bin/time -f %M -a -o '$res/rss-lc' licensecheck *.c > /dev/null" >&2)
    fi

    # Peak resident memory: one more run of each, under GNU time (%M is the
    # maximum resident set size that time -v reports, in KiB).
    echo "== N=$n: peak resident memory" >&2
    for c in "${cmds[@]}"; do
        IFS='|' read -r key label prep cmd <<< "$c"
        [[ $cmd == *@T@* ]] || continue
        tm="/usr/bin/time -f %M -o '$res/rss-$key'"
        (cd "$lib" && sh -c "$prep" && sh -c "${cmd//@T@/$tm}" >/dev/null)
    done
    rm -rf "$work"
done

python3 "$here/table.py" "$dir/results" "${sizes[@]}" | tee "$dir/results.md"

steady=${STEADY:-"${sizes[*]} 1000000"}
if [ "$steady" != none ]; then
    echo
    BENCH_DIR=$dir BENCH_BUILD=$build SEED=$seed "$here/steady.sh" $steady
fi
