// The table of bench/sitebrowser.mjs: each query's figures against the
// budgets of a search at a million entries, a verdict for each row, the
// worst of each column. A row is {n, q, field, typed, fast, slow}: the
// figures of the query at full speed and with the CPU slowed four times
// (bytes, requests, first, all, firstkey, heap, end, after, status).

export const budgets = {
  bytes: 2000000, // loaded in all, bytes (2 MB)
  first: 500, // ms to the first results
  firstkey: 150, // ms from the first key to its results, typed
  heap: 100 * 1048576, // the JS heap's peak stays under this (100 MiB)
  slow: 1500, // ms to the first results with the CPU slowed four times
};

// What a row misses: "ok", or "over: " and the budgets it misses, each
// with its figure.
export function verdict(row, b = budgets) {
  const over = [];
  const bytes = Math.max(row.fast.bytes, row.slow.bytes);
  const heap = Math.max(row.fast.heap, row.slow.heap);
  if (bytes > b.bytes) over.push(`${kb(bytes)} kB loaded`);
  if (row.fast.first > b.first) over.push(`first results ${ms(row.fast.first)} ms`);
  if (row.typed && row.fast.firstkey > b.firstkey) over.push(`first key ${ms(row.fast.firstkey)} ms`);
  if (heap >= b.heap) over.push(`heap ${mib(heap)} MiB`);
  if (row.slow.first > b.slow) over.push(`4× ${ms(row.slow.first)} ms`);
  return over.length === 0 ? "ok" : "over: " + over.join(", ");
}

const group = (s) => s.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
const kb = (b) => group((b / 1000).toFixed(0));
const ms = (t) => group(t.toFixed(0));
const mib = (b) => (b / 1048576).toFixed(1);

// The figures that take the best of several runs: the smallest of each.
const BEST = ["bytes", "requests", "first", "all", "firstkey", "heap", "heapused", "end", "endused", "after", "afterused", "ready"];

// Rows of several runs of the same queries (arrays of rows, matched by n
// and typed) as one: each figure the best of its runs; the rest (status,
// parts) as the first run has it.
export function bestof(runs) {
  const key = (r) => r.n + (r.typed ? "t" : "a");
  const others = runs.slice(1).map((rs) => new Map(rs.map((r) => [key(r), r])));
  return runs[0].map((r) => {
    const same = [r, ...others.map((m) => m.get(key(r))).filter(Boolean)];
    const speed = (which) => {
      const out = { ...r[which] };
      for (const f of BEST) if (typeof out[f] === "number") out[f] = Math.min(...same.map((x) => x[which][f]));
      return out;
    };
    const row = { ...r, fast: speed("fast"), slow: speed("slow") };
    delete row.verdict;
    return row;
  });
}

// How much worse a figure may be than before and still be kept: bytes by
// 1%, times by a fifth and 10 ms (a loaded machine's noise), the heap by a
// tenth and 1 MiB.
export const kept = { bytes: [1.01, 0], time: [1.2, 10], heap: [1.1, 1048576] };

// What a row does worse than before (the same query's row of an earlier
// run): "kept", or "worse: " and each figure with the one before in
// brackets.
export function against(row, before, k = kept) {
  const worse = [];
  const check = (what, now, then, [times, plus], show) => {
    if (now > then * times + plus) worse.push(`${what} ${show(now)} (${show(then)})`);
  };
  const most = (r, f) => Math.max(r.fast[f], r.slow[f]);
  check("loaded", most(row, "bytes"), most(before, "bytes"), k.bytes, (v) => kb(v) + " kB");
  check("first results", row.fast.first, before.fast.first, k.time, (v) => ms(v) + " ms");
  if (row.typed) check("first key", row.fast.firstkey, before.fast.firstkey, k.time, (v) => ms(v) + " ms");
  check("heap", most(row, "heap"), most(before, "heap"), k.heap, (v) => mib(v) + " MiB");
  check("4×", row.slow.first, before.slow.first, k.time, (v) => ms(v) + " ms");
  return worse.length === 0 ? "kept" : "worse: " + worse.join(", ");
}

// The number of entries a status tells: "66,822", "0", or the status
// itself when it says otherwise. Where nothing matches the words as typed
// and the list shows what matches them as prefixes, that list's number.
export function matches(status) {
  const m = /; ([\d,]+) (have|has|entries match|entry matches)/.exec(status) || /^([\d,]+) entr(y|ies) match/.exec(status);
  if (m) return m[1];
  return /^No entry matches\./.test(status) ? "0" : status;
}

// The query as the table shows it: in code, with its field.
const shown = (row) => "`" + row.q.replace(/\|/g, "\\|") + "`" + (row.field ? " in " + row.field : "");

// The markdown table of rows, the budgets on top, the worst of each
// column at the foot (with the row it is in); given the rows of an
// earlier run (before), a column of what each row does worse than then.
export function table(rows, b = budgets, before = null) {
  const then = before && new Map(before.map((r) => [r.n + (r.typed ? "t" : "a"), r]));
  const was = (r) => then && then.get(r.n + (r.typed ? "t" : "a"));
  const cols = [
    ["loaded kB (requests)", (r) => Math.max(r.fast.bytes, r.slow.bytes), (r) => `${kb(Math.max(r.fast.bytes, r.slow.bytes))} (${r.fast.requests})`, `≤ ${kb(b.bytes)}`],
    ["first results ms", (r) => r.fast.first, (r) => ms(r.fast.first), `≤ ${ms(b.first)}`],
    ["all shown ms", (r) => r.fast.all, (r) => ms(r.fast.all), ""],
    ["first key ms", (r) => (r.typed ? r.fast.firstkey : -1), (r) => (r.typed ? ms(r.fast.firstkey) : ""), `≤ ${ms(b.firstkey)}`],
    ["JS heap MiB: peak (at the end; after GC)", (r) => Math.max(r.fast.heap, r.slow.heap),
      (r) => `${mib(Math.max(r.fast.heap, r.slow.heap))} (${mib(r.fast.end)}; ${mib(r.fast.after)})`, `< ${mib(b.heap)}`],
    ["4×: first results ms", (r) => r.slow.first, (r) => ms(r.slow.first), `≤ ${ms(b.slow)}`],
    ["4×: first key ms", (r) => (r.typed ? r.slow.firstkey : -1), (r) => (r.typed ? ms(r.slow.firstkey) : ""), ""],
  ];
  const out = [];
  const extra = then ? " against before |" : "";
  out.push("| # | query | from | matches | " + cols.map((c) => c[0]).join(" | ") + " | verdict |" + extra);
  out.push("|---:|---|---|---:|" + cols.map(() => "---:|").join("") + "---|" + (then ? "---|" : ""));
  out.push("| | budget | | | " + cols.map((c) => c[3]).join(" | ") + " | |" + (then ? " |" : ""));
  for (const r of rows) {
    out.push(`| ${r.n} | ${shown(r)} | ${r.typed ? "typed" : "address"} | ${matches(r.fast.status)} | ` +
      cols.map((c) => c[2](r)).join(" | ") + ` | ${r.verdict ?? verdict(r, b)} |` +
      (then ? ` ${was(r) ? against(r, was(r)) : "not run before"} |` : ""));
  }
  const worst = cols.map((c) => {
    let at = null;
    for (const r of rows) if (c[1](r) >= 0 && (at === null || c[1](r) > c[1](at))) at = r;
    return at === null ? "" : `${c[2](at)} (#${at.n} ${at.typed ? "typed" : "address"})`;
  });
  const missed = rows.filter((r) => (r.verdict ?? verdict(r, b)) !== "ok").length;
  const worse = then ? rows.filter((r) => was(r) && against(r, was(r)) !== "kept").length : 0;
  out.push(`| | worst | | | ${worst.join(" | ")} | ${missed === 0 ? "all ok" : `${missed} of ${rows.length} over`} |` +
    (then ? ` ${worse === 0 ? "all kept" : `${worse} of ${rows.length} worse`} |` : ""));
  return out.join("\n");
}
