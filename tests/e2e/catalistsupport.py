"""What catalist's end-to-end scripts share: reading a file whole, noting a
failed check, running a command with its output kept.

A script imports what it uses (``from catalistsupport import fail, failures``)
and ends with ``return 1 if failures else 0``; catadb's scripts have theirs in
catadbsupport.
"""

import subprocess

failures = []  # the messages of this script's failed checks, in their order


def fail(msg):
    """Notes a failed check and prints it at once."""
    failures.append(msg)
    print("FAIL: " + msg)


def readall(path):
    """The file's bytes; None when there is no file of that name."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def run(cmd, **kw):
    """cmd run to its end, its standard output and error kept."""
    return subprocess.run(cmd, capture_output=True, **kw)
