#!/usr/bin/env python3
"""catadb lsp with a real client: Debian's Neovim, headless, configured as
the README says (its init.lua block, as it stands), through its built-in
client (tests/e2e/lsp/client.lua) opens a file, reads the
diagnostics (as catadb findings gives them for the saved file), edits the
buffer and reads them again, and asks hover and definition on a SEE-ALSO
number of a catalog. Without nvim the test is skipped, unless CI is set:
then it fails.

Usage: catadb_nvim_test.py path/to/catalist (catadb beside it)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

EDITED = (b"/* HEADER: ZEB099.07;\n"
          b"TITLE: Sorter;\n"
          b"DATE: someday;\n"
          b"SEE-ALSO: ZEB101.07;\n"
          b"*/\n"
          b"int main(void) { return 0; }\n")


def main():
    _, catadb = s.tools()
    nvim = shutil.which("nvim")
    if nvim is None:
        if os.environ.get("CI"):
            s.check(False, "nvim is missing under CI (tools/setup installs neovim)")
            s.finish()
        print("SKIP: nvim not installed")
        sys.exit(77)
    with open(os.path.join(os.path.dirname(os.path.dirname(HERE)), "README.md"), encoding="utf-8") as f:
        readme = f.read()
    m = re.search(r"Neovim \(Debian's [^\n]*\n\n```lua\n(.*?)```", readme, re.S)
    s.check(m is not None, "the README gives a Neovim configuration")
    with tempfile.TemporaryDirectory(prefix="catadb-nvim-") as work:
        lib = os.path.join(work, "library")  # ~/library, as the README has it
        os.makedirs(os.path.join(lib, "lib"))
        with open(os.path.join(lib, "lib", "sort.c"), "wb") as f:
            f.write(s.SORT_C)
        with open(os.path.join(lib, "new.c"), "wb") as f:
            f.write(EDITED)
        init = os.path.join(work, "init.lua")
        with open(init, "w", encoding="utf-8") as f:
            f.write(m.group(1) if m else "")
        r = s.run([catadb, "--db", "catalog.db", "scan", "lib"], lib)
        s.check(r.status == 0, "catalog scanned")
        r = s.run([catadb, "--db", ":memory:", "scan", "--check", "--format", "json", "new.c"], lib)
        found = [(f["line"] - 1, f["column"] - 1, f["error"], f["message"]) for f in json.loads(r.out)]
        s.check(len(found) == 2, "catadb findings of the file: %r" % found)
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_STATE_HOME=os.path.join(work, "state"),
                   PATH=os.path.dirname(catadb) + os.pathsep + os.environ.get("PATH", ""),
                   LSP_FILE=os.path.join(lib, "new.c"), LSP_LINE="3", LSP_CHAR="12",
                   LSP_OUT=os.path.join(work, "out.json"))
        p = subprocess.run([nvim, "--headless", "-u", init, "-i", "NONE", "-n",
                            "-c", "luafile " + os.path.join(HERE, "lsp", "client.lua")],
                           cwd=lib, env=env, capture_output=True, timeout=600, stdin=subprocess.DEVNULL)
        s.check(p.returncode == 0 and os.path.exists(env["LSP_OUT"]),
                "nvim ran the client: %d %r" % (p.returncode, p.stderr[-500:]))
        out = json.load(open(env["LSP_OUT"]))
        s.check(out["attached"], "the README's configuration attached catadb lsp to the C file")
        s.check(out["opened"] and [(d["line"], d["character"], d["code"], d["message"]) for d in out["first"]] == found,
                "nvim's diagnostics on open are catadb findings: %r" % out["first"])
        s.check(all(d["severity"] == 1 for d in out["first"]), "each an error")
        s.check(out["mended"] and [(d["line"], d["code"]) for d in out["edited"]] == [(0, 72)],
                "the date mended in the buffer: its diagnostic gone, the other kept: %r" % out["edited"])
        s.check(out.get("hover") == "ZEB101.07: Line sorter\nversion: 1.20\ndate: 03/05/1986\ndisk: 101\npath: lib/sort.c",
                "hover on the SEE-ALSO number: %r" % out.get("hover"))
        d = out.get("definition") or [{}]
        s.check(d[0].get("uri") == "file://" + os.path.join(lib, "lib", "sort.c") and
                d[0]["range"]["start"] == {"line": 0, "character": 0},
                "definition: the scanned file at its header: %r" % d)
        s.check(out["stopped"], "the client stopped the server")
    s.finish()


if __name__ == "__main__":
    main()
