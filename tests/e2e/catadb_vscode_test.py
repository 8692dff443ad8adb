#!/usr/bin/env python3
"""catadb lsp with a client built on the protocol's npm libraries
(vscode-languageserver-protocol over vscode-jsonrpc; tests/e2e/lsp/client.mjs,
`npm ci` in tests/e2e/lsp, which tools/setup runs): position encodings,
incremental changes, a burst, completion, hover, the errors of the
protocol, shutdown and exit. Without node or the libraries the test is
skipped, unless CI is set: then it fails.

Usage: catadb_vscode_test.py path/to/catalist (catadb beside it)
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catadbsupport as s  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LIB = os.path.join(HERE, "lsp", "node_modules", "vscode-languageserver-protocol")


def main():
    _, catadb = s.tools()
    node = shutil.which("node")
    if node is None or not os.path.isdir(LIB):
        why = "node is missing" if node is None else "run npm ci in tests/e2e/lsp (tools/setup does)"
        if os.environ.get("CI"):
            s.check(False, "the npm client cannot run under CI: " + why)
            s.finish()
        print("SKIP: " + why)
        sys.exit(77)
    p = subprocess.run([node, os.path.join(HERE, "lsp", "client.mjs"), catadb], capture_output=True,
                       timeout=600, stdin=subprocess.DEVNULL)
    out = p.stdout.decode("utf-8", "replace")
    sys.stdout.write(out)
    s.check(p.returncode == 0 and "FAIL" not in out and out.count("ok   ") >= 10,
            "the npm client's checks: status %d %s" % (p.returncode, p.stderr.decode("utf-8", "replace")[-500:]))
    s.finish()


if __name__ == "__main__":
    main()
