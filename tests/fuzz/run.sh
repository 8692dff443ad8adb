#!/bin/bash
# Builds the fuzz targets with clang and runs each for a bounded time on a
# copy of its seed corpus and of its regression inputs, one after the other:
#   fuzzheader  the header check (seeds corpus/, inputs regressions/)
#   fuzzrun     the whole run on a scratch directory (seeds runcorpus/ and
#               every header seed as a file to renumber, inputs runregressions/)
#   tests/fuzz/run.sh BUILDDIR SECONDS [TARGET...]
# SECONDS is the time of each target; without TARGET both run. Exits non-zero
# on any crash, leak, timeout, sanitizer report or failed whole-run check;
# what failed is left in BUILDDIR/artifacts/, named after its target.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILDDIR SECONDS [fuzzheader|fuzzrun]..." >&2
    exit 2
fi
builddir=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzzheader fuzzrun)
for t in "${targets[@]}"; do
    case $t in
    fuzzheader|fuzzrun) ;;
    *) echo "$0: unknown target $t" >&2; exit 2 ;;
    esac
done
src=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${FUZZ_JOBS:-4}

CC=clang CXX=clang++ cmake -S "$src" -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCATALIST_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$builddir" --target "${targets[@]}" -j "$(nproc)"

builddir=$(cd "$builddir" && pwd)
artifacts=$builddir/artifacts
rm -rf "$artifacts"
mkdir -p "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Copies the regular files of a directory but its README into the corpus.
addinputs() {
    for f in "$1"/*; do
        if [ -f "$f" ] && [ "$(basename "$f")" != README ]; then cp "$f" "$2"/; fi
    done
}

failed=()
for target in "${targets[@]}"; do
    corpus=$builddir/corpus-$target
    logs=$builddir/logs-$target
    rm -rf "$logs"
    mkdir -p "$corpus" "$logs"
    if [ "$target" = fuzzheader ]; then
        addinputs "$src/tests/fuzz/corpus" "$corpus"
        addinputs "$src/tests/fuzz/regressions" "$corpus"
        dict=$src/tests/fuzz/header.dict
        maxlen=65536
    else
        addinputs "$src/tests/fuzz/runcorpus" "$corpus"
        addinputs "$src/tests/fuzz/runregressions" "$corpus"
        for f in "$src"/tests/fuzz/corpus/*; do  # each header seed as a file to renumber
            { printf -- '-n150 * sub/*\n@f%s\n' "$(basename "$f")"; cat "$f"; printf '\n@fsub/b.c\n'; cat "$f"; } \
                >"$corpus/seed-$(basename "$f").txt"
        done
        dict=$builddir/fuzzrun.dict
        cat "$src/tests/fuzz/header.dict" "$src/tests/fuzz/run.dict" >"$dict"
        maxlen=8192
    fi
    status=0
    (cd "$logs" && "$builddir/$target" "$corpus" \
        -jobs="$jobs" -workers="$jobs" \
        -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 \
        -dict="$dict" \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1) || status=$?

    for log in "$logs"/fuzz-*.log; do
        [ -e "$log" ] || continue
        if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: |ALARM: working on the last Unit|==[0-9]+== ?ERROR|deadly signal|out-of-memory|^whole run: ' "$log"; then
            echo "== $log reports a failure:" >&2
            tail -n 60 "$log" >&2
            status=1
        fi
    done
    if compgen -G "$artifacts/$target-*" >/dev/null; then
        echo "== inputs that failed $target:" >&2
        ls -l "$artifacts/$target-"* >&2
        status=1
    fi
    if [ "$status" -ne 0 ]; then
        echo "fuzzing with $target failed (status $status)" >&2
        failed+=("$target")
    else
        echo "fuzzing with $target: no failure in $seconds seconds x $jobs jobs"
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}" >&2
    exit 1
fi
