#!/usr/bin/env python3
"""The CI script, .ci/run, over stand-ins for what its stages run: every
stage runs though an earlier one failed, a stage ends at its own first
failing command, a summary line per stage says pass or FAIL and the
seconds, and the status is 1 when any stage failed, 0 when none did.

A copy of .ci/run in a scratch tree finds stand-ins there for the house
rules, tools/test and the fuzz run, and for cmake and ctest on its PATH;
each writes its name and arguments to a log and exits with the status the
case gives it.

Usage: ci_test.py path/to/catalist (unused: the script is found beside this one)
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(os.path.dirname(os.path.dirname(HERE)), ".ci", "run")

STAGES = ["house rules", "the README's test command, with warnings as errors",
          "build and test under AddressSanitizer and UndefinedBehaviorSanitizer",
          "build and test under ThreadSanitizer (checking ahead in worker threads)",
          "fuzz the header check and the whole run"]
SUMMARY = re.compile(r"(pass|FAIL \(status \d+\)) +(\d+\.\d) s  (.*)")

# A stand-in: logs "name args" and exits with the status its case gives it
# (CITEST_FAILS: "name=status" fails every call, "name:arg=status" a call
# with that argument), else 0.
STANDIN = """#!/bin/bash
me=$(basename "$0")
echo "$me $*" >> "$CITEST_LOG"
for f in $CITEST_FAILS; do
    [ "$me" = "${f%=*}" ] && exit "${f##*=}"
    for a in "$@"; do
        [ "$me:$a" = "${f%=*}" ] && exit "${f##*=}"
    done
done
exit 0
"""


def runci(top, fails):
    """Runs the copy of .ci/run under top with the stand-ins failing as
    fails says: status, standard output, the log of what ran."""
    log = os.path.join(top, "log")
    if os.path.exists(log):
        os.unlink(log)
    env = dict(os.environ, PATH=os.path.join(top, "bin") + os.pathsep + os.environ["PATH"],
               CITEST_LOG=log, CITEST_FAILS=" ".join(fails))
    p = subprocess.run(["bash", os.path.join(top, ".ci", "run")], cwd="/", env=env, capture_output=True,
                       text=True, timeout=120)
    with open(log) as f:
        ran = f.read().splitlines()
    return p.returncode, p.stdout, ran


def main():
    failures = []

    def check(cond, what):
        print(("ok   " if cond else "FAIL ") + what)
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="catalist-ci-") as top:
        os.makedirs(os.path.join(top, ".ci"))
        shutil.copy(RUN, os.path.join(top, ".ci", "run"))
        for name in ("tests/houserules.sh", "tools/test", "tests/fuzz/run.sh", "bin/cmake", "bin/ctest"):
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(STANDIN)
            os.chmod(path, stat.S_IRWXU)

        # The first stage fails, and the sanitizer stage at its first command.
        status, out, ran = runci(top, ["houserules.sh=1", "cmake:-DCATALIST_SANITIZE=ON=3"])
        check(status == 1, "a failed stage: status 1 at the end (%d)" % status)
        ran = [re.sub(r"-j \d+", "-j N", r) for r in ran]
        check(ran == [
            "houserules.sh ",
            "test build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCATALIST_WERROR=ON",
            "cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DCATALIST_WERROR=ON -DCATALIST_SANITIZE=ON",
            "cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCATALIST_WERROR=ON -DCATALIST_TSAN=ON",
            "cmake --build build-tsan -j N --target catalist unittests catadb",
            "ctest --test-dir build-tsan --output-on-failure -j N -R "
            "^(ahead\\.|e2e\\.threads_test|e2e\\.consolefull_test|e2e\\.catadb_scan_test|golden\\.|driver\\.)",
            "run.sh build-fuzz 60"],
            "every stage runs after a failed one; the failed one stops at its failing command: %r" % ran)
        lines = out.splitlines()
        at = lines.index("== summary") if "== summary" in lines else len(lines)
        got = [SUMMARY.fullmatch(l) for l in lines[at + 1:]]
        check(all(got) and [m.group(3) for m in got] == STAGES,
              "a summary line per stage, in order: %r" % lines[at:])
        check(all(got) and [m.group(1) for m in got] == ["FAIL (status 1)", "pass", "FAIL (status 3)", "pass", "pass"],
              "each says whether it passed: %r" % lines[at:])
        check(all("== " + n in lines for n in STAGES), "each stage's heading stands before its output")

        # Nothing fails.
        status, out, ran = runci(top, [])
        lines = out.splitlines()
        at = lines.index("== summary") if "== summary" in lines else len(lines)
        check(status == 0 and len(ran) == 9 and [l.split()[0] for l in lines[at + 1:]] == ["pass"] * 5,
              "all stages pass: status 0, each one passed (%d, %r)" % (status, lines[at:]))

        # The last stage alone fails.
        status, out, _ = runci(top, ["run.sh:build-fuzz=2"])
        check(status == 1 and out.splitlines()[-1].startswith("FAIL (status 2)"),
              "a failure in the last stage alone fails the run (%d)" % status)

    if failures:
        print("\n%d check(s) failed" % len(failures))
        return 1
    print("\nall checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
