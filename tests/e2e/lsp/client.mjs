// A client of catadb lsp on the protocol's own npm libraries
// (vscode-languageserver-protocol over vscode-jsonrpc), for
// catadb_vscode_test.py: UTF-8 positions negotiated, diagnostics of a line
// with wide characters, an incremental change, a burst of changes, keyword
// completion, hover without a catalog, the errors of an unknown method and a
// document never opened, shutdown and exit. Prints "ok ..." or "FAIL ..." a
// line per check; exits with 1 when one failed.
//
//   node client.mjs path/to/catadb
import { spawn } from "node:child_process";
import * as lsp from "vscode-languageserver-protocol/node.js";

const catadb = process.argv[2];
let failed = 0;
function check(cond, what) {
  console.log((cond ? "ok   " : "FAIL ") + what);
  if (!cond) failed++;
}

const proc = spawn(catadb, ["--db", "/nonexistent/catalog.db", "lsp"], { stdio: ["pipe", "pipe", "ignore"] });
const exited = new Promise((resolve) => proc.on("exit", (code) => resolve(code)));
const conn = lsp.createProtocolConnection(new lsp.StreamMessageReader(proc.stdout),
  new lsp.StreamMessageWriter(proc.stdin));
const waiting = [];  // [uri, version, resolve]
const seen = [];
conn.onNotification(lsp.PublishDiagnosticsNotification.type, (p) => {
  seen.push(p);
  for (let i = waiting.length - 1; i >= 0; i--) {
    if (waiting[i][0] === p.uri && waiting[i][1] === p.version) {
      waiting[i][2](p);
      waiting.splice(i, 1);
    }
  }
});
conn.listen();
const diagnostics = (uri, version) => new Promise((resolve) => {
  const had = seen.find((p) => p.uri === uri && p.version === version);
  if (had) resolve(had); else waiting.push([uri, version, resolve]);
});
async function refused(p) {
  try {
    await p;
    return null;
  } catch (e) {
    return e instanceof lsp.ResponseError ? e.code : String(e);
  }
}

const init = await conn.sendRequest(lsp.InitializeRequest.type, {
  processId: process.pid, rootUri: null, capabilities: { general: { positionEncodings: ["utf-8", "utf-16"] } },
});
check(init.capabilities.positionEncoding === "utf-8", "utf-8 negotiated when offered");
check(init.capabilities.textDocumentSync.change === lsp.TextDocumentSyncKind.Incremental, "incremental sync");
await conn.sendNotification(lsp.InitializedNotification.type, {});

const uri = "file:///work/wide.c";
const text = "/* HEADER: ZEB101.01;\nTITLE: \u00e9t\u00e9 \u{1F600};\nDATE: 3/5/86;\n*/\n";
await conn.sendNotification(lsp.DidOpenTextDocumentNotification.type,
  { textDocument: { uri, languageId: "c", version: 1, text } });
check((await diagnostics(uri, 1)).diagnostics.length === 0, "a clean header: no diagnostics");
// "TITLE: été 😀;" in UTF-8 bytes: 7 + 2 + 1 + 2 + 1 + 4 = 17 before the ';'.
await conn.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
  textDocument: { uri, version: 2 },
  contentChanges: [{ range: { start: { line: 1, character: 17 }, end: { line: 1, character: 17 } }, text: ", more" }],
});
// catadb findings puts the error at line 2, byte column 19: after the comma.
let d = (await diagnostics(uri, 2)).diagnostics;
check(d.length === 1 && d[0].code === 23 && d[0].range.start.line === 1 && d[0].range.start.character === 18,
  "an incremental change after wide characters, counted in UTF-8: " + JSON.stringify(d));
for (let v = 3; v <= 202; v++) {
  conn.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri, version: v },
    contentChanges: [{ text: v === 202 ? text.replace("3/5/86", "someday") : text.replace("3/5/86", `${v % 12 + 1}/5/86`) }],
  });
}
d = (await diagnostics(uri, 202)).diagnostics;
const versions = seen.filter((p) => p.uri === uri).map((p) => p.version);
check(d.length === 1 && d[0].code === 12 && d[0].message === "date needed in date field",
  "a burst of 200 full changes: the last text's diagnostics");
check(versions.every((v, i) => i === 0 || v > versions[i - 1]) && versions[versions.length - 1] === 202,
  `diagnostics in the order of the versions, the last text's last (${versions.length} for 200 changes)`);

const comp = await conn.sendRequest(lsp.CompletionRequest.type,
  { textDocument: { uri }, position: { line: 2, character: 0 } });
check(comp.items.map((i) => i.label).includes("SEE-ALSO:"), "keyword completion at an attribute's start");
const hover = await conn.sendRequest(lsp.HoverRequest.type,
  { textDocument: { uri }, position: { line: 0, character: 13 } });
check(hover.contents.value === "ZEB101.01: catalog not available", "hover without a catalog");
check(await refused(conn.sendRequest("catadb/nosuch", {})) === lsp.ErrorCodes.MethodNotFound,
  "an unknown method: MethodNotFound");
check(await refused(conn.sendRequest(lsp.HoverRequest.type,
  { textDocument: { uri: "file:///never.c" }, position: { line: 0, character: 0 } })) === lsp.ErrorCodes.InvalidParams,
  "a document never opened: InvalidParams");
await conn.sendRequest(lsp.ShutdownRequest.type);
await conn.sendNotification(lsp.ExitNotification.type);
check(await exited === 0, "shutdown, exit: status 0");
conn.dispose();
process.exit(failed ? 1 : 0);
