"""A client of catadb lsp for the end-to-end tests: the server run over
pipes, messages framed by Content-Length, and every byte the server writes
on standard output read as a message, so that anything else there fails.

Document text goes out as bytes: bytes that are not UTF-8 are sent as the
lone surrogates \\udc80 to \\udcff (Python's surrogateescape), which the
server reads back as those bytes.
"""
import json
import os
import select
import subprocess

# A guard against a server that hangs, not a measure of speed.
HANG = 120


class protocolerror(Exception):
    pass


def text(b):
    """Bytes as a str that json.dumps sends as the server reads them."""
    return b.decode("utf-8", "surrogateescape")


class client:
    def __init__(self, catadb, args=(), cwd=None, stderr=None, opts=()):
        self.p = subprocess.Popen([catadb] + list(args) + ["lsp"] + list(opts), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=stderr if stderr is not None else subprocess.DEVNULL,
                                  cwd=cwd)
        self.buf = b""
        self.nextid = 0
        self.notes = []  # the notifications read while waiting for answers

    def raw(self, b):
        self.p.stdin.write(b)
        self.p.stdin.flush()

    def frame(self, body):
        return b"Content-Length: %d\r\n\r\n" % len(body) + body

    def send(self, msg):
        self.raw(self.frame(json.dumps(msg).encode()))

    def request(self, method, params=None, send=True):
        self.nextid += 1
        m = {"jsonrpc": "2.0", "id": self.nextid, "method": method}
        if params is not None:
            m["params"] = params
        if send:
            self.send(m)
        return self.nextid

    def notify(self, method, params=None):
        m = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            m["params"] = params
        self.send(m)

    def _more(self):
        r, _, _ = select.select([self.p.stdout], [], [], HANG)
        if not r:
            raise protocolerror("no answer within %d s" % HANG)
        b = os.read(self.p.stdout.fileno(), 1 << 20)
        if not b:
            raise EOFError
        self.buf += b

    def read(self):
        """The next message; a byte that is not part of one raises."""
        while b"\r\n\r\n" not in self.buf:
            self._more()
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        if len(lines) != 1 or not lines[0].startswith(b"Content-Length: "):
            raise protocolerror("not a message header: %r" % head[:200])
        n = int(lines[0][16:])
        self.buf = rest
        while len(self.buf) < n:
            self._more()
        body, self.buf = self.buf[:n], self.buf[n:]
        return json.loads(body)

    def answer(self, rid):
        """The response to request rid; notifications before it are kept."""
        while True:
            m = self.read()
            if "id" in m and "method" not in m:
                if m["id"] != rid:
                    raise protocolerror("answer to %r while waiting for %r" % (m["id"], rid))
                return m
            self.notes.append(m)

    def call(self, method, params=None):
        return self.answer(self.request(method, params))

    def diagnostics(self, uri):
        """The next diagnostics of uri (kept ones first)."""
        while True:
            for i, m in enumerate(self.notes):
                if m.get("method") == "textDocument/publishDiagnostics" and m["params"]["uri"] == uri:
                    del self.notes[i]
                    return m["params"]
            self.notes.append(self.read())

    def initialize(self, encodings=None):
        caps = {}
        if encodings is not None:
            caps["general"] = {"positionEncodings": encodings}
        r = self.call("initialize", {"processId": None, "rootUri": None, "capabilities": caps})
        self.notify("initialized", {})
        return r

    def open(self, uri, data, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "c", "version": version, "text": text(data)}})

    def stop(self):
        """shutdown, exit: the exit status."""
        self.call("shutdown")
        self.notify("exit")
        return self.wait()

    def wait(self):
        self.p.stdin.close()
        st = self.p.wait(HANG)
        rest = self.p.stdout.read()
        if self.buf or rest:
            raise protocolerror("after the last message: %r" % (self.buf + rest)[:200])
        return st
