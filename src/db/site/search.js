// The search of a catalog site, in the page itself: the query language and
// the words of catadb find, over the index that search-index.js defines
// (loaded as a script, so that it works from file:// URLs as well). Every
// text from the catalog reaches the page through textContent only.
"use strict";
(function () {
  const index = window.catadbIndex;
  const input = document.getElementById("q");
  const fieldbox = document.getElementById("field");
  const status = document.getElementById("status");
  const list = document.getElementById("results");
  if (!index || !input || !list) return;

  const FIELDS = index.fields, WEIGHTS = index.weights, FOLD = index.fold;
  const NF = FIELDS.length;
  const words = index.words;
  const ids = new Map();
  for (let i = 0; i < words.length; i++) ids.set(words[i], i);

  // The tokens: for every entry, the number of each of its words times 16
  // plus its field, in field order; start[e] is where entry e begins.
  const entries = index.entries;
  const bin = atob(index.tokens);
  delete index.tokens;
  const tok = new Int32Array(bin.length);
  const start = new Uint32Array(entries.length + 1);
  {
    let p = 0, n = 0, e = 0;
    const next = () => {
      let v = 0, shift = 0, b;
      do {
        b = bin.charCodeAt(p++);
        v += (b & 0x7f) * 2 ** shift;
        shift += 7;
      } while (b & 0x80);
      return v;
    };
    while (p < bin.length && e < entries.length) {
      start[e] = n;
      for (let f = next(); f < NF; f = next()) {
        for (let c = next(); c > 0; c--) tok[n++] = next() * 16 + f;
      }
      e++;
    }
    for (; e <= entries.length; e++) start[e] = n;
  }

  // ---- the words and the query language, as catadb reads them ----
  function wordpart(cp) {
    if ((cp >= 48 && cp <= 57) || (cp >= 97 && cp <= 122)) return String.fromCharCode(cp);
    if (cp >= 65 && cp <= 90) return String.fromCharCode(cp + 32);
    if (cp < 0xc0) return null;
    if (cp <= 0x17f) return FOLD[cp - 0xc0] || null;
    if ((cp >= 0x2000 && cp <= 0x206f) || cp === 0x3000 || cp === 0xfeff) return null;
    return "u" + cp.toString(16);
  }

  function splitwords(text) {
    const out = [];
    let cur = "";
    for (const ch of text) {
      const part = wordpart(ch.codePointAt(0));
      if (part === null) {
        if (cur) out.push(cur);
        cur = "";
      } else {
        cur += part;
      }
    }
    if (cur) out.push(cur);
    return out;
  }

  const blank = (c) => c.charCodeAt(0) <= 0x20;

  // The query: {all: [[term...]...], none: [term...]} or {error}.
  function parse(query) {
    const text = query + " ";
    const items = [];
    for (let i = 0; i < text.length; ) {
      if (blank(text[i])) {
        i++;
        continue;
      }
      const it = { orop: false, neg: false, quoted: false, raw: "", prefix: false };
      if (text[i] === "-" && i + 1 < text.length && !blank(text[i + 1])) {
        it.neg = true;
        i++;
      }
      if (text[i] === '"') {
        let end = text.indexOf('"', i + 1);
        if (end < 0) end = text.length;
        it.quoted = true;
        it.raw = text.slice(i + 1, end);
        i = end + 1;
        if (i < text.length && text[i] === "*") {
          it.prefix = true;
          i++;
        }
      } else {
        let end = i;
        while (end < text.length && !blank(text[end]) && text[end] !== '"') end++;
        it.raw = text.slice(i, end);
        i = end;
        if (it.raw.endsWith("*")) it.prefix = true;
      }
      it.orop = !it.neg && !it.quoted && it.raw === "OR";
      it.words = splitwords(it.raw);
      items.push(it);
    }
    const all = [], none = [], terms = [];
    let join = false;
    for (let k = 0; k < items.length; k++) {
      const it = items[k];
      if (it.orop && terms.length > 0 && k + 1 < items.length && !items[k + 1].orop) {
        join = true;
        continue;
      }
      if (it.words.length === 0) continue;
      if (join && (it.neg || terms[terms.length - 1].neg)) return { error: "a word with '-' cannot stand beside OR" };
      const t = { words: it.words, prefix: it.prefix };
      if (join) all[all.length - 1].push(t);
      else if (it.neg) none.push(t);
      else all.push([t]);
      join = false;
      terms.push(it);
    }
    if (all.length === 0) {
      return { error: none.length ? "only words with '-': no word to search for" : "no word to search for" };
    }
    return { all, none };
  }

  // ---- matching ----
  // A term as, for each of its words, the flags of the words of the index it
  // stands for; null when one of them stands for none.
  function matcher(t) {
    const sets = [];
    for (let k = 0; k < t.words.length; k++) {
      const w = t.words[k];
      const flags = new Uint8Array(words.length);
      let any = false;
      if (t.prefix && k === t.words.length - 1) {
        for (let i = 0; i < words.length; i++) {
          if (words[i].startsWith(w)) flags[i] = any = 1;
        }
      } else if (ids.has(w)) {
        flags[ids.get(w)] = any = 1;
      }
      if (!any) return null;
      sets.push(flags);
    }
    return sets;
  }

  // The highest weight of a field of entry e in which the term occurs, or 0.
  function weight(sets, e, fieldok) {
    let best = 0;
    const first = sets[0], end = start[e + 1];
    for (let i = start[e]; i < end; i++) {
      const t = tok[i], f = t & 15;
      if (!fieldok[f] || !first[t >>> 4] || WEIGHTS[f] <= best) continue;
      let k = 1;
      for (; k < sets.length; k++) {
        const j = i + k;
        if (j >= end || (tok[j] & 15) !== f || !sets[k][tok[j] >>> 4]) break;
      }
      if (k === sets.length) best = WEIGHTS[f];
    }
    return best;
  }

  // A query that is one catalog number alone, as catadb find reads it:
  // [disk, file], or null.
  function catnoof(text) {
    const m = /^[\x00-\x20]*zeb(-?)([0-9]+)\.([0-9]+)[\x00-\x20]*$/i.exec(text);
    if (!m) return null;
    const disk = (m[1] ? -1 : 1) * Number(m[2]), file = Number(m[3]);
    return disk < -32768 || disk > 32767 || file > 32767 ? null : [disk, file];
  }

  // What the box holds while it is being typed in: its last word as a
  // prefix, unless a blank, a closing quote, '*' or OR ends it.
  function typing(text) {
    if (text === "" || blank(text[text.length - 1]) || text.endsWith("*")) return text;
    if ((text.split('"').length - 1) % 2 === 1) return text + '"*';
    if (text.endsWith('"') || /(^|[\x00-\x20])OR$/.test(text)) return text;
    return text + "*";
  }

  // The entries that match query in the field named (all when ""), best first:
  // {total, hits: [entry index...]} or {error}. A catalog number alone, in
  // every field, finds the entries of that number; live takes the last word
  // as a prefix, as it is being typed.
  function search(query, field, live) {
    const number = field ? null : catnoof(query);
    if (number) {
      const hits = [];
      for (let e = 0; e < entries.length; e++) {
        const n = catnoof(entries[e][0]);
        if (n && n[0] === number[0] && n[1] === number[1]) hits.push(e);
      }
      return { total: hits.length, hits };
    }
    const q = parse(live ? typing(query) : query);
    if (q.error) return q;
    const fieldok = new Uint8Array(16);
    for (let f = 0; f < NF; f++) fieldok[f] = !field || FIELDS[f] === field ? 1 : 0;
    const groups = q.all.map((g) => g.map(matcher).filter((m) => m !== null));
    if (groups.some((g) => g.length === 0)) return { total: 0, hits: [] };
    const nots = q.none.map(matcher).filter((m) => m !== null);
    const scored = [];
    for (let e = 0; e < entries.length; e++) {
      let score = 0;
      for (const g of groups) {
        let best = 0;
        for (const m of g) best = Math.max(best, weight(m, e, fieldok));
        if (best === 0) {
          score = 0;
          break;
        }
        score += best;
      }
      if (score === 0) continue;
      if (nots.some((m) => weight(m, e, fieldok) > 0)) continue;
      scored.push([score, e]);
    }
    scored.sort((a, b) => b[0] - a[0] || a[1] - b[1]);
    return { total: scored.length, hits: scored.map((s) => s[1]) };
  }

  // ---- the page ----
  const PAGE = 50;
  let shown = 0, last = null;

  function link(e) {
    const [catno, nth] = entries[e];
    return "e/" + catno + ".html" + (nth > 0 ? "#h" + nth : "");
  }

  function more() {
    const to = Math.min(last.hits.length, shown + PAGE);
    const frag = document.createDocumentFragment();
    for (; shown < to; shown++) {
      const e = last.hits[shown];
      const [catno, nth, title] = entries[e];
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = link(e);
      a.textContent = catno + (nth > 0 ? " (" + nth + ")" : "");
      li.append(a, " ", title);
      frag.append(li);
    }
    list.append(frag);
    const old = document.getElementById("more");
    if (old) old.remove();
    if (shown < last.hits.length) {
      const b = document.createElement("button");
      b.id = "more";
      b.type = "button";
      b.textContent = "Show " + Math.min(PAGE, last.hits.length - shown) + " more";
      b.addEventListener("click", () => {
        const at = shown;
        more();
        const a = list.children[at] && list.children[at].querySelector("a");
        if (a) a.focus();
      });
      list.after(b);
    }
  }

  // The address of a query: index.html?q=WORDS&field=NAME.
  function address(query, field) {
    if (query.trim() === "") return location.pathname;
    const p = new URLSearchParams();
    p.set("q", query);
    if (field) p.set("field", field);
    return "?" + p.toString();
  }

  // Shows what the box holds; live while it is being typed in. Keeps the
  // query in the address, a new entry of the history for the first query,
  // so that Back comes back to the results.
  let livenow = false;
  function run(live, remember) {
    livenow = live;
    const query = input.value;
    const field = fieldbox ? fieldbox.value : "";
    if (remember) {
      const url = address(query, field);
      const fresh = !new URLSearchParams(location.search).has("q");
      if (new URL(url, location.href).href !== location.href || (history.state || {}).live !== live) {
        if (fresh && query.trim() !== "") history.pushState({ live }, "", url);
        else history.replaceState({ live }, "", url);
      }
    }
    list.replaceChildren();
    const old = document.getElementById("more");
    if (old) old.remove();
    shown = 0;
    last = null;
    if (query.trim() === "") {
      status.textContent = "";
      return;
    }
    const r = search(query, field, live);
    if (r.error) {
      status.textContent = "Cannot search: " + r.error + ".";
      return;
    }
    last = r;
    status.textContent = r.total === 0 ? "No entry matches." : r.total === 1 ? "1 entry matches." : r.total.toLocaleString("en") + " entries match.";
    more();
  }

  let pending = false;
  function schedule() {
    if (pending) return;
    pending = true;
    setTimeout(() => {
      pending = false;
      run(true, true);
    }, 0);
  }

  input.addEventListener("input", schedule);
  if (fieldbox) fieldbox.addEventListener("change", () => run(livenow, true));
  const form = document.getElementById("find");
  if (form) {
    form.addEventListener("submit", (ev) => {
      ev.preventDefault();
      run(false, true);
      const a = list.querySelector("a");
      if (a) a.focus();
    });
  }

  // Keys: '/' goes to the search box, Escape empties it, the arrows move
  // between the box and the results.
  document.addEventListener("keydown", (ev) => {
    const here = document.activeElement;
    if (ev.key === "/" && here !== input && !(here instanceof HTMLInputElement) && !(here instanceof HTMLSelectElement)) {
      ev.preventDefault();
      input.focus();
    } else if (ev.key === "Escape" && here === input) {
      input.value = "";
      run(false, true);
    } else if (ev.key === "ArrowDown" || ev.key === "ArrowUp") {
      const links = Array.from(list.querySelectorAll("a"));
      const at = links.indexOf(here);
      if (here === input && ev.key === "ArrowDown" && links.length) {
        ev.preventDefault();
        links[0].focus();
      } else if (at >= 0) {
        ev.preventDefault();
        const to = at + (ev.key === "ArrowDown" ? 1 : -1);
        (to < 0 ? input : links[Math.min(to, links.length - 1)]).focus();
      }
    }
  });

  // For scripts and tests: the catalog numbers (with #h and the header
  // number when shared) that a query finds, best first.
  window.catadbSearch = (query, field, live) => {
    const r = search(query, field || "", !!live);
    return r.error ? { error: r.error } : { total: r.total, hits: r.hits.map((e) => entries[e][0] + (entries[e][1] > 0 ? "#h" + entries[e][1] : "")) };
  };

  // The query of the address, as the history left it; else what the box
  // already holds (typed before the index was ready).
  function fromaddress() {
    const params = new URLSearchParams(location.search);
    const field = params.get("field") || "";
    if (fieldbox) fieldbox.value = FIELDS.includes(field) ? field : "";
    input.value = params.get("q") || "";
    run(!!(history.state || {}).live, false);
  }
  window.addEventListener("popstate", fromaddress);
  if (new URLSearchParams(location.search).has("q")) fromaddress();
  else if (input.value !== "") run(true, true);
  document.documentElement.dataset.searchReady = "1";
})();
