// What a reader's browser loads and waits for on a catalog site: serves the
// site on a loopback port (no compression, as files) and opens the front
// page in a fresh headless Chromium for every query, cold (a new profile,
// the cache disabled), either from the address (index.html?q=...) or typed
// key by key into the box. For each it measures, in the page:
// - the bytes and requests loaded in all (page, style, script, index parts);
// - the time to the first results of the query on the screen: from the
//   navigation (address), or from the last key (typed), to the first frame
//   after the list is filled, or after the status tells that nothing
//   matches; "all shown" is the last change of the page's main part that
//   the query brought (its count, its facets);
// - typed, the first key: the time from the first key to its own results
//   (the rest of the query is typed once they are shown);
// - the JS heap: its peak, sampled every few ms over the whole search
//   (the heap and the array buffers, which typed arrays keep outside it),
//   and what is left after a garbage collection.
// Usage:
//   node bench/sitebrowser.mjs SITE CHROMIUM
//       the fixed list of queries below, from the address and typed, at
//       full speed and with the CPU slowed four times: a markdown table of
//       every figure against its budget, a verdict per row, the worst of
//       each column;
//   node bench/sitebrowser.mjs SITE CHROMIUM [-f FIELD] QUERY...
//       a line of figures for each query, +QUERY typed key by key, QUERY
//       from the address; -f FIELD searches the next query in one field.
// Environment: SLOW=4 slows the CPU four times for the queries given;
// DELAY=60 the ms between two keys; JSON=FILE also writes the figures as
// JSON; ONLY=3,7 runs only those rows of the fixed list; RUNS=2 measures
// the list that many times over and keeps the best of each figure (a
// loaded machine's noise); BEFORE=FILE[,FILE...], the JSON of earlier
// runs of the list (the best of them), adds a column of the figures that
// are worse than then.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { servesite } from "./siteserver.mjs";
import { budgets, verdict, table, bestof } from "./sitetable.mjs";

// The fixed list: words of bench/gen.py's library (seed 1), common and
// rare, prefixes, phrases, the operators, a field, catalog numbers.
const QUERIES = [
  { q: "sort", what: "a common word" },
  { q: "merge", what: "a common word" },
  { q: "c", what: "the word of most places (Lattice C, 00123.C)" },
  { q: "xenix", what: "a word of one field" },
  { q: "0005", what: "a rare word (a CRC)" },
  { q: "94088", what: "a rare word (a file name)" },
  { q: "zebra", what: "no entry" },
  { q: "s*", what: "a prefix of one letter" },
  { q: "pa*", what: "a prefix of two letters" },
  { q: "hash tab", what: "two words, the last in progress" },
  { q: "lattice micro", what: "two words, the last in progress" },
  { q: '"sort merge"', what: "a phrase" },
  { q: '"lattice c"', what: "a phrase of a big word" },
  { q: '"parse tree"', what: "a phrase" },
  { q: "queue OR hash", what: "OR" },
  { q: "sort -merge", what: "-word" },
  { q: "sort", field: "title", what: "a word in one field" },
  { q: "scholar", field: "authors", what: "a name in one field" },
  { q: "ZEB100.05", what: "a catalog number" },
  { q: "ZEB100", what: "a disk" },
];

const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, "..", "tests", "e2e", "site", "package.json"));
const puppeteer = require("puppeteer-core");
const DELAY = Number(process.env.DELAY || 60);

// Put into the page before its own scripts: marks the keys, the start of
// each search (search.js sets data-query on the search's heading), the
// results and the status as they change, each with the frame after it.
function hook() {
  const B = (window.__bench = { keys: [], runs: [], shown: [], told: [], last: 0, ready: -1 });
  const framed = (list, rec) => {
    list.push(rec);
    requestAnimationFrame(() => { rec.frame = performance.now(); });
  };
  document.addEventListener("keydown", () => B.keys.push(performance.now()), true);
  new MutationObserver((recs) => {
    const t = performance.now();
    const main = document.getElementById("main");
    let changed = false;
    for (const r of recs) {
      const el = r.target;
      if (r.type === "attributes") {
        if (r.attributeName === "data-query") B.runs.push(t);
        else if (el === document.documentElement && B.ready < 0) B.ready = t;
        continue;
      }
      if (main && main.contains(el) && B.runs.length > 0) changed = true;
      if (el.id === "results" && r.addedNodes.length > 0) framed(B.shown, { t, frame: -1 });
      else if (el.id === "status") framed(B.told, { t, frame: -1, text: el.textContent });
    }
    if (changed) B.last = t;
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-query", "data-search-ready"] });
}

// In the page: the first results after the time from (the first list
// filled, or a final status) of the first search begun at from or after;
// and the final status of that search. Times are those of the frames.
function resultsafter(from) {
  const B = window.__bench;
  const start = B.runs.find((t) => t >= from) ?? from;
  // A status that a search leaves when it is done: a count, nothing, or
  // why it cannot search; not one shown while it loads or works.
  const final = (text) => /match|^No entry|^Cannot search/.test(text);
  const told = B.told.find((r) => r.t >= start && final(r.text) && r.frame >= 0);
  if (!told) return null;
  const shown = B.shown.find((r) => r.t >= start && r.t <= told.t && r.frame >= 0);
  return { first: (shown || told).frame, told: told.frame, status: told.text, last: B.last };
}

const { server, base } = await servesite(process.argv[2]);
const chromium = process.argv[3];

// One query in a fresh browser: {bytes, requests, parts: [[name, bytes]...]
// largest first, first, all, firstkey, ready (the search ready, from the
// navigation), heap (peak), end (as the search ends), after (after a
// collection), the same without array buffers (heapused, endused,
// afterused), status}, times in ms.
async function measure({ q, field }, typed, rate) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "catadb-bench-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: false, pipe: true, userDataDir: profile, args });
  try {
    const page = await browser.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
    if (rate > 1) await cdp.send("Emulation.setCPUThrottlingRate", { rate });
    await page.evaluateOnNewDocument(hook);
    const out = { bytes: 0, requests: 0, parts: [], heap: 0, heapused: 0 };
    let inflight = 0, idle = null;
    const urls = new Map();
    cdp.on("Network.requestWillBeSent", (e) => {
      inflight++;
      out.requests++;
      urls.set(e.requestId, e.request.url);
    });
    const ended = () => {
      if (--inflight === 0 && idle) idle();
    };
    cdp.on("Network.loadingFinished", (e) => {
      out.bytes += e.encodedDataLength;
      out.parts.push([urls.get(e.requestId).slice(base.length).replace(/\?.*/, ""), e.encodedDataLength]);
      ended();
    });
    cdp.on("Network.loadingFailed", ended);
    // The heap's peak: sampled from before the navigation to the end.
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const h = await cdp.send("Runtime.getHeapUsage");
        out.heapused = Math.max(out.heapused, h.usedSize);
        out.heap = Math.max(out.heap, h.usedSize + (h.backingStorageSize || 0));
        await new Promise((r) => setTimeout(r, 4));
      }
    })();
    const done = (from) => page.waitForFunction(resultsafter, { polling: "raf", timeout: 0 }, from);
    const url = base + "index.html" + (typed ? "" : "?" + new URLSearchParams(field ? { q, field } : { q }));
    await page.goto(url);
    await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1", { polling: "raf", timeout: 0 });
    let from = 0;
    if (typed) {
      if (field) await page.select("#field", field);
      await page.focus("#q");
      const keys = [...q];
      await page.keyboard.type(keys[0]);
      const key1 = await page.evaluate(() => window.__bench.keys[0]);
      const r1 = await (await done(key1)).jsonValue();
      out.firstkey = r1.first - key1;
      if (keys.length > 1) await page.keyboard.type(keys.slice(1).join(""), { delay: DELAY });
      from = await page.evaluate(() => window.__bench.keys.at(-1));
    }
    const r = await (await done(from)).jsonValue();
    // Whatever the search still loads once its status is told (facets):
    // until the network is idle over two frames.
    for (;;) {
      if (inflight > 0) await new Promise((res) => { idle = res; });
      idle = null;
      await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res))));
      if (inflight === 0) break;
    }
    const last = await page.evaluate(() => window.__bench.last);
    sampling = false;
    await sampler;
    const end = await cdp.send("Runtime.getHeapUsage");
    out.end = end.usedSize + (end.backingStorageSize || 0);
    out.endused = end.usedSize;
    out.heap = Math.max(out.heap, out.end);
    out.heapused = Math.max(out.heapused, out.endused);
    out.first = r.first - from;
    out.all = Math.max(r.told, last) - from;
    out.status = r.status;
    out.ready = await page.evaluate(() => window.__bench.ready);
    await cdp.send("HeapProfiler.collectGarbage");
    const h = await cdp.send("Runtime.getHeapUsage");
    out.after = h.usedSize + (h.backingStorageSize || 0);
    out.afterused = h.usedSize;
    out.parts.sort((a, b) => b[1] - a[1]);
    return out;
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function chromiumversion() {
  const browser = await puppeteer.launch({ executablePath: chromium, headless: false, pipe: true,
    args: ["--headless", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])] });
  const v = await browser.version();
  await browser.close();
  return v;
}

const KiB = (b) => (b / 1024).toFixed(0);
const MiB = (b) => (b / 1048576).toFixed(1);
const given = process.argv.slice(4);
const figures = [];
if (given.length > 0) {
  const rate = Number(process.env.SLOW || 1);
  for (let i = 0; i < given.length; i++) {
    let field = "";
    if (given[i] === "-f") {
      field = given[i + 1];
      i += 2;
    }
    const typed = given[i].startsWith("+");
    const query = { q: typed ? given[i].slice(1) : given[i], field };
    const m = await measure(query, typed, rate);
    figures.push({ ...query, typed, rate, ...m });
    console.log(`${typed ? "typed" : "address"} '${query.q}'${field ? " in " + field : ""}: ${m.status} ${KiB(m.bytes)} KiB in ${m.requests} files;` +
      ` JS heap peak ${MiB(m.heap)} MiB, ${MiB(m.end)} MiB at the end, ${MiB(m.after)} MiB after a collection` +
      ` (without array buffers: ${MiB(m.heapused)}, ${MiB(m.endused)}, ${MiB(m.afterused)});` +
      ` ready ${m.ready.toFixed(0)} ms, first results ${m.first.toFixed(0)} ms, all shown ${m.all.toFixed(0)} ms` +
      (typed ? `, first key ${m.firstkey.toFixed(0)} ms` : "") + `; largest: ${m.parts.slice(0, 3).map(([n, b]) => `${n} ${KiB(b)} KiB`).join(", ")}`);
  }
} else {
  const loadstart = os.loadavg().map((v) => v.toFixed(1)).join(", ");
  const only = process.env.ONLY ? process.env.ONLY.split(",").map(Number) : null;
  const runs = [];
  for (let run = 0; run < Number(process.env.RUNS || 1); run++) {
    const rows = [];
    for (let i = 0; i < QUERIES.length; i++) {
      if (only && !only.includes(i + 1)) continue;
      for (const typed of [false, true]) {
        const fast = await measure(QUERIES[i], typed, 1);
        const slow = await measure(QUERIES[i], typed, 4);
        const row = { n: i + 1, ...QUERIES[i], typed, fast, slow };
        rows.push(row);
        process.stderr.write(`${i + 1} ${typed ? "typed" : "address"} ${QUERIES[i].q}: ${fast.status} ${verdict(row)}\n`);
      }
    }
    runs.push(rows);
  }
  const rows = bestof(runs);
  for (const row of rows) row.verdict = verdict(row);
  figures.push(...rows);
  const before = process.env.BEFORE
    ? bestof(process.env.BEFORE.split(",").map((f) => JSON.parse(fs.readFileSync(f, "utf8")).figures)) : null;
  const load = os.loadavg().map((v) => v.toFixed(1)).join(", ");
  console.log(table(rows, budgets, before));
  console.log(`\n${await chromiumversion()}; ${os.cpus().length} CPUs; load average ${loadstart} at the start, ${load} at the end` +
    (runs.length > 1 ? `; the best of ${runs.length} runs.` : "."));
}
if (process.env.JSON) fs.writeFileSync(process.env.JSON, JSON.stringify({ budgets, figures }, null, 1) + "\n");
server.close();
