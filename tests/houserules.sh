#!/bin/bash
# The house rules that a look at the tree can check, run by CTest and CI:
#   - a test uses no GoogleTest internals (testing::internal);
#   - a test makes no scratch file or directory of its own: tests/support
#     makes them (mkstemp, mkdtemp, tmpfile, tmpnam, tempnam, a path in /tmp);
#   - catadb (src/db) includes nothing of catalist's driver ("run/...");
#   - catadb's command line (db/cmd.h) is included only by its main and its
#     command table (src/db/main.cc, src/db/cmd.cc);
#   - the catalog number's printed form ("ZEB%03d.%02d") is written only in
#     src/list/format.h, in code (comments may quote it);
#   - the header readers (src/check) hold no object with a destructor and
#     catch nothing but at the recovery point: hdrerror jumps back over their
#     frames to hdrguard; and only they call hdrerror.
# It checks the structure of the tree, never how many tests there are.
# Usage: tests/houserules.sh [SOURCE_DIR]; exit status 0 when every rule holds.
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

# Known exceptions, each a rule, a file and the text of the line: remove the
# entry when its line is gone.
allowed=(
    "jump-safe"$'\t'"src/check/block.cc"$'\t'"    try {"
    "jump-safe"$'\t'"src/check/block.cc"$'\t'"    } catch (...) {"
)

broken=0

# Reports each hit (FILE:LINE:TEXT from grep -n) of rule that is not allowed.
report() {
    local rule=$1 why=$2 hit file text a ok
    while IFS= read -r hit; do
        [ -n "$hit" ] || continue
        file=${hit%%:*}
        text=${hit#*:}
        text=${text#*:}
        ok=0
        for a in "${allowed[@]}"; do
            [ "$a" = "$rule"$'\t'"$file"$'\t'"$text" ] && ok=1
        done
        if [ $ok -eq 0 ]; then
            echo "houserules: $hit: $why"
            broken=1
        fi
    done
}

tests=$(find tests -path tests/support -prune -o -type f \( -name '*.cc' -o -name '*.h' \) -print | sort)

# shellcheck disable=SC2086
report gtest-internals "GoogleTest internals in a test (capture the console with tests/support)" < <(
    grep -nE 'testing::internal' $tests /dev/null)

# shellcheck disable=SC2086
report scratch "a scratch file made outside tests/support" < <(
    grep -nE '\b(mkstemp|mkdtemp|mkostemp|tmpfile|tmpnam|tempnam)\b|"/tmp/' $tests /dev/null)

report run-include "catadb includes catalist's driver; what both programs use lives below both" < <(
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"run/' src/db /dev/null)

report cmd-include "db/cmd.h is the command line's: only main.cc and the command table include it" < <(
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"db/cmd\.h"' src tests /dev/null |
        grep -vE '^src/db/(main|cmd)\.cc:')

# The printed form in code: a format of ZEB, a number, '.', a number, not
# behind a // on its line.
report catno-format "the catalog number's printed form outside list/format.h (use catnotext)" < <(
    grep -rnE 'ZEB%[-0-9l]*d\.%[0-9l]*d' src --include='*.cc' --include='*.h' |
        grep -v '^src/list/format\.h:' |
        awk '{ line = $0; sub(/^[^:]*:[^:]*:/, "", line); at = match(line, /ZEB%/);
               if (index(substr(line, 1, at - 1), "//") == 0) print }')

# Every frame between hdrguard and hdrerror is a reader of src/check: the jump
# skips their destructors, so they may have none (a type that owns memory or
# a lock, an include that brings one in), and no handler may lie in between.
report jump-safe "a header reader holds an object with a destructor, or a handler, that hdrerror's jump would skip" < <(
    grep -rnE '\bstd::(string|vector|unique_ptr|shared_ptr|map|set|unordered_[a-z]+|deque|list|function|any|optional|variant|[io]?[a-z]*stream|lock_guard|unique_lock|scoped_lock|thread|jthread)\b|^[[:space:]]*#[[:space:]]*include[[:space:]]*<(string|vector|memory|map|set|unordered_[a-z]+|deque|list|functional|any|optional|variant|[a-z]*stream|mutex|thread)>|\b(try|catch)\b' \
        src/check --include='*.cc' --include='*.h' |
        awk '{ line = $0; sub(/^[^:]*:[^:]*:/, "", line); sub(/\/\/.*/, "", line); if (line ~ /(std::|#|try|catch)/) print }')

report hdrerror-caller "hdrerror called outside the header readers (src/check), where no hdrguard stands" < <(
    grep -rnE '\bhdrerror[[:space:]]*\(' src --include='*.cc' --include='*.h' | grep -v '^src/check/')

exit $broken
