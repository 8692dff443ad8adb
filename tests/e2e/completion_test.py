#!/usr/bin/env python3
"""The bash completion of catalist and catadb (completion/): bash, started
without any start-up file, loads each script and completes command lines
the way readline asks, word by word: catalist's glued options and the list
file after -o; catadb's commands, each command's options, the values of
--format and --field, --db's :memory:, scan's directories and C files.
The commands and formats offered are those that catadb --help names.

Usage: completion_test.py path/to/catalist (catadb beside it)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The words typed so far (the last one being completed) and what is offered.
CASES = [
    ("catalist", ["catalist", "-"], ["-d", "-n", "-o", "-t"]),
    ("catalist", ["catalist", "-t"], ["-t"]),
    ("catalist", ["catalist", "-ohd"], ["-ohdrout"]),
    ("catalist", ["catalist", "-osub/"], ["-osub/deep"]),
    ("catalist", ["catalist", "-n1"], []),
    ("catadb", ["catadb", ""], ["backup", "disk", "dups", "export", "find", "findings", "load", "lsp", "reindex", "scan",
                               "show", "site"]),
    ("catadb", ["catadb", "lsp", "--"], ["--db", "--help"]),
    ("catadb", ["catadb", "fi"], ["find", "findings"]),
    ("catadb", ["catadb", "--"], ["--db", "--help", "--version"]),
    ("catadb", ["catadb", "--db", "x.db", "--"], ["--db", "--help"]),  # --version stands alone
    ("catadb", ["catadb", "--db", ":m"], [":memory:"]),
    ("catadb", ["catadb", "--db", "cat"], ["catalog.db"]),
    ("catadb", ["catadb", "--db", "x.db", "sc"], ["scan"]),
    ("catadb", ["catadb", "--db=x.db", "sc"], ["scan"]),
    ("catadb", ["catadb", "--db", "=", "x.db", "sc"], ["scan"]),
    ("catadb", ["catadb", "scan", "--"], ["--check", "--db", "--forget", "--format", "--help", "--include",
                                          "--require-header"]),
    ("catadb", ["catadb", "scan", "--check", "--format", ""], ["github", "json", "sarif", "text"]),
    ("catadb", ["catadb", "findings", "--format", "s"], ["sarif"]),
    ("catadb", ["catadb", "findings", "--format", "=", "g"], ["github"]),
    ("catadb", ["catadb", "findings", "--format=j"], ["json"]),
    ("catadb", ["catadb", "findings", "--"], ["--db", "--format", "--help", "--json", "--require-header"]),
    ("catadb", ["catadb", "find", "--field", "s"], ["see-also", "system"]),
    ("catadb", ["catadb", "export", "--"], ["--csv", "--db", "--format", "--help", "--json"]),
    ("catadb", ["catadb", "export", "--format", ""], ["csv", "json"]),
    ("catadb", ["catadb", "export", "--format=j"], ["json"]),
    ("catadb", ["catadb", "scan", "s"], ["sort.c", "sub"]),
    ("catadb", ["catadb", "site", "s"], ["sub"]),
    ("catadb", ["catadb", "load", "h"], ["hdrout"]),
]


def main():
    _, catadb = s.tools()
    bash = shutil.which("bash")
    if bash is None:
        s.check(False, "bash is there")
        s.finish()
    work = tempfile.mkdtemp(prefix="catadb-completion-")
    try:
        s.writefiles(work, {"sort.c": b"", "notes.txt": b"", "hdrout": b"", "catalog.db": b""})
        os.makedirs(os.path.join(work, "sub", "deep"))
        script = ["set -u", "source %s/completion/catalist" % ROOT, "source %s/completion/catadb" % ROOT,
                  "complete -p catalist catadb",
                  "comp() { local f=$1; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
                  " COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=();"
                  " $f \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]:-}\";"
                  " printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | tr '\\n' ' '; echo; }"]
        for prog, words, _ in CASES:
            script.append(" ".join(["comp", "_" + prog] + ["'%s'" % w for w in words]))
        p = subprocess.run([bash, "--norc", "--noprofile"], input="\n".join(script).encode(), cwd=work,
                           capture_output=True, timeout=60)
        lines = p.stdout.decode().split("\n")
        s.check(p.returncode == 0 and p.stderr == b"", "bash loads both scripts: %r" % p.stderr)
        s.check(lines[0] == "complete -o default -F _catalist catalist" and
                lines[1] == "complete -o filenames -F _catadb catadb", "registered: %r" % lines[:2])
        for (prog, words, want), got in zip(CASES, lines[2:]):
            s.check(got.split() == sorted(want), "%s: %r gives %r (%r)" % (prog, " ".join(words), want, got))

        # The commands and formats that catadb's help names are the ones offered.
        helptext = s.run([catadb, "--help"], work).out.decode()
        block = helptext.split("Commands:\n")[1].split("\n\n")[0]
        named = sorted(re.findall(r"^  ([a-z]+)", block, re.M))
        s.check(named == sorted(CASES[5][2]), "every command of catadb --help is completed: %r" % named)
        s.check("text, json, sarif or github" in " ".join(helptext.split()),
                "the formats completed are the ones findings --help names")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    s.finish()


if __name__ == "__main__":
    main()
