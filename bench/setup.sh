# The set-up the catadb benchmarks share, sourced by load.sh, scan.sh and
# query.sh with the name of their build folder: the folders, the options from
# the environment, a Release build of catalist and catadb, and the library of
# gen.py, generated again only when its seed, options or generator changed.
# After it: here, repo, dir, build, n, runs, seed, catalist, catadb, and
# benchlib N [GEN-OPTION...], which sets lib and its stamp.
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dir=${BENCH_DIR:-/tmp/catalist-bench}
build=${BENCH_BUILD:-$dir/build-$1}
n=${2:-100000}
runs=${RUNS:-3}
seed=${SEED:-1}
export LC_ALL=C

mkdir -p "$dir"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target catalist catadb -j "$(nproc)" >/dev/null
catalist=$build/catalist
catadb=$build/catadb

benchlib() {
    local count=$1
    shift
    lib=$dir/lib$count${1:+s}
    stamp="$seed $* $(cksum < "$here/gen.py")"
    if [ "$(cat "$lib/.stamp" 2>/dev/null)" != "$stamp" ]; then
        echo "== generating $count files in $lib" >&2
        rm -rf "$lib"
        python3 "$here/gen.py" --count "$count" --seed "$seed" --out "$lib" "$@"
        echo "$stamp" > "$lib/.stamp"
    fi
}
