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
#   - every test file is in a test binary or run by CTest: each source of
#     tests/unit and tests/support, and each script of tests/e2e that no other
#     script imports, is matched by a folder glob of CMakeLists.txt;
#   - each command's usage line in man/catadb.1's SYNOPSIS is the one its
#     --help prints (src/db/cmd.cc), word for word, and no command has one
#     without the other.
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

# The globs by which CMakeLists.txt finds test files, as FOLDER/PATTERN; a
# file is in when its folder is a glob's folder and its name fits the pattern
# (a glob takes no file of a folder below its own).
mapfile -t globs < <(grep -oE '\$\{CMAKE_SOURCE_DIR\}/tests/[^ )]*' CMakeLists.txt | sed 's|^\${CMAKE_SOURCE_DIR}/||')
unglobbed() {
    local f g
    while IFS= read -r f; do
        for g in "${globs[@]}"; do
            # shellcheck disable=SC2053
            [ "${f%/*}" = "${g%/*}" ] && [[ ${f##*/} == ${g##*/} ]] && continue 2
        done
        echo "$f:1:${f##*/}"
    done
}
# A script of tests/e2e that another imports is a support module, not a test.
imported() {
    local m=${1##*/}
    m=${m%.py}
    grep -qE "^(import|from)[[:space:]]+$m\b" tests/e2e/*.py
}
report test-binary "a test file that no glob of CMakeLists.txt builds or runs (name it <module>_test in its folder)" < <(
    find tests/unit tests/support -type f -name '*.cc' | sort | unglobbed
    for f in tests/e2e/*.py; do imported "$f" || echo "$f"; done | unglobbed)

# The SYNOPSIS of man/catadb.1 as text, a line per usage (the roff macros
# undone, upper and lower case alike), against the "Usage: catadb" lines of
# the help texts in src/db/cmd.cc with their continuation lines.
report man-usage "a usage line of man/catadb.1 and of --help differ (write the same words in both)" < <(
    python3 - <<'PY'
import re

def words(text):
    text = re.sub(r"\s+", " ", text).strip()
    return re.sub(r" \.\.\.", "...", text).lower()

man, at, seen, where = [], None, False, 0
cur = []
for n, line in enumerate(open("man/catadb.1", encoding="utf-8"), 1):
    line = line.rstrip("\n")
    if line.startswith(".SH"):
        if seen:
            break
        seen = line.strip() == ".SH SYNOPSIS"
        continue
    if not seen:
        continue
    if line == ".br":
        man.append((where, words(" ".join(cur))))
        cur = []
        continue
    if not cur:
        where = n
    line = line.replace("\\&", "").replace("\\-", "-")
    m = re.match(r"\.(B|I|RB|IR|BR|RI|BI|IB)(?: (.*))?$", line)
    if m:
        args = re.findall(r'"([^"]*)"|(\S+)', m.group(2) or "")
        args = [a or b for a, b in args]
        cur.append((" " if len(m.group(1)) == 1 else "").join(args))
    else:
        cur.append(line)
if cur:
    man.append((where, words(" ".join(cur))))

src = open("src/db/cmd.cc", encoding="utf-8").read()
helps = []
for m in re.finditer(r'constexpr const char\* \w+ =((?:\s*"(?:[^"\\]|\\.)*")+);', src):
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1)))
    text = text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
    line = src.count("\n", 0, m.start()) + 1
    lines = text.split("\n")
    for i, l in enumerate(lines):
        if not l.startswith("Usage: catadb "):
            continue
        u = l[len("Usage: "):]
        for k in lines[i + 1:]:
            if not k.startswith("   "):
                break
            u += " " + k
        helps.append((line, words(u)))

manset = {u for _, u in man}
helpset = {u for _, u in helps}
for n, u in helps:
    if "command [args]" not in u and u not in manset:
        print("src/db/cmd.cc:%d:%s (not in man/catadb.1's SYNOPSIS)" % (n, u))
for n, u in man:
    if u not in helpset and u not in ("catadb [-h|--help]", "catadb --version"):
        print("man/catadb.1:%d:%s (no --help prints it)" % (n, u))
PY
)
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
