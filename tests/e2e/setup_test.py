#!/usr/bin/env python3
"""The set-up script's choice of packages, on two kinds of machine.

tools/setup decides from the dpkg database it is given (SETUP_ADMINDIR) and
from the node and npm on PATH. Each machine is made from this machine's own
database: one whose Node.js comes from another package source and brings its
own npm (a nodejs package that conflicts with Debian's npm), and one with no
Node.js at all. apt-get resolves the chosen packages against each one
(apt-get install -s, nothing installed): the first must not ask for npm,
whose install would fail there, the second must ask for both. --list prints
every package that apt-get would install, the missing ones and what they
depend on, but none that they only recommend; an install asks apt-get for
no recommended package either (an apt-get that writes down what it is asked
stands in for the real one). The README's test command and CI run the same
script, and the README's builds are bounded by the cores.

usage: setup_test.py path/to/catalist
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalistsupport import fail, failures  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETUP = os.path.join(ROOT, "tools", "setup")

# A nodejs package as another package source builds it: npm inside, and a
# conflict with Debian's npm.
OWN_NPM_NODEJS = """Package: nodejs
Status: install ok installed
Priority: optional
Section: web
Installed-Size: 191771
Maintainer: Another Source <node@example.invalid>
Architecture: amd64
Version: 20.20.2-1other1
Replaces: nodejs-dev (<= 0.8.22), nodejs-legacy, npm (<= 1.2.14)
Provides: nodejs-dev, nodejs-doc, nodejs-legacy, npm
Depends: libc6 (>= 2.28), libgcc1 (>= 1:3.4), libstdc++6 (>= 5.2), python3, ca-certificates
Conflicts: nodejs-dev, nodejs-doc, nodejs-legacy, npm
Description: Node.js with its own npm
"""

# What the script and apt-get run, for a PATH without node and npm.
TOOLS = ["bash", "dirname", "dpkg-query", "dpkg", "grep", "apt-get", "apt-config", "id", "env",
         "cat", "sh", "uname"]


def stanzas(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [b for b in f.read().split("\n\n") if b.strip()]


def machine(work, name, drop, add, with_node):
    """A dpkg database and a PATH: this machine's packages less those in drop,
    plus the stanzas in add; node and npm on PATH only when with_node."""
    admin = os.path.join(work, name, "dpkg")
    os.makedirs(os.path.join(admin, "updates"))
    os.makedirs(os.path.join(admin, "info"))
    kept = [b for b in stanzas("/var/lib/dpkg/status")
            if b.split("\n", 1)[0].removeprefix("Package: ") not in drop]
    with open(os.path.join(admin, "status"), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n\n".join(kept + add) + "\n")
    bindir = os.path.join(work, name, "bin")
    os.makedirs(bindir)
    for t in TOOLS:
        where = shutil.which(t)
        if where:
            os.symlink(where, os.path.join(bindir, t))
    if with_node:
        for t in ("node", "npm"):
            p = os.path.join(bindir, t)
            with open(p, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(p, 0o755)
    env = dict(os.environ, SETUP_ADMINDIR=admin, PATH=bindir)
    return env, admin


# An apt-get that writes down each command line and hands simulations (-s)
# to the real one; the rest it only pretends to do.
RECORDING_APT = """#!/bin/sh
printf '%%s\\n' "$*" >> '%s'
case " $* " in *" -s "*) exec '%s' "$@" ;; esac
exit 0
"""


def recordingapt(env, log):
    """env's PATH with an apt-get (and a sudo, which only runs its command)
    that writes its command lines to log."""
    bindir = env["PATH"]
    real = os.path.realpath(os.path.join(bindir, "apt-get"))
    os.unlink(os.path.join(bindir, "apt-get"))
    for name, text in (("apt-get", RECORDING_APT % (log, real)), ("sudo", '#!/bin/sh\nexec "$@"\n')):
        with open(os.path.join(bindir, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(bindir, name), 0o755)


def installs(admin, env, names, recommends):
    """The packages that apt-get install -s of names would install."""
    args = ["apt-get", "install", "-s", "-q", "-o", "Dir::State::status=%s/status" % admin]
    r = run(args + ([] if recommends else ["--no-install-recommends"]) + names, env)
    return {line.split()[1] for line in r.stdout.decode().splitlines() if line.startswith("Inst ")}


def run(args, env):
    return subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=300)


def main():
    if not shutil.which("apt-get") or not os.path.exists("/var/lib/dpkg/status") \
            or not glob.glob("/var/lib/apt/lists/*Packages*"):
        print("no apt-get with package lists here")
        return 1 if os.environ.get("CI") else 77

    with tempfile.TemporaryDirectory(prefix="catalist-setup-") as work:
        # Node.js from another source, with its own npm.
        env, admin = machine(work, "ownnpm", {"nodejs", "npm"}, [OWN_NPM_NODEJS], True)
        got = run([SETUP, "--list"], env)
        chosen = got.stdout.decode().split()
        if got.returncode != 0:
            fail("--list with its own npm: status %d, %r" % (got.returncode, got.stderr))
        if "nodejs" in chosen or "npm" in chosen:
            fail("a node with its own npm is kept, but the script chose %r" % chosen)
        got = run([SETUP, "--simulate"], env)
        if got.returncode != 0:
            fail("the choice for a node with its own npm does not resolve: %r"
                 % got.stdout.decode()[-400:] + got.stderr.decode()[-400:])
        # The old choice, which the README's command made, fails there.
        clash = run(["apt-get", "install", "-s", "-q", "-o", "Dir::State::status=%s/status" % admin,
                     "npm"], env)
        if clash.returncode == 0:
            fail("Debian's npm installs beside a nodejs with its own npm: the fixture shows nothing")

        # No Node.js at all.
        env, admin = machine(work, "nonode", {"nodejs", "npm"}, [], False)
        got = run([SETUP, "--list"], env)
        chosen = got.stdout.decode().split()
        if "nodejs" not in chosen or "npm" not in chosen:
            fail("a machine without Node.js gets nodejs and npm, but the script chose %r" % chosen)
        # What apt-get really installs for them: their dependencies too, and
        # nothing that they only recommend.
        needed = installs(admin, env, ["nodejs", "npm"], False)
        recommended = installs(admin, env, ["nodejs", "npm"], True) - needed
        if not recommended or len(needed) <= 2:
            fail("the fixture shows nothing: nodejs and npm need %d packages, recommend %d more"
                 % (len(needed), len(recommended)))
        if not needed <= set(chosen):
            fail("--list leaves out what apt-get installs: %r" % sorted(needed - set(chosen))[:10])
        if recommended & set(chosen):
            fail("--list names packages that are only recommended: %r" % sorted(recommended & set(chosen))[:10])
        simulated = {line.split()[1] for line in run([SETUP, "--simulate"], env).stdout.decode().splitlines()
                     if line.startswith("Inst ")}
        if simulated != set(chosen):
            fail("--list and --simulate disagree: %r" % sorted(simulated ^ set(chosen))[:10])
        got = run([SETUP, "--simulate"], env)
        out = got.stdout.decode()
        if got.returncode != 0 or "Inst nodejs " not in out or "Inst npm " not in out:
            fail("the choice for a machine without Node.js does not resolve to nodejs and npm: %r"
                 % (out[-400:] + got.stderr.decode()[-400:]))

        # An install asks for no recommended package, and for the packages
        # that --list resolved.
        env, _ = machine(work, "install", {"nodejs", "npm", "groff"}, [OWN_NPM_NODEJS], True)
        log = os.path.join(work, "apt.log")
        recordingapt(env, log)
        listed = run([SETUP, "--list"], env).stdout.decode().split()
        got = run([SETUP], env)
        with open(log) as f:
            calls = [line.split() for line in f.read().splitlines()]
        install = [c for c in calls if c[:1] == ["install"] and "-s" not in c]
        if got.returncode != 0 or len(install) != 1:
            fail("an install: status %d, apt-get asked %r: %r" % (got.returncode, calls, got.stderr[-400:]))
        else:
            asked = [a for a in install[0][1:] if not a.startswith("-")]
            if "--no-install-recommends" not in install[0]:
                fail("an install takes recommended packages too: apt-get %s" % " ".join(install[0]))
            if "groff" not in asked or not set(asked) <= set(listed):
                fail("an install asks for %r, which --list (%r) does not name" % (asked, listed))

        got = run([SETUP, "--bogus"], dict(os.environ))
        if got.returncode != 2 or b"usage" not in got.stderr:
            fail("a bad option: status %d, %r" % (got.returncode, got.stderr))

    # The README's test command and CI's are one script.
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    with open(os.path.join(ROOT, ".ci", "run")) as f:
        ci = f.read().split("\n")
    if "\ntools/test\n" not in readme:
        fail("the README's test command is not tools/test")
    # Its builds run as many compilers as there are cores, as tools/test does.
    builds = [line for line in readme.split("\n") if "cmake --build" in line]
    unbounded = [line for line in builds if re.search(r'cmake --build \S+ -j(?! "\$\(nproc\)")', line)
                 or not re.search(r'cmake --build \S+ -j', line)]
    if not builds or unbounded:
        fail("the README builds with no bound on the jobs: %r" % unbounded)
    if not any(line.lstrip().startswith("tools/test") for line in ci):
        fail(".ci/run does not run tools/test")

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
