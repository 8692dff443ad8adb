#!/bin/bash
# Builds the header-check fuzz target with clang and runs it for a bounded
# time on a copy of the seed corpus and of the regression inputs.
#   tests/fuzz/run.sh BUILDDIR SECONDS
# Exits non-zero on any crash, leak, timeout or sanitizer report; what failed
# is left in BUILDDIR/artifacts/.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILDDIR SECONDS" >&2
    exit 2
fi
builddir=$1
seconds=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${FUZZ_JOBS:-4}

CC=clang CXX=clang++ cmake -S "$src" -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCATALIST_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$builddir" --target fuzzheader -j "$(nproc)"

builddir=$(cd "$builddir" && pwd)
corpus=$builddir/corpus
artifacts=$builddir/artifacts
logs=$builddir/logs
rm -rf "$artifacts" "$logs"
mkdir -p "$corpus" "$artifacts" "$logs"
cp "$src"/tests/fuzz/corpus/* "$corpus"/
for f in "$src"/tests/fuzz/regressions/*; do
    if [ -f "$f" ] && [ "$(basename "$f")" != README ]; then cp "$f" "$corpus"/; fi
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
(cd "$logs" && "$builddir/fuzzheader" "$corpus" \
    -jobs="$jobs" -workers="$jobs" \
    -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -dict="$src/tests/fuzz/header.dict" \
    -artifact_prefix="$artifacts/" -print_final_stats=1) || status=$?

for log in "$logs"/fuzz-*.log; do
    [ -e "$log" ] || continue
    if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: |ALARM: working on the last Unit|==[0-9]+== ?ERROR|deadly signal|out-of-memory' "$log"; then
        echo "== $log reports a failure:" >&2
        tail -n 60 "$log" >&2
        status=1
    fi
done
if compgen -G "$artifacts/*" >/dev/null; then
    echo "== inputs that failed:" >&2
    ls -l "$artifacts" >&2
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "fuzzing the header check failed (status $status)" >&2
    exit 1
fi
echo "fuzzing the header check: no failure in $seconds seconds x $jobs jobs"
