// Opens a site written by catadb site in the installed headless Chromium,
// from file:// and from a loopback HTTP server that this script starts and
// stops, and checks what a reader sees. Reads the expectations as JSON from
// argv[2]; writes screenshots and timings to the directory argv[3].
// Exit status: 0 all passed, 1 a check failed, 77 no browser (skipped).
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { execFileSync } from "node:child_process";

const exp = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const outdir = process.argv[3];
let failed = 0;
function check(cond, what) {
  console.log((cond ? "ok   " : "FAIL ") + what);
  if (!cond) failed++;
}

let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch (e) {
  console.log("no puppeteer-core (run npm ci in tests/e2e/site): " + e.message);
  process.exit(77);
}

// The accessibility checker, put into a page as a script.
const axepath = path.join(path.dirname(new URL(import.meta.url).pathname), "node_modules", "axe-core", "axe.min.js");

// A static server of the site on 127.0.0.1, on a port the system picks.
function serve(root) {
  const types = { ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript" };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ""));
    if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "catadb-chromium-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--font-render-hinting=none"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({
  executablePath: exp.browser, headless: false, pipe: true, userDataDir: profile, args,
  defaultViewport: { width: 1100, height: 900 },
});
const server = await serve(fs.realpathSync(exp.site));
const bulkserver = await serve(fs.realpathSync(exp.bulk.site));
const timings = {};
const catnoofhref = (h) => h.replace(/^.*#/, "").replace(/-\d+$/, "");
const resultlinks = (page) => page.$$eval("#results li a", (as) => as.map((a) => a.getAttribute("href")));
// Waits until the results are n long and the status says so.
async function settle(page, n) {
  await page.waitForFunction((k) => document.querySelectorAll("#results li").length === Math.min(k, 50) &&
    !/^(|Loading the search index\.)$/.test(document.getElementById("status").textContent), { timeout: 3000 }, n).catch(() => {});
}
try {
  for (const [kind, base, bulkbase] of [
    ["file", pathToFileURL(exp.site).href + "/", pathToFileURL(exp.bulk.site).href + "/"],
    ["http", `http://127.0.0.1:${server.address().port}/`, `http://127.0.0.1:${bulkserver.address().port}/`]]) {
    const page = await browser.newPage();
    const errors = [], dialogs = [], outside = [];
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("dialog", async (d) => { dialogs.push(d.message()); await d.dismiss(); });
    page.on("request", (r) => { if (!r.url().startsWith(base) && !r.url().startsWith("data:")) outside.push(r.url()); });
    const at = (p) => base + p;
    const here = () => page.url().slice(base.length);

    await page.goto(at("index.html"));
    await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
    for (const [id, v] of Object.entries(exp.counts)) {
      const got = await page.$eval("#count-" + id, (e) => e.textContent);
      check(got === String(v), `${kind}: the front page counts ${v} ${id} (${got})`);
    }
    check((await page.$$("svg[role=img]")).length === 2, `${kind}: two charts, drawn as SVG`);

    // Typing a query: the time from the first key to the first result.
    await page.evaluate(() => {
      window.__t = {};
      document.getElementById("q").addEventListener("keydown", () => { window.__t.key ??= performance.now(); });
      new MutationObserver(() => {
        if (document.querySelector("#results li")) window.__t.result ??= performance.now();
      }).observe(document.getElementById("results"), { childList: true });
    });
    await page.focus("#q");
    await page.keyboard.type(exp.typed.query);
    await page.waitForSelector("#results li");
    const t = await page.evaluate(() => window.__t.result - window.__t.key);
    timings[kind] = t;
    check(t < 1000, `${kind}: the first result shows ${t.toFixed(1)} ms after the first key`);
    await page.waitForFunction((n) => document.querySelectorAll("#results li").length === n, { timeout: 3000 },
      exp.typed.hits.length).catch(() => {});
    const hits = await page.$$eval("#results li a", (as) => as.map((a) => a.getAttribute("href")));
    check(JSON.stringify(hits) === JSON.stringify(exp.typed.hits), `${kind}: typing '${exp.typed.query}' lists ${exp.typed.hits.join(" ")} (${hits.join(" ")})`);
    if (kind === "file") await page.screenshot({ path: path.join(outdir, "front.png"), fullPage: true });

    if (kind === "file") {
      // The same entries as catadb find, in the same order, query by query.
      for (const c of exp.queries) {
        const r = await page.evaluate((q, f) => window.catadbSearch(q, f), c.query, c.field);
        const got = r.error ? "error" : r.hits.map((h) => h.split("#")[0]).join(" ");
        const want = c.error ? "error" : c.catnos.join(" ");
        check(got === want, `${kind}: find ${c.field ? "--field " + c.field + " " : ""}${c.query} -> ${want || "nothing"} (${got || "nothing"})`);
      }
      // A word said again and again ranks as the word once, however many
      // times its rank adds up (more than 16 bits hold here).
      const once = await page.evaluate(() => window.catadbSearch("sort"));
      const often = await page.evaluate(() => window.catadbSearch(Array(7000).fill("sort").join(" ")));
      check(JSON.stringify(often.hits) === JSON.stringify(once.hits) && once.hits.length > 1,
        `${kind}: sort 7,000 times ranks as sort (${often.error || often.hits.join(" ")})`);
    }

    // The query is in the address; following the first result and going Back
    // shows the query and its results again.
    check(here() === "index.html?q=" + exp.typed.query + "*", `${kind}: the address holds the query as read while typed (${here()})`);
    const before = await resultlinks(page);
    await Promise.all([page.waitForNavigation(), page.click("#results li a")]);
    check(here() === exp.typed.hits[0], `${kind}: the first result leads to ${exp.typed.hits[0]} (${here()})`);
    await page.goBack();
    await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
    await settle(page, before.length);
    const back = [await page.$eval("#q", (e) => e.value), await resultlinks(page), here()];
    check(back[0] === exp.typed.query && JSON.stringify(back[1]) === JSON.stringify(before) && back[2] === "index.html?q=" + exp.typed.query + "*",
      `${kind}: Back returns to the query and its results (${back[0]}; ${back[1].join(" ")}; ${back[2]})`);
    await page.goBack();
    check(here() === "index.html" && (await page.$eval("#q", (e) => e.value)) === "" &&
      (await page.$$("#results li")).length === 0, `${kind}: Back once more returns to the front page before the search (${here()})`);

    // Opened from an address with a field: its results, the field chosen.
    await page.goto(at(`index.html?q=${encodeURIComponent(exp.titled.query)}&field=${exp.titled.field}`));
    await settle(page, exp.titled.hits.length);
    const titled = [await page.$eval("#field", (e) => e.value), (await resultlinks(page)).map(catnoofhref),
      await page.$eval("#status", (e) => e.textContent)];
    check(titled[0] === exp.titled.field && JSON.stringify(titled[1]) === JSON.stringify(exp.titled.hits) &&
      titled[2] === (exp.titled.hits.length === 1 ? "1 entry matches." : `${exp.titled.hits.length} entries match.`),
      `${kind}: index.html?q=${exp.titled.query}&field=${exp.titled.field} shows ${exp.titled.hits.join(" ")} (${titled.join("; ")})`);

    // While typing, the last word is a prefix; the status says how many;
    // the address opened in a new page shows the same list.
    const counted = (n) => n === 0 ? "No entry matches." : n === 1 ? "1 entry matches." : `${n} entries match.`;
    for (const c of exp.live) {
      await page.goto(at("index.html"));
      await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await page.type("#q", c.query);
      await settle(page, c.hits.length);
      const got = (await resultlinks(page)).map(catnoofhref);
      const st = await page.$eval("#status", (e) => e.textContent);
      const want = counted(c.hits.length);
      check(JSON.stringify(got) === JSON.stringify(c.hits) && st === want,
        `${kind}: typing '${c.query}' lists ${c.hits.join(" ")}, "${want}" (${got.join(" ")}; ${st})`);
      if (!c.places) {
        const x = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name).filter((n) => /\/i\/x-/.test(n)));
        check(x.length === 0, `${kind}: typing '${c.query}' reads no word's places (${x.join(" ")})`);
      }
      const shared = await browser.newPage();
      await shared.goto(page.url());
      await settle(shared, c.hits.length);
      const again = [(await resultlinks(shared)).map(catnoofhref), await shared.$eval("#status", (e) => e.textContent)];
      check(JSON.stringify(again[0]) === JSON.stringify(c.hits) && again[1] === want,
        `${kind}: its address ${page.url().slice(base.length)} opened in a new page lists the same (${again.join("; ")})`);
      await shared.close();
    }

    // A search overtaken by a key stops at its next part: the phrase of the
    // address waits for the places of its first word, a key changes the
    // query meanwhile, and once those places come the phrase reads no more.
    if (kind === "http") {
      const o = await browser.newPage();
      await o.setRequestInterception(true);
      const asked = [];
      let release = null, reached = null;
      const held = new Promise((r) => { release = r; }), waits = new Promise((r) => { reached = r; });
      o.on("request", async (rq) => {
        asked.push(rq.url().slice(base.length));
        if (rq.url().endsWith("/i/x-li.js")) {
          reached();
          await held;
        }
        rq.continue();
      });
      await o.goto(at("index.html?q=" + encodeURIComponent('"line sorter"')), { waitUntil: "domcontentloaded" });
      await o.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await Promise.race([waits, new Promise((r) => setTimeout(r, 10000))]);
      await o.$eval("#q", (e) => { e.value = "zzzz"; e.dispatchEvent(new Event("input")); });
      await o.waitForFunction(() => document.getElementById("status").textContent === "No entry matches.", { timeout: 3000 }).catch(() => {});
      release();
      await o.waitForNetworkIdle({ idleTime: 200, timeout: 3000 }).catch(() => {});
      const st = await o.$eval("#status", (e) => e.textContent);
      check(asked.includes("i/x-li.js") && !asked.includes("i/x-so.js") && st === "No entry matches.",
        `${kind}: a phrase overtaken while it waits for places reads no more of them (${asked.filter((n) => n.startsWith("i/x-")).join(" ")}; ${st})`);
      await o.close();
    }

    // Enter on a word in progress that is no word of the catalog keeps the
    // list of the words it begins, says so, and its address shows that list.
    {
      const c = exp.enter;
      await page.goto(at("index.html"));
      await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await page.type("#q", c.query);
      await settle(page, c.hits.length);
      await page.keyboard.press("Enter");
      await page.waitForFunction((t) => document.getElementById("status").textContent.startsWith(t), { timeout: 3000 },
        "No entry has").catch(() => {});
      await settle(page, c.hits.length);
      const got = [(await resultlinks(page)).map(catnoofhref), await page.$eval("#status", (e) => e.textContent), here()];
      check(JSON.stringify(got[0]) === JSON.stringify(c.hits) && got[1] === c.status && got[2] === "index.html?q=" + c.query + "*",
        `${kind}: Enter on '${c.query}' keeps ${c.hits.join(" ")}, "${c.status}" (${got.join("; ")})`);
      const shared = await browser.newPage();
      await shared.goto(page.url());
      await settle(shared, c.hits.length);
      const again = (await resultlinks(shared)).map(catnoofhref);
      check(JSON.stringify(again) === JSON.stringify(c.hits), `${kind}: and its address lists them too (${again})`);
      await shared.close();
    }

    // A catalog number finds the entries of that number.
    await page.goto(at("index.html"));
    await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
    await page.type("#q", exp.number.query);
    await page.keyboard.press("Enter");
    await settle(page, exp.number.hits.length);
    const num = await resultlinks(page);
    check(JSON.stringify(num) === JSON.stringify(exp.number.hits), `${kind}: the catalog number ${exp.number.query} lists ${exp.number.hits.join(" ")} (${num.join(" ")})`);

    // A catalog number while it is typed: the numbers it begins, in catalog
    // order, from its address too; a disk alone: a link to its page.
    for (const c of exp.begun) {
      await page.goto(at("index.html"));
      await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await page.type("#q", c.query);
      await settle(page, c.hits.length);
      const disk = async (p) => p.$eval("#disk a", (a) => a.getAttribute("href")).catch(() => "");
      const got = [await resultlinks(page), await page.$eval("#status", (e) => e.textContent), await disk(page)];
      const ok = (g) => JSON.stringify(g[0]) === JSON.stringify(c.hits) && g[1] === (c.status || counted(c.hits.length)) &&
        g[2] === (c.disk || "");
      check(ok(got), `${kind}: typing '${c.query}' lists ${c.hits.join(" ")}${c.disk ? " and links " + c.disk : ""} (${got.join("; ")})`);
      const shared = await browser.newPage();
      await shared.goto(page.url());
      await settle(shared, c.hits.length);
      if (c.disk) await shared.waitForSelector("#disk a", { timeout: 3000 }).catch(() => {});
      const again = [await resultlinks(shared), await shared.$eval("#status", (e) => e.textContent), await disk(shared)];
      check(ok(again), `${kind}: and from its address ${page.url().slice(base.length)} (${again.join("; ")})`);
      await shared.close();
    }

    // Excerpts: the words of the query marked in the title, the other
    // fields named where they matched.
    {
      await page.goto(at("index.html"));
      await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await page.type("#q", exp.typed.query);
      await settle(page, exp.typed.hits.length);
      const got = await page.$$eval("#results li", (ls) => ls.map((l) => [l.querySelector("a").textContent,
        Array.from(l.querySelectorAll("mark")).map((m) => m.textContent).join("+"), (l.querySelector(".in") || {}).textContent || ""].join("|")));
      const missing = exp.excerpts.filter((x) => !got.includes(x));
      check(missing.length === 0, `${kind}: typing '${exp.typed.query}' shows the excerpts ${exp.excerpts.join(", ")} (${got.join(", ")})`);
    }

    // A screen reader hears the count once a word is done and on Enter, not
    // at every key; the results have a name.
    {
      await page.goto(at("index.html"));
      await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await page.evaluate(() => {
        window.__said = [];
        for (const r of document.querySelectorAll("[aria-live]")) {
          new MutationObserver(() => window.__said.push(r.textContent)).observe(r, { childList: true, characterData: true, subtree: true });
        }
      });
      await page.type("#q", exp.said.query);
      await page.waitForFunction((q) => document.getElementById("search-h").dataset.query === q + "*" &&
        !/^(|Loading the search index\.)$/.test(document.getElementById("status").textContent), { timeout: 3000 }, exp.said.query).catch(() => {});
      const typed = await page.evaluate(() => window.__said.filter((t) => t !== ""));
      await page.keyboard.press("Enter");
      await page.waitForFunction((n) => window.__said.filter((t) => t !== "").length > n, { timeout: 3000 }, typed.length).catch(() => {});
      const entered = await page.evaluate(() => window.__said.filter((t) => t !== ""));
      check(typed.length === 1 && entered.length === 2 && entered[1] === counted(exp.said.hits),
        `${kind}: typing '${exp.said.query}' is said once, at its blank, and Enter once, "${counted(exp.said.hits)}" (${entered.join(" | ")})`);
      const name = await page.$("#results").then((h) => page.accessibility.snapshot({ root: h, interestingOnly: false }));
      check(name && name.name === "Search results", `${kind}: the results are named (${name && name.name})`);
    }

    // The lists have the search box and its '/' key.
    for (const p of ["keywords.html", "disks.html", "authors.html"]) {
      await page.goto(at(p));
      await page.waitForFunction(() => document.readyState === "complete");
      await page.keyboard.press("/");
      const focused = await page.evaluate(() => document.activeElement.id);
      check(focused === "q", `${kind}: ${p} has the search box, and '/' goes to it (${focused})`);
    }

    // Typed before the index is ready: searched when it is.
    {
      const slow = await browser.newPage();
      await slow.setRequestInterception(true);
      slow.on("request", (r) => {
        if (r.url().includes("search-index")) setTimeout(() => r.continue(), 1500);
        else r.continue();
      });
      const nav = slow.goto(at("index.html"));
      await slow.waitForSelector("#q");
      const early = await slow.evaluate(() => document.documentElement.dataset.searchReady !== "1");
      await slow.type("#q", exp.typed.query);
      await nav;
      await slow.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await settle(slow, exp.live[0].hits.length);
      const st = await slow.$eval("#status", (e) => e.textContent);
      check(early && st !== "" && (await slow.$$("#results li")).length > 0,
        `${kind}: what was typed before the index was ready is searched when it is (${early}; ${st})`);
      await slow.close();
    }

    // The first key, while the parts of the index it needs are loading: the
    // status says so; the results come when they are loaded.
    {
      const held = [];
      let one;
      const first = new Promise((r) => { one = r; });
      const slow = await browser.newPage();
      await slow.setRequestInterception(true);
      slow.on("request", (r) => {
        if (!r.url().includes("/i/")) return r.continue();
        held.push(r);
        one();
      });
      await slow.goto(at("index.html"));
      await slow.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await slow.type("#q", exp.live[0].query);
      await Promise.race([first, new Promise((r) => setTimeout(r, 3000))]);
      await slow.waitForFunction(() => document.getElementById("status").textContent !== "", { timeout: 3000 }).catch(() => {});
      const waiting = [held.length, await slow.$eval("#status", (e) => e.textContent), (await slow.$$("#results li")).length];
      await slow.setRequestInterception(false);
      for (const r of held.splice(0)) r.continue();
      await settle(slow, exp.live[0].hits.length);
      const got = (await resultlinks(slow)).map(catnoofhref);
      check(waiting[0] > 0 && waiting[1] === "Loading the search index." && waiting[2] === 0 &&
        JSON.stringify(got) === JSON.stringify(exp.live[0].hits),
        `${kind}: the first key says that the index is loading, then lists its results (${waiting}; ${got})`);
      await slow.close();
    }

    // Without JavaScript: the search says that it needs it and points to the lists.
    {
      const off = await browser.newPage();
      await off.setJavaScriptEnabled(false);
      await off.goto(at("index.html?q=sort"));
      const msg = await off.$eval("#noscript", (e) => [e.textContent, e.offsetHeight > 0,
        Array.from(e.querySelectorAll("a")).map((a) => a.getAttribute("href"))]).catch((e) => ["", false, [String(e)]]);
      check(msg[0].includes("The search needs JavaScript") && msg[1] && msg[2].join(" ") === "disks.html keywords.html authors.html",
        `${kind}: without JavaScript the page says that the search needs it and points to the lists (${msg[0]}; ${msg[2]})`);
      await off.close();
    }

    // The bulk site: a keyword's page in parts, long words on a phone,
    // control bytes as their pictures, one of a kind in the singular.
    {
      const b = await browser.newPage();
      await b.goto(bulkbase + exp.bulk.parts[1]);
      const part = [await b.$eval("h1", (e) => e.textContent), await b.$eval("title", (e) => e.textContent),
        (await b.$$("ul.entries li")).length, await b.$eval("nav.parts [aria-current]", (e) => e.textContent).catch(() => "")];
      check(part[0] === "Keyword: bulk (part 10 of 10)" && part[1] === "Keyword: bulk (part 10 of 10)" && part[2] === 1 && part[3] === "10",
        `${kind}: a keyword page in parts says which part it is (${part.join("; ")})`);
      // Its pagers: Previous and Next, the first and the last part and the
      // neighbours of this one; two navigations of different names.
      const pagers = () => b.$$eval("nav.parts", (ns) => ns.map((n) => [n.getAttribute("aria-label"),
        Array.from(n.querySelectorAll("a")).map((a) => a.textContent + ">" + a.getAttribute("href")).join(" ")]));
      const name = exp.bulk.parts[0].replace(/^k\/|\.html$/g, "");
      const pl = (k) => `${name}${k === 1 ? "" : "-" + k}.html`;
      for (const [p, links] of [
        [exp.bulk.parts[1], ["Previous>" + pl(9), "1>" + pl(1), "8>" + pl(8), "9>" + pl(9), "10>" + pl(10)]],
        [exp.bulk.parts[0], ["1>" + pl(1), "2>" + pl(2), "3>" + pl(3), "10>" + pl(10), "Next>" + pl(2)]],
        [`k/${name}-5.html`, ["Previous>" + pl(4), "1>" + pl(1), "3>" + pl(3), "4>" + pl(4), "5>" + pl(5), "6>" + pl(6),
          "7>" + pl(7), "10>" + pl(10), "Next>" + pl(6)]]]) {
        await b.goto(bulkbase + p);
        const got = await pagers();
        check(got.length === 2 && got[0][0] !== got[1][0] && got.every((g) => g[1] === links.join(" ")),
          `${kind}: ${p} has pagers of ${links.join(" ")}, named apart (${JSON.stringify(got)})`);
      }
      // The list of disks in parts, with the same pagers.
      for (const [p, h1, rows, links] of exp.bulk.disks.parts) {
        await b.goto(bulkbase + p);
        const got = [await b.$eval("h1", (e) => e.textContent), (await b.$$("table.disks tbody tr")).length, await pagers(),
          await b.$eval("table.disks tbody tr:last-child a", (a) => a.textContent)];
        check(got[0] === h1 && got[1] === rows && got[2].length === 2 && got[2][0][0] !== got[2][1][0] &&
          got[2].every((g) => g[1] === links) && (p !== exp.bulk.disks.parts[1][0] || got[3] === exp.bulk.disks.last),
          `${kind}: ${p} is ${h1} of ${rows} disks with pagers of ${links} (${JSON.stringify(got)})`);
      }
      await b.goto(bulkbase + exp.bulk.parts[0]);
      check((await b.$eval("h1", (e) => e.textContent)) === "Keyword: bulk (part 1 of 10)" && (await b.$$("ul.entries li")).length === 1000,
        `${kind}: its first part lists the first 1,000 entries`);
      await b.goto(bulkbase + "index.html");
      const front = await b.$eval("main", (e) => e.innerText);
      check(front.includes("1 header with a date") && !/\b1 (headers|files|disks|keywords|authors|entries)\b/.test(front),
        `${kind}: one of a kind is counted in the singular`);
      await b.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await b.type("#q", exp.bulk.bell.query + " ");
      await b.waitForSelector("#results li");
      const bell = await b.$eval("#results li", (e) => e.textContent);
      check(bell.includes(exp.bulk.bell.title), `${kind}: a control byte shows as its picture in a result (${bell})`);
      // The line and paragraph separators, as pictures too, in a result and on the page.
      await b.click("#q", { count: 3 });
      await b.keyboard.type(exp.bulk.separators.query + " ");
      await b.waitForFunction((t) => document.querySelector("#results li")?.textContent.includes(t), { timeout: 3000 },
        exp.bulk.separators.title).catch(() => {});
      const sep = [await b.$eval("#results li", (e) => e.textContent)];
      await b.goto(bulkbase + exp.bulk.separators.page);
      sep.push(await b.$eval("main", (e) => e.textContent));
      check(sep[0].includes(exp.bulk.separators.title) && sep[1].includes(exp.bulk.separators.title) && !/[\u2028\u2029]/.test(sep.join("")),
        `${kind}: U+2028 and U+2029 show as pictures in a result and on the page (${sep[0]})`);
      await b.goto(bulkbase + "index.html");
      // The beginning of a catalog number that is no word: how one reads.
      await b.goto(bulkbase + "index.html");
      await b.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await b.type("#q", "zeb");
      await b.waitForFunction(() => !/^(|Loading the search index\.)$/.test(document.getElementById("status").textContent), { timeout: 3000 }).catch(() => {});
      const hint = await b.$eval("#status", (e) => e.textContent);
      check(hint === "No entry matches. A catalog number reads ZEB100.12; a disk, ZEB100.", `${kind}: typing 'zeb' says how a number reads (${hint})`);
      // A word of many entries, read from its own part; a number among many.
      await b.goto(bulkbase + "index.html?q=" + exp.bulk.many.query);
      await b.waitForSelector("#results li");
      await b.waitForFunction(() => !/^(|Loading the search index\.)$/.test(document.getElementById("status").textContent));
      const many = [await b.$eval("#status", (e) => e.textContent), (await b.$$("#results li")).length];
      check(many[0] === exp.bulk.many.status && many[1] === 50, `${kind}: '${exp.bulk.many.query}' finds every entry (${many})`);
      // A phrase with a word of many entries loads only the ranges of its
      // places that hold the phrase's candidates, and finds what find does.
      for (const c of exp.bulk.ranges) {
        const r = await browser.newPage();
        await r.goto(bulkbase + "index.html");
        await r.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
        const got = await r.evaluate(async (q) => {
          const loaded = [], part = window.catadbPart;
          window.catadbPart = (name, data) => {
            loaded.push(name);
            part(name, data);
          };
          const res = await window.catadbSearch(q);
          return [res.error ? "error" : res.hits.map((h) => h.split("#")[0]).join(" "), loaded.filter((n) => n.startsWith("x-bu")).sort()];
        }, c.query);
        check(got[0] === c.catnos.join(" ") && JSON.stringify(got[1]) === JSON.stringify(c.loaded),
          `${kind}: ${c.query} finds ${c.catnos.join(" ")} and loads the places ${c.loaded.join(" ")} only (${got[0]}; ${got[1].join(" ")})`);
        await r.close();
      }
      await b.goto(bulkbase + "index.html?q=" + exp.bulk.number.query);
      await b.waitForSelector("#results li");
      const bn = await resultlinks(b);
      check(JSON.stringify(bn) === JSON.stringify(exp.bulk.number.hits), `${kind}: ${exp.bulk.number.query} among many is found (${bn})`);
      // Landing on an entry among many: its number's heading on the screen
      // above it, and the entry marked apart from the others.
      for (const [w, h] of [[1100, 900], [390, 844]]) {
        await b.setViewport({ width: w, height: h });
        for (const p of exp.bulk.landing) {
          await b.goto("about:blank");
          await b.goto(bulkbase + p);
          const got = await b.evaluate(() => {
            const t = document.getElementById(decodeURIComponent(location.hash.slice(1)));
            const entry = t.matches("article") ? t : t.querySelector("article");
            const head = entry.closest("section.number").querySelector("h2").getBoundingClientRect();
            const at = entry.getBoundingClientRect();
            const other = Array.from(document.querySelectorAll("article")).find((a) => !a.contains(entry) && a !== entry);
            const look = (e) => { const c = getComputedStyle(e); return [c.backgroundColor, c.borderLeftStyle, c.outlineStyle].join(); };
            return [head.top >= 0 && head.bottom <= at.top + 1 && at.top < innerHeight / 2, look(entry) !== look(other),
              Math.round(head.top), Math.round(at.top)];
          });
          check(got[0] && got[1], `${kind}: ${p} on a ${w} px screen shows its number's heading above the entry, which is marked (${got})`);
        }
      }
      await b.setViewport({ width: 390, height: 844 });
      // On a phone the results begin within the first half of the screen.
      await b.goto(bulkbase + "index.html?q=" + exp.bulk.many.query);
      await b.waitForSelector("#results li");
      const first = await b.$eval("#results li", (e) => Math.round(e.getBoundingClientRect().top));
      check(first < 844 / 2, `${kind}: on a phone the first result begins at ${first} px of 844`);
      for (const p of exp.bulk.wide) {
        await b.goto(bulkbase + p);
        if (p.includes("?q=")) await b.waitForSelector("#results li");
        const w = await b.evaluate(() => document.documentElement.scrollWidth);
        check(w <= 390, `${kind}: ${p} fits a 390 px phone (${w} px wide)`);
      }
      await b.close();
    }

    // On paper: a disk page and the front page printed to PDF hold their
    // entries, counts and charts, and no navigation or search.
    if (exp.print.pdftotext) {
      const pr = await browser.newPage();
      for (const [name, want] of [[exp.print.disk, exp.print.diskwords], ["index.html", exp.print.frontwords]]) {
        await pr.goto(at(name));
        const pdf = path.join(outdir, `${kind}-${name.replace(/\W/g, "-")}.pdf`);
        await pr.pdf({ path: pdf, format: "A4" });
        const text = execFileSync(exp.print.pdftotext, ["-layout", pdf, "-"], { encoding: "utf8" });
        const flat = text.replace(/\s+/g, " ");
        const missing = want.filter((w) => !flat.includes(w));
        const there = exp.print.absent.filter((w) => flat.includes(w));
        check(missing.length === 0 && there.length === 0,
          `${kind}: ${name} on paper holds what it shows and no navigation or search (missing ${missing}; there ${there})`);
      }
      // A search on paper: the query, its count and its results.
      await pr.goto(at("index.html?q=" + exp.typed.query));
      await settle(pr, exp.typed.hits.length);
      const spdf = path.join(outdir, `${kind}-search.pdf`);
      await pr.pdf({ path: spdf, format: "A4" });
      const stext = execFileSync(exp.print.pdftotext, ["-layout", spdf, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
      const swant = [`Search: ${exp.typed.query}`, `${exp.typed.hits.length} entries match.`, ...exp.print.searchwords];
      const smissing = swant.filter((w) => !stext.includes(w));
      const sthere = exp.print.absent.filter((w) => stext.includes(w));
      check(smissing.length === 0 && sthere.length === 0,
        `${kind}: a search on paper holds its query, count and results and no form (missing ${smissing}; there ${sthere})`);
      // A disk whose table is crowded: no word broken inside a cell.
      await pr.goto(bulkbase + exp.bulk.print.page);
      const pdf = path.join(outdir, `${kind}-crowded.pdf`);
      await pr.pdf({ path: pdf, format: "A4" });
      const printed = execFileSync(exp.print.pdftotext, ["-layout", pdf, "-"], { encoding: "utf8" });
      const words = printed.slice(0, printed.search(/ZEB\d+\.00 file 0/)).split(/[\s,]+/);
      const broken = exp.bulk.print.words.filter((w) => !words.includes(w));
      check(broken.length === 0, `${kind}: ${exp.bulk.print.page} on paper breaks no word inside a cell (broken ${broken})`);
      await pr.close();
    }

    // Following the first result.
    await page.goto(at("index.html?q=" + exp.typed.query));
    await page.waitForSelector("#results li");

    // An entry page: a keyword link and a SEE-ALSO link.
    await page.goto(at(exp.entry.page));
    if (kind === "file") await page.screenshot({ path: path.join(outdir, "entry.png"), fullPage: true });
    await Promise.all([page.waitForNavigation(), page.click(`dd a ::-p-text(${exp.entry.keyword})`)]);
    const kwh = await page.$eval("h1", (e) => e.textContent);
    const listed = await page.$$eval("ul.entries a", (as) => as.map((a) => a.textContent));
    check(kwh === "Keyword: " + exp.entry.keyword && listed.includes(exp.entry.catno),
      `${kind}: the keyword link leads to its page, which lists ${exp.entry.catno} (${kwh}; ${listed})`);
    await page.goBack();
    await Promise.all([page.waitForNavigation(), page.click(`dd a ::-p-text(${exp.entry.seealso})`)]);
    const target = await page.evaluate(() => {
      const t = document.getElementById(decodeURIComponent(location.hash.slice(1)));
      return t ? t.querySelector("h2").textContent : "";
    });
    check(target.startsWith(exp.entry.seealso), `${kind}: the SEE-ALSO link leads to ${exp.entry.seealso} (${here()}: ${target})`);

    // A number that is not in the catalog is marked, not linked.
    await page.goto(at(exp.missing.page));
    const missing = await page.$$eval(".missing", (es) => es.map((e) => e.textContent));
    check(missing.some((m) => m.includes(exp.missing.catno)), `${kind}: ${exp.missing.catno} is marked as not in the catalog`);

    // A shared number: its headers apart, with a note.
    await page.goto(at(exp.shared.page));
    const [arts, note] = await page.evaluate((c) => {
      const sec = document.getElementById(c);
      return sec ? [sec.querySelectorAll("article").length, (sec.querySelector(".note") || {}).textContent || ""] : [0, ""];
    }, exp.shared.catno);
    check(arts === exp.shared.headers && note.includes("used by " + exp.shared.headers), `${kind}: a shared number shows ${arts} headers apart with a note`);
    // In the list of a keyword, which of its headers it is.
    await page.goto(at("keywords.html"));
    await Promise.all([page.waitForNavigation(), page.click(`ul.names a ::-p-text(${exp.shared.keyword})`)]);
    const named = await page.$$eval("ul.entries a", (as) => as.map((a) => a.textContent));
    check(named.includes(`${exp.shared.catno} (1 of ${exp.shared.headers})`),
      `${kind}: the keyword ${exp.shared.keyword} lists ${exp.shared.catno} (1 of ${exp.shared.headers}) (${named})`);

    // The hostile title stays text.
    await page.goto(at(exp.hostile.page));
    const h2 = await page.evaluate((c) => document.getElementById(c).querySelector("article h3").textContent, exp.hostile.catno);
    const scripts = await page.$$eval("script", (s) => s.length);
    check(h2 === exp.hostile.title && scripts === 0, `${kind}: the title ${exp.hostile.title} is shown as text, no script on the page`);
    await page.goto(at("index.html?q=" + encodeURIComponent(exp.hostile.query)));
    await page.waitForSelector("#results li");
    const li = await page.$eval("#results li", (e) => [e.textContent, Array.from(e.querySelectorAll("*")).map((c) => c.tagName).join(" ")]);
    check(li[0].includes(exp.hostile.title) && li[1] === "A MARK MARK", `${kind}: as a search result too, its words marked (${li.join("; ")})`);
    const kw = await page.goto(at(exp.hostile.keywordpage));
    check(kw.ok() && (await page.$eval("h1", (e) => e.textContent)) === "Keyword: " + exp.hostile.keyword, `${kind}: a hostile keyword is text on its page`);

    // The keyboard alone: '/' to the box, typing, the arrow down, Enter.
    await page.goto(at("index.html"));
    await page.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
    await page.keyboard.press("/");
    await page.keyboard.type(exp.typed.query);
    await page.waitForSelector("#results li");
    await page.keyboard.press("ArrowDown");
    await Promise.all([page.waitForNavigation(), page.keyboard.press("Enter")]);
    check(here() === exp.typed.hits[0], `${kind}: with the keyboard alone the first result opens (${here()})`);

    // axe finds no violation on the front page with results, a disk page
    // and a keyword page in parts (its script let in past the pages' policy).
    {
      const ax = await browser.newPage();
      await ax.setBypassCSP(true);
      for (const p of [at("index.html?q=" + exp.typed.query), at(exp.shared.page), bulkbase + exp.bulk.parts[0].replace(".html", "-5.html")]) {
        await ax.goto(p);
        if (p.includes("?q=")) {
          await ax.waitForSelector("#results li");
          await ax.waitForFunction(() => document.getElementById("facets").dataset.state === "counted", { timeout: 5000 }).catch(() => {});
        }
        await ax.addScriptTag({ path: axepath });
        const v = await ax.evaluate(async () => (await window.axe.run(document)).violations.map((x) => x.id + " " +
          x.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")));
        check(v.length === 0, `${kind}: axe finds no violation on ${p.slice(p.lastIndexOf("/") + 1)} (${v.join("; ")})`);
      }
      await ax.close();
    }

    check(dialogs.length === 0, `${kind}: no script of the catalog ran (${dialogs})`);
    check(errors.length === 0, `${kind}: no page logged an error (${errors.join("; ")})`);
    check(outside.length === 0, `${kind}: nothing was fetched from elsewhere (${outside.join(" ")})`);
    await page.close();
  }

  // The table of folding cases, each text the title of an entry of its
  // own: the page's search folds the query as catadb folded the titles.
  {
    const f = await browser.newPage();
    const errors = [];
    f.on("pageerror", (e) => errors.push(String(e)));
    await f.goto(pathToFileURL(exp.fold.site).href + "/index.html");
    await f.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
    for (const c of exp.fold.cases) {
      const r = await f.evaluate((q) => window.catadbSearch(q), c.query);
      const got = !r.error && r.hits.includes(c.catno);
      check(got === c.found, `the page's search: ${c.what}: '${c.query}' ${c.found ? "finds" : "does not find"} ${c.catno} (${r.error || r.hits.join(" ")})`);
    }
    // The folding of letters beyond ASCII is a part of its own: a query and
    // titles of ASCII alone do not load it; a query of ASCII that finds a
    // title beyond it loads it to mark the title's words.
    for (const [query, marks, fold] of [["sorter", "SORTER", false], ["sap xep", "Sắp+xếp", true], ["sir", "Șir", true]]) {
      const g = await browser.newPage();
      g.on("pageerror", (e) => errors.push(String(e)));
      const asked = [];
      g.on("request", (r) => asked.push(r.url()));
      await g.goto(pathToFileURL(exp.fold.site).href + "/index.html?q=" + encodeURIComponent(query));
      await g.waitForSelector("#results li mark", { timeout: 10000 }).catch(() => {});
      const got = await g.$$eval("#results li", (ls) => ls.map((l) => Array.from(l.querySelectorAll("mark"), (m) => m.textContent).join("+")));
      const loaded = asked.some((u) => u.endsWith("/i/fold.js"));
      check(got.includes(marks) && loaded === fold,
        `the folding cases: '${query}' marks ${marks} and ${fold ? "loads" : "does not load"} the folding (${got.join(", ")}; ${loaded})`);
      await g.close();
    }
    check(errors.length === 0, `the folding cases logged no error (${errors.join("; ")})`);
    await f.close();
  }
  // A catalog of letters in every field: each query typed key by key, its
  // last word a prefix (one letter, mostly), lists the first page of what
  // find gives for it, the status counts all of them, and the page's search
  // gives every one of them in find's order.
  {
    const l = await browser.newPage();
    const errors = [];
    l.on("pageerror", (e) => errors.push(String(e)));
    for (const c of exp.letters.cases) {
      await l.goto(pathToFileURL(exp.letters.site).href + "/index.html");
      await l.waitForFunction(() => document.documentElement.dataset.searchReady === "1");
      await l.type("#q", c.query);
      const n = c.hits.length;
      const want = n === 0 ? "No entry matches." : n === 1 ? "1 entry matches." : n.toLocaleString("en") + " entries match.";
      await l.waitForFunction((t) => document.getElementById("status").textContent === t, { timeout: 3000 }, want).catch(() => {});
      const got = [(await resultlinks(l)).map(catnoofhref), await l.$eval("#status", (e) => e.textContent)];
      check(JSON.stringify(got[0]) === JSON.stringify(c.hits.slice(0, 50)) && got[1] === want,
        `letters: typing '${c.query}' lists find's first ${Math.min(n, 50)} of ${n}, "${want}" (${got[1]}; ${got[0].slice(0, 8).join(" ")} ...)`);
      const r = await l.evaluate((q) => window.catadbSearch(q, "", true), c.query);
      const all = r.error ? [r.error] : r.hits;
      const wrong = all.findIndex((h, k) => h !== c.hits[k]);
      check(all.length === n && wrong < 0,
        `letters: the page's search for '${c.query}' gives find's ${n} in find's order (${all.length}; first difference at ${wrong})`);
    }
    check(errors.length === 0, `the letters logged no error (${errors.join("; ")})`);
    await l.close();
  }

  // Facets: beside the results the counts of catadb find --facet, each value
  // a link that narrows the list as find's list keeps the entries of that
  // value; the address reopens the narrowed list and its facets, Back
  // undoes a narrowing and a link removes it; a query of few hits reads the
  // values of its chunks alone.
  {
    const fx = exp.facets, fbase = pathToFileURL(fx.site).href + "/";
    const errors = [], dialogs = [];
    const watch = (p) => {
      p.on("pageerror", (e) => errors.push(String(e)));
      p.on("dialog", async (d) => { dialogs.push(d.message()); await d.dismiss(); });
      return p;
    };
    const counted = (n) => n === 0 ? "No entry matches." : n === 1 ? "1 entry matches." : `${n.toLocaleString("en")} entries match.`;
    const ready = (p) => p.waitForFunction(() => {
      const f = document.getElementById("facets");
      return f && f.dataset.state === "counted" && f.dataset.address === location.search;
    }, { timeout: 5000 }).catch(() => {});
    // Every value of every facet with its count, once the button that counts
    // the rest and each "All" are pressed.
    async function shown(p, count = true) {
      const more = count && await p.$("#facets button.count");
      if (more) {
        await more.click();
        await p.waitForFunction(() => !document.querySelector("#facets button.count"), { timeout: 5000 }).catch(() => {});
      }
      for (const b of await p.$$("#facets .facet button")) await b.click();
      return p.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll("#facets .facet")).map((d) =>
        [d.dataset.facet, Array.from(d.querySelectorAll("li")).map((li) =>
          [li.querySelector("a, .v").textContent, Number(li.querySelector(".n").textContent.replace(/,/g, ""))])])));
    }
    // The results as catalog number and header.
    const listed = (p) => p.$$eval("#results li > a", (as) => as.map((a) => {
      const h = a.getAttribute("href").replace(/^.*#/, "");
      return /-\d+$/.test(h) ? h : h + "-1";
    }));
    const status = (p) => p.$eval("#status", (e) => e.textContent);
    async function follow(p, facet, value) {
      const a = await p.evaluateHandle((f, v) => Array.from(document.querySelectorAll(`#facets [data-facet=${f}] a`))
        .find((x) => x.textContent === v) || null, facet, value);
      if (!a.asElement()) return false;
      await a.asElement().click();
      await ready(p);
      return true;
    }
    for (const c of fx.queries) {
      const p = watch(await browser.newPage());
      const loaded = [];
      p.on("request", (r) => { const m = /\/i\/(f[^/]*)\.js$/.exec(r.url()); if (m) loaded.push(m[1]); });
      await p.goto(fbase + "index.html?" + new URLSearchParams(c.field ? { q: c.query, field: c.field } : { q: c.query }));
      await ready(p);
      const got = await shown(p);
      const want = Object.fromEntries(Object.entries(c.facets).filter(([, v]) => v.length > 0));
      const differ = Object.keys(want).filter((f) => JSON.stringify(got[f]) !== JSON.stringify(want[f]));
      check(differ.length === 0 && Object.keys(got).length === Object.keys(want).length,
        `facets of ${c.field ? "--field " + c.field + " " : ""}${c.query} are those of find --facet (differ: ${differ.map((f) =>
          f + " " + JSON.stringify(got[f]).slice(0, 200) + " for " + JSON.stringify(want[f]).slice(0, 200)).join("; ")})`);
      const lists = ["f-year", "f-system", "f-keyword"].filter((n) => loaded.includes(n)), chunks = loaded.filter((n) => /^f-\d+$/.test(n));
      if (c.loads === "chunks") {
        check(lists.length === 0 && chunks.length === c.chunks, `${c.query}, of few hits, reads the values of its ${c.chunks} chunks alone (${loaded})`);
      } else if (c.loads === "lists") {
        check(lists.length === 3 && chunks.length === 0, `${c.query}, of many hits, reads the entries of every value at once (${loaded})`);
      }
      await p.close();
    }

    // Where the values of many hits cost more than the site lets a page
    // load unasked: the disks at once, the rest on a button; few hits, all.
    {
      const sbase = pathToFileURL(fx.small).href + "/";
      for (const c of [fx.queries[0], fx.queries[7]]) {
        const p = watch(await browser.newPage());
        const loaded = [];
        p.on("request", (r) => { const m = /\/i\/(f[^/]*)\.js$/.exec(r.url()); if (m) loaded.push(m[1]); });
        await p.goto(sbase + "index.html?q=" + encodeURIComponent(c.query));
        await ready(p);
        const button = await p.$eval("#facets button.count", (b) => b.textContent).catch(() => "");
        const got = await shown(p, false);
        const before = [...loaded];
        const after = await shown(p);
        const want = Object.fromEntries(Object.entries(c.facets).filter(([, v]) => v.length > 0));
        const heavy = before.some((x) => /^f-(year|system|keyword)$/.test(x));
        if (c.loads === "lists") {
          check(/^Count by year, system and keyword \(\d+ kB to load\)$/.test(button) && !heavy &&
            JSON.stringify(got) === JSON.stringify({ disk: want.disk }) && JSON.stringify(after) === JSON.stringify(want),
            `${c.query} past the bound: its disks at once, "${button}" for the rest, which then are find's (${before}; ${Object.keys(after)})`);
        } else {
          check(button === "" && JSON.stringify(got) === JSON.stringify(want), `${c.query} within the bound: every facet at once (${before})`);
        }
        await p.close();
      }
    }

    const n = fx.narrow;
    const p = watch(await browser.newPage());
    const where = () => p.url().slice(fbase.length);
    await p.goto(fbase + "index.html?q=" + n.query);
    await ready(p);
    const all = await listed(p);
    check(await follow(p, "year", n.year), `the year ${n.year} of ${n.query} is a link`);
    const first = [await listed(p), await status(p), where()];
    check(JSON.stringify(first[0]) === JSON.stringify(n.first) && first[1] === counted(n.firsttotal) &&
      first[2] === `index.html?q=${n.query}&year=${n.year}`,
      `following year ${n.year} narrows ${n.query} to find's entries of that year, ${counted(n.firsttotal)} (${first.slice(1).join("; ")})`);
    const only = (await shown(p)).year;
    check(JSON.stringify(only) === JSON.stringify([[n.year, n.firsttotal]]), `and the year facet says so (${JSON.stringify(only)})`);
    check(await follow(p, "keyword", n.keyword), `the keyword ${n.keyword} of the narrowed list is a link`);
    const second = [await listed(p), await status(p), where()];
    const address = `index.html?q=${n.query}&year=${n.year}&keyword=${n.keyword}`;
    check(JSON.stringify(second[0]) === JSON.stringify(n.second) && second[1] === counted(n.secondtotal) && second[2] === address,
      `and keyword ${n.keyword} narrows it again, ${counted(n.secondtotal)} (${second.slice(1).join("; ")})`);
    const narrowings = await p.$$eval("#facets ul.narrowed li", (ls) => ls.map((l) => l.textContent));
    check(JSON.stringify(narrowings) === JSON.stringify([`Year ${n.year} Remove year ${n.year}`, `Keyword ${n.keyword} Remove keyword ${n.keyword}`]),
      `the narrowings are shown, each with a way to remove it (${narrowings.join(" | ")})`);
    const facets = await shown(p);
    {
      const q = watch(await browser.newPage());
      await q.setBypassCSP(true);  // for axe's script, past the page's policy
      await q.goto(fbase + address);
      await ready(q);
      const again = [await listed(q), await status(q), await shown(q)];
      check(JSON.stringify(again) === JSON.stringify([second[0], second[1], facets]),
        `${address} opened in a new page shows the same list and facets (${again[1]})`);
      await q.addScriptTag({ path: axepath });
      const v = await q.evaluate(async () => (await window.axe.run(document)).violations.map((x) => x.id + " " +
        x.nodes.map((nd) => nd.target.join(" ")).slice(0, 3).join(", ")));
      check(v.length === 0, `axe finds no violation on a narrowed list with its facets (${v.join("; ")})`);
      await q.close();
    }
    await p.goBack();
    await ready(p);
    const back = [await listed(p), where()];
    check(JSON.stringify(back[0]) === JSON.stringify(n.first) && back[1] === `index.html?q=${n.query}&year=${n.year}`,
      `Back undoes the last narrowing (${back[1]})`);
    const remove = await p.evaluateHandle((t) => Array.from(document.querySelectorAll("#facets ul.narrowed a")).find((a) => a.textContent === t) || null,
      `Remove year ${n.year}`);
    if (remove.asElement()) {
      await remove.asElement().click();
      await ready(p);
    }
    const removed = [await listed(p), where(), (await p.$$("#facets ul.narrowed li")).length];
    check(JSON.stringify(removed[0]) === JSON.stringify(all) && JSON.stringify(all) === JSON.stringify(n.all) &&
      removed[1] === `index.html?q=${n.query}` && removed[2] === 0,
      `removing the narrowing shows the whole list again (${removed.slice(1).join("; ")})`);
    await p.goBack();
    await ready(p);
    check(where() === `index.html?q=${n.query}&year=${n.year}` && JSON.stringify(await listed(p)) === JSON.stringify(n.first),
      `and Back brings the narrowing back (${where()})`);

    // On a phone the facets are closed below the status, above the results.
    await p.setViewport({ width: 390, height: 844 });
    await p.goto("about:blank");
    await p.goto(fbase + "index.html?q=" + n.query);
    await ready(p);
    const phone = await p.evaluate(() => {
      const top = (s) => document.querySelector(s).getBoundingClientRect().top;
      return [document.querySelector("#facets details").open, top("#status") < top("#facets"), top("#facets") < top("#results li"),
        Math.round(top("#results li"))];
    });
    check(!phone[0] && phone[1] && phone[2] && phone[3] < 844 / 2, `on a phone the facets are closed between the status and the results (${phone})`);
    await p.close();
    check(errors.length === 0 && dialogs.length === 0, `the facets logged no error and ran no script of the catalog (${errors.join("; ")} ${dialogs})`);
  }
} finally {
  await browser.close();
  server.close();
  bulkserver.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
fs.writeFileSync(path.join(outdir, "timings.json"), JSON.stringify(timings, null, 1) + "\n");
console.log(`\n${failed} failed`);
process.exit(failed ? 1 : 0);
