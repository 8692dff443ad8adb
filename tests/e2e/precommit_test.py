#!/usr/bin/env python3
"""The project's .pre-commit-hooks.yaml under the real pre-commit framework
(Debian: pre-commit): a scratch git repository takes the hook from a
repository that holds the project's hooks file, with the README's
.pre-commit-config.yaml (its URL that repository's, its rev the commit that
`git ls-remote URL HEAD` prints, as the README says), installs it as its git
pre-commit hook, and commits. A commit that adds a file with a bad header is
refused with path:line:column of the error, and nothing is committed; a
commit of good headers goes through; a file that is not C is not checked; a
file without a header passes catalist-headers and is refused by
catalist-headers-required.
Without pre-commit or git the test is skipped, unless CI is set: then it
fails.

Usage: precommit_test.py path/to/catalist (catadb beside it)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HOOKS = os.path.join(os.path.dirname(os.path.dirname(HERE)), ".pre-commit-hooks.yaml")
README = os.path.join(os.path.dirname(os.path.dirname(HERE)), "README.md")


def readmeconfig():
    """The README's .pre-commit-config.yaml, its repository URL and its rev."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"\n#### Before a commit\n.*?\n```yaml\n(.*?)```\n", text, re.S)
    assert m, "the README has no pre-commit configuration"
    config = m.group(1)
    url = re.search(r"^- repo: (\S+)$", config, re.M)
    rev = re.search(r"^  rev: (\S+)$", config, re.M)
    assert url and rev, "the README's configuration names no repo or rev: %r" % config
    return config, url.group(1), rev.group(1)

BAD_H = b"/* HEADER: ZEB101.09;\nTITLE: Bad date;\nDATE: someday;\n*/\n"


def git(args, cwd, env):
    return subprocess.run(["git"] + args, cwd=cwd, env=env, capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=300)


def main():
    _, catadb = s.tools()
    precommit, gitexe = shutil.which("pre-commit"), shutil.which("git")
    if precommit is None or gitexe is None:
        why = "no pre-commit (Debian: pre-commit)" if precommit is None else "no git"
        if os.environ.get("CI"):
            s.check(False, "pre-commit hook cannot run under CI: " + why)
        else:
            print("SKIP pre-commit hook: " + why)
        s.finish()
    work = tempfile.mkdtemp(prefix="catadb-precommit-")
    try:
        env = dict(os.environ, HOME=work, PRE_COMMIT_HOME=os.path.join(work, "cache"),
                   PATH=os.path.dirname(catadb) + os.pathsep + os.environ.get("PATH", ""),
                   GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org")
        # The repository the hook comes from: the project's hooks file alone.
        hooks = os.path.join(work, "hooks")
        os.makedirs(hooks)
        shutil.copy(HOOKS, hooks)
        for a in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-qm", "hooks"]):
            r = git(a, hooks, env)
            assert r.returncode == 0, r
        # The README's configuration, with this repository and its commit.
        config, url, pinned = readmeconfig()
        s.check(re.fullmatch(r"[0-9a-f]{40}", pinned) is not None,
                "the README pins a commit, as the repository has no release tag: rev %r" % pinned)
        rev = git(["ls-remote", hooks, "HEAD"], work, env).stdout.decode().split("\t")[0]
        s.check(rev == git(["rev-parse", "HEAD"], hooks, env).stdout.decode().strip(),
                "git ls-remote URL HEAD prints the commit: %r" % rev)
        config = config.replace("- repo: " + url + "\n", "- repo: " + hooks + "\n", 1)
        config = config.replace("  rev: " + pinned + "\n", "  rev: " + rev + "\n", 1)

        lib = os.path.join(work, "lib")
        os.makedirs(os.path.join(lib, "src"))
        with open(os.path.join(lib, ".pre-commit-config.yaml"), "w") as f:
            f.write(config)
        s.check(git(["init", "-q", "-b", "main"], lib, env).returncode == 0, "git init")
        r = subprocess.run([precommit, "install"], cwd=lib, env=env, capture_output=True, timeout=300)
        s.check(r.returncode == 0, "pre-commit install: %r" % (r.stdout + r.stderr))
        git(["add", ".pre-commit-config.yaml"], lib, env)
        r = git(["commit", "-qm", "config"], lib, env)
        s.check(r.returncode == 0, "a commit without C files goes through: %r" % (r.stdout + r.stderr))

        s.writefiles(os.path.join(lib, "src"), {"sort.c": s.SORT_C, "bad.h": BAD_H, "notes.txt": BAD_H})
        git(["add", "src"], lib, env)
        r = git(["commit", "-qm", "bad"], lib, env)
        out = r.stdout + r.stderr
        s.check(r.returncode != 0, "a commit with a bad header is refused: %r" % out)
        s.check(b"src/bad.h:3:14: error 12: date needed in date field" in out,
                "the refusal shows path:line:column of the error: %r" % out)
        s.check(b"notes.txt" not in out, "a file that is not C is not checked")
        s.check(git(["rev-list", "--count", "HEAD"], lib, env).stdout.strip() == b"1", "nothing was committed")

        with open(os.path.join(lib, "src", "bad.h"), "wb") as f:
            f.write(s.WC_C)
        git(["add", "src"], lib, env)
        r = git(["commit", "-qm", "good"], lib, env)
        s.check(r.returncode == 0, "a commit of good headers goes through: %r" % (r.stdout + r.stderr))
        s.check(git(["rev-list", "--count", "HEAD"], lib, env).stdout.strip() == b"2", "and is committed")
        s.check(sorted(os.listdir(lib)) == [".git", ".pre-commit-config.yaml", "src"],
                "the hook leaves no database behind: %r" % os.listdir(lib))

        # A file without a header passes the first hook; the second refuses it.
        s.writefiles(os.path.join(lib, "src"), {"plain.c": b"int plain;\n"})
        git(["add", "src"], lib, env)
        r = git(["commit", "-qm", "plain"], lib, env)
        s.check(r.returncode == 0, "catalist-headers lets a file without a header through: %r" % (r.stdout + r.stderr))
        with open(os.path.join(lib, ".pre-commit-config.yaml"), "w") as f:
            f.write("repos:\n- repo: %s\n  rev: %s\n  hooks:\n  - id: catalist-headers-required\n" % (hooks, rev))
        git(["add", ".pre-commit-config.yaml"], lib, env)
        s.check(git(["commit", "-qm", "required"], lib, env).returncode == 0, "the config of the second hook is committed")
        s.writefiles(os.path.join(lib, "src"), {"more.c": b"\n/* more */\nint more;\n"})
        git(["add", "src"], lib, env)
        r = git(["commit", "-qm", "more"], lib, env)
        out = r.stdout + r.stderr
        s.check(r.returncode != 0 and b"src/more.c:1:1: error 100: file does not begin with a header" in out,
                "catalist-headers-required refuses a file without a header: %r" % out)
        s.check(git(["rev-list", "--count", "HEAD"], lib, env).stdout.strip() == b"4", "and it is not committed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    s.finish()


if __name__ == "__main__":
    main()
