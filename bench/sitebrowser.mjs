// What a reader's browser loads from a catalog site: serves the site on a
// loopback port (no compression, as files), opens the front page in a fresh
// headless Chromium for each query and prints the bytes loaded in all (page,
// style, script, index parts), the JS heap after the search (and after a
// garbage collection) and the times to a ready search and to the results.
// Usage: node bench/sitebrowser.mjs SITE CHROMIUM QUERY...; a query typed
// key by key is written +QUERY, one opened from the address as it stands.
// SLOW=4 slows the CPU four times, as a phone is slower. FACETS=1 waits
// for the facets beside the results too, as the page counts them unasked,
// and gives their bytes apart; FACETS=all also presses the button that
// counts the rest of many hits.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const [site, chromium, ...queries] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, "..", "tests", "e2e", "site", "package.json"));
const puppeteer = require("puppeteer-core");

const root = fs.realpathSync(site);
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
  if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404);
    res.end();
    return;
  }
  const types = { ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript" };
  res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}/`;

for (const spec of queries) {
  const typed = spec.startsWith("+");
  const query = typed ? spec.slice(1) : spec;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "catadb-bench-"));
  const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: false, pipe: true, userDataDir: profile, args });
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  if (process.env.SLOW) await cdp.send("Emulation.setCPUThrottlingRate", { rate: Number(process.env.SLOW) });
  let bytes = 0, files = 0, facetbytes = 0;
  const urls = new Map();
  cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, e.request.url));
  cdp.on("Network.loadingFinished", (e) => {
    bytes += e.encodedDataLength;
    files++;
    if (/\/i\/fn?(-[^/]*)?\.js$/.test(urls.get(e.requestId) || "")) facetbytes += e.encodedDataLength;
  });
  const t0 = Date.now();
  await page.goto(base + (typed ? "index.html" : "index.html?q=" + encodeURIComponent(query)));
  await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1", { timeout: 600000 });
  const ready = Date.now() - t0;
  if (typed) await page.type("#q", query, { delay: 60 });
  await page.waitForFunction(() => !/^(|Loading the search index\.)$/.test(document.getElementById("status").textContent), { timeout: 600000, polling: 20 });
  await new Promise((r) => setTimeout(r, 300));
  const shown = Date.now() - t0;
  const facets = () => page.waitForFunction(() => {
    const f = document.getElementById("facets");
    return !f || f.hidden || f.dataset.state === "counted";
  }, { timeout: 600000, polling: 20 });
  if (process.env.FACETS) await facets();
  if (process.env.FACETS === "all" && (await page.$("#facets button.count"))) {
    await page.click("#facets button.count");
    await page.waitForFunction(() => !document.querySelector("#facets button.count"), { timeout: 600000, polling: 20 });
    await facets();
  }
  const counted = Date.now() - t0;
  const status = await page.$eval("#status", (e) => e.textContent);
  const before = (await page.metrics()).JSHeapUsedSize;
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = (await page.metrics()).JSHeapUsedSize;
  console.log(`${typed ? "typed" : "address"} '${query}': ${status} ${(bytes / 1024).toFixed(0)} KiB in ${files} files;` +
    ` JS heap ${(before / 1048576).toFixed(1)} MiB (${(heap / 1048576).toFixed(1)} MiB after a collection); ready ${ready} ms, results ${shown} ms` +
    (process.env.FACETS ? `; facets ${(facetbytes / 1024).toFixed(0)} KiB of it, counted ${counted} ms` : ""));
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
server.close();
