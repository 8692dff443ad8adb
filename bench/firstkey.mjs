// The time from a key to the first result of a catalog site, as a reader
// types: serves the site on a loopback port (as files, no compression),
// opens the front page in a fresh headless Chromium for each query, waits
// until the search is ready, then types the query key by key and notes, in
// the page's own clock, when the first key went down and when the first
// result element appeared; and the status then, the bytes loaded in all,
// the JS heap's highest sample (every 10 ms while the results came) and
// after the search, and the highest sample of the typed arrays' buffers,
// which that heap does not count. A query written =QUERY is opened from the address
// instead: the time is from the navigation's start.
// Usage: node bench/firstkey.mjs SITE CHROMIUM QUERY...; SLOW=4 slows the
// CPU four times; PROFILE=FILE writes a CPU profile of the first query
// (from its first key to its results) to FILE, as Chromium's tools read it,
// and prints the functions of most time of their own.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { servesite } from "./siteserver.mjs";

const [site, chromium, ...queries] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, "..", "tests", "e2e", "site", "package.json"));
const puppeteer = require("puppeteer-core");

const { server, base } = await servesite(site);

// Notes the first key and the first result, in the page's clock.
const watch = () => {
  window.__t = {};
  document.addEventListener("keydown", () => { window.__t.key ??= performance.now(); }, true);
  const note = () => {
    if (document.querySelector("#results li")) window.__t.result ??= performance.now();
  };
  new MutationObserver(note).observe(document, { childList: true, subtree: true });
};

let profiled = false;
for (const spec of queries) {
  const fromaddress = spec.startsWith("=");
  const query = fromaddress ? spec.slice(1) : spec;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "catadb-firstkey-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: false, pipe: true, userDataDir: profile, args });
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  if (process.env.SLOW) await cdp.send("Emulation.setCPUThrottlingRate", { rate: Number(process.env.SLOW) });
  let bytes = 0, files = 0;
  cdp.on("Network.loadingFinished", (e) => {
    bytes += e.encodedDataLength;
    files++;
  });
  const profiling = process.env.PROFILE && !profiled;
  if (profiling) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  }
  await page.evaluateOnNewDocument(watch);
  let peak = 0, buffers = 0, sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const m = await cdp.send("Runtime.getHeapUsage").catch(() => null);
      if (m) {
        peak = Math.max(peak, m.usedSize);
        buffers = Math.max(buffers, m.backingStorageSize || 0);
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  if (fromaddress && profiling) await cdp.send("Profiler.start");
  await page.goto(base + (fromaddress ? "index.html?q=" + encodeURIComponent(query) : "index.html"));
  await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1", { timeout: 600000 });
  if (!fromaddress) {
    if (profiling) await cdp.send("Profiler.start");
    await page.type("#q", query, { delay: 60 });
  }
  await page.waitForFunction(() => window.__t.result !== undefined ||
    /^No entry|^Cannot/.test(document.getElementById("status").textContent), { timeout: 600000, polling: 5 });
  await page.waitForFunction(() => !/^(|Loading the search index\.)$/.test(document.getElementById("status").textContent),
    { timeout: 600000, polling: 5 });
  if (profiling) {
    const { profile: p } = await cdp.send("Profiler.stop");
    fs.writeFileSync(process.env.PROFILE, JSON.stringify(p));
    const self = new Map(), dt = p.timeDeltas, byid = new Map(p.nodes.map((n) => [n.id, n]));
    p.samples.forEach((id, i) => {
      const f = byid.get(id).callFrame;
      const name = `${f.functionName || "(anonymous)"} ${path.basename(f.url)}:${f.lineNumber + 1}`;
      self.set(name, (self.get(name) || 0) + (dt[i] || 0));
    });
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 15);
    for (const [name, us] of top) console.log(`  ${(us / 1000).toFixed(1).padStart(8)} ms  ${name}`);
    profiled = true;
  }
  sampling = false;
  await sampler;
  const t = await page.evaluate(() => window.__t);
  const status = await page.$eval("#status", (e) => e.textContent);
  const heap = (await page.metrics()).JSHeapUsedSize;
  const took = t.result === undefined ? "no result element" :
    fromaddress ? `first result ${t.result.toFixed(0)} ms after the navigation began` :
    `first result ${(t.result - t.key).toFixed(0)} ms after the first key`;
  console.log(`${fromaddress ? "address" : "typed"} '${query}'${process.env.SLOW ? " (CPU /" + process.env.SLOW + ")" : ""}: ` +
    `${took}; ${status} ${(bytes / 1024).toFixed(0)} KiB in ${files} files; JS heap peak ${(peak / 1048576).toFixed(1)} MiB, ` +
    `${(heap / 1048576).toFixed(1)} MiB after; typed arrays' buffers (outside that heap) peak ${(buffers / 1048576).toFixed(1)} MiB`);
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
server.close();
