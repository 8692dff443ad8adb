// The search of a catalog site, in the page itself: the query language, the
// words and the ranking of catadb find, over the index that search-index.js
// begins. Its parts (the words that begin alike, the entries in chunks) are
// loaded as scripts when a query needs them, so that a search reads little
// of a large catalog and works from file:// URLs as well. Every text from
// the catalog reaches the page through textContent only.
"use strict";
(function () {
  const index = window.catadbIndex;
  const input = document.getElementById("q");
  const fieldbox = document.getElementById("field");
  const status = document.getElementById("status");
  const said = document.getElementById("said");
  const list = document.getElementById("results");
  if (!input) return;
  // '/' goes to the search box, on every page that has one.
  document.addEventListener("keydown", (ev) => {
    const here = document.activeElement;
    if (ev.key === "/" && here !== input && !(here instanceof HTMLInputElement) && !(here instanceof HTMLSelectElement) &&
        !(here instanceof HTMLTextAreaElement)) {
      ev.preventDefault();
      input.focus();
    }
  });
  if (!index || !list) return;

  const FIELDS = index.fields, RANKS = index.ranks;
  const NF = FIELDS.length, N = index.entries, CHUNK = index.chunk;
  const KEYS = new Set(index.keys);

  // ---- the parts, each loaded once by a script element ----
  const parts = new Map(), waiting = new Map();
  window.catadbPart = (name, data) => {
    const done = waiting.get(name);
    if (done) {
      waiting.delete(name);
      done(data);
    }
  };
  function part(name) {
    if (!parts.has(name)) {
      // The first search waits for its parts: the status says so meanwhile.
      if (list.children.length === 0 && status.textContent === "") status.textContent = "Loading the search index.";
      parts.set(name, new Promise((resolve, reject) => {
        waiting.set(name, resolve);
        const el = document.createElement("script");
        el.src = "i/" + name + ".js";
        el.onload = () => el.remove();
        el.onerror = () => {
          parts.delete(name);
          waiting.delete(name);
          el.remove();
          reject(new Error("the part " + name + " of the index cannot be loaded"));
        };
        document.head.append(el);
      }));
    }
    return parts.get(name);
  }

  // Variable-length numbers of a base64 part, from byte at on.
  function bytes(b64) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(b64);  // the browser's own decoder, where it has one
    const bin = atob(b64), out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  function reader(buf, at) {
    let p = at;
    return {
      get pos() { return p; },
      skip(n) { p += n; },
      next() {
        let v = 0, shift = 0, b;
        do {
          b = buf[p++];
          v += (b & 0x7f) * 2 ** shift;
          shift += 7;
        } while (b & 0x80);
        return v;
      },
    };
  }

  // The bytes of the text field of part name, decoded once (cache holds
  // their promise); the text is let go then, so that memory holds the bytes
  // alone. A part that cannot be loaded is asked for again by the next search.
  function decoded(cache, name, field) {
    if (!cache.has(name)) {
      const p = part(name).then((d) => {
        const b = bytes(d[field]);
        d[field] = "";
        return b;
      });
      cache.set(name, p);
      p.catch(() => cache.delete(name));
    }
    return cache.get(name);
  }

  // A part of words, decoded once: {words, own, at, post: bytes, pos: bytes or null}.
  const shards = new Map();
  async function shard(key, places) {
    let sh = shards.get(key);
    if (!sh) {
      const w = await part("w-" + key);
      sh = shards.get(key);
      if (!sh) {
        sh = { key, words: w.words, own: new Set(w.own), at: w.at, post: bytes(w.post), pos: null, posat: null };
        w.post = "";
        shards.set(key, sh);
      }
    }
    if (places && !sh.pos) {
      const x = await part("x-" + key);
      if (!sh.pos) {
        sh.posat = x.at;
        sh.pos = bytes(x.pos);
        x.pos = "";
      }
    }
    return sh;
  }
  // The entries of word i of a part, and their places: [bytes, from, to].
  const owned = new Map();
  async function entriesofword(sh, i) {
    if (!sh.own.has(i)) return [sh.post, sh.at[i], sh.at[i + 1]];
    const name = "w-" + sh.key + "." + i;
    const b = await decoded(owned, name, "post");
    return [b, 0, b.length];
  }
  // A range of the places of a word of its own parts (x-KEY.N.R), decoded once.
  async function placerange(name) {
    return decoded(owned, name, "pos");
  }
  const unions = new Map();
  async function union(letter) {
    return decoded(unions, "p-" + letter, "post");
  }
  const chunks = new Map();
  async function entriesof(list) {
    const need = [...new Set(list.map((e) => Math.floor(e / CHUNK)))];
    await Promise.all(need.map(async (k) => {
      if (!chunks.has(k)) chunks.set(k, await part("e-" + k));
    }));
  }
  const entry = (e) => chunks.get(Math.floor(e / CHUNK))[e % CHUNK];

  // ---- the words and the query language, as catadb reads them ----
  // A folded code point as the words spell it: ASCII as it is, any other
  // as u, its code point in hex and u.
  const spell = (c) => (c < 0x80 ? String.fromCharCode(c) : "u" + c.toString(16) + "u");
  // The folding of catadb (the part "fold"): the first code point of each
  // run of code points that fold alike, and what the runs' values 3 and up
  // fold to, spelt. Loaded by foldfor before a text beyond ASCII is folded.
  let FOLDAT = null, FOLDV = null, FOLDMAP = null;
  async function foldfor(texts) {
    if (FOLDAT || !texts.some((t) => /[^\x00-\x7f]/.test(t))) return;
    const fold = await part("fold");
    if (FOLDAT) return;
    const at = new Uint32Array(fold.at.length);
    for (let i = 0, c = 0; i < at.length; i++) at[i] = c += fold.at[i];
    FOLDV = fold.v;
    FOLDMAP = fold.map.map((m) => Array.from(m, (ch) => spell(ch.codePointAt(0))).join(""));
    FOLDAT = at;
  }

  // What a code point adds to a word: its folded letters spelt, "" for a
  // mark that drops out, null for a character that separates words.
  function wordpart(cp) {
    if ((cp >= 48 && cp <= 57) || (cp >= 97 && cp <= 122)) return String.fromCharCode(cp);
    if (cp >= 65 && cp <= 90) return String.fromCharCode(cp + 32);
    if (cp < 0x80) return null;
    if (!FOLDAT) throw new Error("the folding of the letters beyond ASCII is not loaded");
    let lo = 0, hi = FOLDAT.length - 1;  // the last run that begins at cp or before
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (FOLDAT[mid] <= cp) lo = mid;
      else hi = mid - 1;
    }
    const v = FOLDV[lo];
    return v === 0 ? null : v === 1 ? spell(cp) : v === 2 ? "" : FOLDMAP[v - 3];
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

  // A query that is one catalog number alone, as catadb find reads it:
  // [disk, file], or null.
  function catnoof(text) {
    const m = /^[\x00-\x20]*zeb(-?)([0-9]+)\.([0-9]+)[\x00-\x20]*$/i.exec(text);
    if (!m) return null;
    const disk = (m[1] ? -1 : 1) * Number(m[2]), file = Number(m[3]);
    return disk < -32768 || disk > 32767 || file > 32767 ? null : [disk, file];
  }

  // A catalog number in progress, as the box reads while typed (ZEB100.*,
  // ZEB100.1*): [disk, the first digits of the file], or null.
  function numberprefix(text) {
    const m = /^[\x00-\x20]*zeb(-?)([0-9]+)\.([0-9]*)\*[\x00-\x20]*$/i.exec(text);
    if (!m) return null;
    const disk = (m[1] ? -1 : 1) * Number(m[2]);
    return disk < -32768 || disk > 32767 ? null : [disk, m[3]];
  }
  // A disk alone (ZEB100, ZEB100*): its number, or null.
  function diskof(text) {
    const m = /^[\x00-\x20]*zeb(-?)([0-9]+)\*?[\x00-\x20]*$/i.exec(text);
    if (!m) return null;
    const disk = (m[1] ? -1 : 1) * Number(m[2]);
    return disk < -32768 || disk > 32767 ? null : disk;
  }
  // The entries of disk, in catalog order, from the chunks that may hold it.
  async function entriesofdisk(disk) {
    const f = index.firsts, n = f.length / 2, want = [];
    for (let k = 0; k < n; k++) {
      if (f[2 * k] <= disk && (k + 1 === n || f[2 * k + 2] >= disk)) want.push(k);
    }
    await entriesof(want.map((k) => k * CHUNK));
    const out = [];
    for (const k of want) {
      chunks.get(k).forEach((en, i) => {
        const c = catnoof(en[0]);
        if (c && c[0] === disk) out.push([k * CHUNK + i, c[1]]);
      });
    }
    return out;
  }

  // What the box holds while it is being typed in: its last word as a
  // prefix, unless a blank, a closing quote, '*' or OR ends it.
  function typing(text) {
    if (text === "" || blank(text[text.length - 1]) || text.endsWith("*")) return text;
    if ((text.split('"').length - 1) % 2 === 1) {
      // A phrase in progress whose last word, after others, is one letter
      // yet reads as it did before that letter: as a prefix it would need
      // the places of every word that the letter begins.
      if (/[^\x00-\x20][\x00-\x20]+[^\x00-\x20]$/.test(text.slice(text.lastIndexOf('"') + 1))) return text.slice(0, -1) + '"*';
      return text + '"*';
    }
    if (text.endsWith('"') || /(^|[\x00-\x20])OR$/.test(text)) return text;
    return text + "*";
  }

  // ---- matching ----
  const keyof = (w) => w.slice(0, 2);

  // The entries of a word from buf[from, to): for each field, the field,
  // then count * 2 and the entries (from 1) each after the one before, or
  // bytes * 2 + 1 and a bitmap of the entries (from 0). Calls each(field,
  // entry) for every one, field by field, in order.
  function eachentry(buf, from, to, each) {
    const r = reader(buf, from);
    while (r.pos < to) {
      const f = r.next(), n = r.next();
      if (n % 2 === 0) {
        let e = 0;
        for (let c = n / 2; c > 0; c--) each(f, (e += r.next()) - 1);
      } else {
        const start = r.pos, bytes = (n - 1) / 2;
        for (let i = 0; i < bytes; i++) {
          const b = buf[start + i];
          if (b === 0) continue;
          for (let k = 0; k < 8; k++) if (b & (1 << k)) each(f, i * 8 + k);
        }
        r.skip(bytes);
      }
    }
  }

  // The entries of buf[from, to), read as eachentry reads them, into masks:
  // the bit of their field set in each one's mask. A bitmap is walked a byte
  // at a time, by its set bits only.
  function ormasks(buf, from, to, masks) {
    const r = reader(buf, from);
    while (r.pos < to) {
      const bit = 1 << r.next(), n = r.next();
      if (n % 2 === 0) {
        let e = -1;
        for (let c = n / 2; c > 0; c--) masks[(e += r.next())] |= bit;
      } else {
        const start = r.pos, end = start + (n - 1) / 2;
        for (let i = start, e = 0; i < end; i++, e += 8) {
          for (let b = buf[i]; b !== 0; b &= b - 1) masks[e + 31 - Math.clz32(b & -b)] |= bit;
        }
        r.skip(end - start);
      }
    }
  }

  // The part of a letter into masks (all 0 before): its levels one after
  // another, each its field and its entries as eachentry reads them, but
  // numbered among the entries that no level before it holds. rest keeps
  // those entries, in order, once a level has been read.
  function orletter(buf, masks) {
    const r = reader(buf, 0);
    let rest = null, nrest = N;
    while (r.pos < buf.length) {
      const bit = 1 << r.next(), n = r.next();
      if (n % 2 === 0) {
        let j = -1;
        if (rest === null) {
          for (let c = n / 2; c > 0; c--) masks[(j += r.next())] |= bit;
        } else {
          for (let c = n / 2; c > 0; c--) masks[rest[(j += r.next())]] |= bit;
        }
      } else {
        const start = r.pos, end = start + (n - 1) / 2;
        if (rest === null) {
          for (let i = start, e = 0; i < end; i++, e += 8) {
            for (let b = buf[i]; b !== 0; b &= b - 1) masks[e + 31 - Math.clz32(b & -b)] |= bit;
          }
        } else {
          for (let i = start, e = 0; i < end; i++, e += 8) {
            for (let b = buf[i]; b !== 0; b &= b - 1) masks[rest[e + 31 - Math.clz32(b & -b)]] |= bit;
          }
        }
        r.skip(end - start);
      }
      if (r.pos >= buf.length) break;
      // Each entry written, and kept when no level holds it: no branch an
      // entry, as the held ones are written over.
      let k = 0;
      if (rest === null) {
        rest = new Int32Array(N);
        for (let e = 0; e < N; e++) {
          rest[k] = e;
          k += (masks[e] === 0) | 0;
        }
      } else {
        for (let i = 0; i < nrest; i++) {
          const e = rest[i];
          rest[k] = e;
          k += (masks[e] === 0) | 0;
        }
      }
      nrest = k;
    }
  }

  // A search that a later key or query has overtaken stops at its next
  // part: stop() tells whether it has, and gone throws STALE when it has.
  const STALE = { stale: true };
  const gone = (stop) => {
    if (stop && stop()) throw STALE;
  };

  // The fields (as bits) in which each entry holds the word w, or a word
  // that begins with w when prefix: into masks, one for every entry.
  async function wordmasks(w, prefix, masks, anyfield, stop) {
    if (prefix && w.length === 1 && anyfield) {
      // The part of the letter: each entry under the highest rank of its
      // fields, a rank as the first of its fields; enough for every field.
      // masks is this term's alone, all 0 before.
      if (!index.families.includes(w)) return;
      const buf = await union(w);
      orletter(buf, masks);
      return;
    }
    const keys = prefix && w.length === 1 ? index.keys.filter((k) => k[0] === w) : KEYS.has(keyof(w)) ? [keyof(w)] : [];
    for (const key of keys) {
      const sh = await shard(key, false);
      gone(stop);
      for (let i = 0; i < sh.words.length; i++) {
        if (!(prefix ? sh.words[i].startsWith(w) : sh.words[i] === w)) continue;
        const [buf, from, to] = await entriesofword(sh, i);
        gone(stop);
        ormasks(buf, from, to, masks);
      }
    }
  }

  // Places kept in typed arrays, grown as they come: for each entry and
  // field, its key (field * N + entry, rising in the order of a word's
  // lists) and where its places end in pos.
  const grown = (a) => {
    const b = new Uint32Array(a.length * 2);
    b.set(a);
    return b;
  };
  function placelist() {
    let keys = new Uint32Array(64), ends = new Uint32Array(64), pos = new Uint32Array(64), n = 0, m = 0;
    return {
      begin(key) {
        if (n === keys.length) {
          keys = grown(keys);
          ends = grown(ends);
        }
        keys[n] = key;
        ends[n++] = m;
      },
      add(p) {
        if (m === pos.length) pos = grown(pos);
        pos[m++] = p;
        ends[n - 1] = m;
      },
      done: () => ({ n, keys: keys.subarray(0, n), ends: ends.subarray(0, n), pos: pos.subarray(0, m) }),
    };
  }

  // The places of word i of a part (its entries buf[from, to)) in the
  // entries and fields that cand holds (as bits), as a placelist; those of
  // the others are read past, not kept. A word of its own parts has its
  // places in ranges of entries, each field's entries counted apart in the
  // order of its lists: only the ranges that hold a candidate are loaded.
  async function placesof(sh, i, buf, from, to, cand) {
    const list = placelist();
    let range = 0, ranges = null;
    if (sh.own.has(i)) {
      const name = sh.key + "." + i;
      range = (await part("w-" + name)).range;
      const need = new Set();
      let n = 0;
      eachentry(buf, from, to, (f, e) => {
        if (cand[e] & (1 << f)) need.add(Math.floor(n / range));
        n++;
      });
      ranges = new Map(await Promise.all([...need].map(async (r) => [r, await placerange("x-" + name + "." + r)])));
    } else {
      await shard(sh.key, true);
    }
    let n = 0, q = null;
    eachentry(buf, from, to, (f, e) => {
      if (!ranges) {
        if (n++ === 0) q = reader(sh.pos, sh.posat[i]);
      } else if (n++ % range === 0) {
        const b = ranges.get((n - 1) / range);
        q = b ? reader(b, 0) : null;
      }
      if (!q) return;
      let c = q.next();
      if (!(cand[e] & (1 << f))) {
        for (; c > 0; c--) q.next();
        return;
      }
      list.begin(f * N + e);
      for (let p = 0; c > 0; c--) list.add((p += q.next()));
    });
    return list.done();
  }

  // For a word of a phrase (or each word that begins with it, when prefix):
  // its places in the entries and fields that cand holds, a placelist each.
  async function wordplaces(w, prefix, cand, stop) {
    const out = [];
    const keys = prefix && w.length === 1 ? index.keys.filter((k) => k[0] === w) : KEYS.has(keyof(w)) ? [keyof(w)] : [];
    for (const key of keys) {
      const sh = await shard(key, false);
      gone(stop);
      for (let i = 0; i < sh.words.length; i++) {
        if (!(prefix ? sh.words[i].startsWith(w) : sh.words[i] === w)) continue;
        const [buf, from, to] = await entriesofword(sh, i);
        gone(stop);
        out.push(await placesof(sh, i, buf, from, to, cand));
        gone(stop);
      }
    }
    return out;
  }

  // The fields in which each entry holds the term (a word, a prefix, a
  // phrase of words in a row in one field): a mask for every entry; when
  // anyfield, for a prefix of one letter, a field of the same rank may stand
  // for the field. A phrase reads the places only of the entries and fields
  // that hold all of its words.
  async function termmasks(t, anyfield, stop) {
    const masks = new Uint16Array(N);
    if (t.words.length === 1) {
      await wordmasks(t.words[0], t.prefix, masks, anyfield, stop);
      return masks;
    }
    const last = t.words.length - 1;
    const cand = new Uint16Array(N);
    await wordmasks(t.words[0], t.prefix && last === 0, cand, false, stop);
    for (let k = 1; k <= last; k++) {
      const m = new Uint16Array(N);
      await wordmasks(t.words[k], t.prefix && k === last, m, false, stop);
      for (let e = 0; e < N; e++) cand[e] &= m[e];
    }
    if (!cand.some((v) => v !== 0)) return masks;  // no entry has every word: no places to read
    const places = [];
    for (let k = 0; k <= last; k++) places.push(await wordplaces(t.words[k], t.prefix && k === last, cand, stop));
    // Each place of the first word starts the phrase while every word
    // after it has a list with the place that follows, at the same key:
    // each list of a later word is walked once, its keys looked up among
    // the first word's (which rise, as its own do).
    const has = (l, c, p) => {
      for (let j = c ? l.ends[c - 1] : 0; j < l.ends[c]; j++) if (l.pos[j] === p) return true;
      return false;
    };
    for (const first of places[0]) {
      const alive = new Uint8Array(first.pos.length).fill(1);
      for (let k = 1; k <= last; k++) {
        const seen = new Uint8Array(first.pos.length);
        for (const l of places[k]) {
          let lo = 0;
          for (let c = 0; c < l.n; c++) {
            const key = l.keys[c];
            let hi = first.n;
            while (lo < hi) {
              const mid = (lo + hi) >> 1;
              if (first.keys[mid] < key) lo = mid + 1;
              else hi = mid;
            }
            if (lo === first.n) break;
            if (first.keys[lo] !== key) continue;
            for (let j = lo ? first.ends[lo - 1] : 0; j < first.ends[lo]; j++) {
              if (alive[j] && !seen[j] && has(l, c, first.pos[j] + k)) seen[j] = 1;
            }
          }
        }
        for (let j = 0; j < alive.length; j++) alive[j] &= seen[j];
      }
      for (let c = 0; c < first.n; c++) {
        for (let j = c ? first.ends[c - 1] : 0; j < first.ends[c]; j++) {
          if (alive[j]) {
            masks[first.keys[c] % N] |= 1 << Math.floor(first.keys[c] / N);
            break;
          }
        }
      }
    }
    return masks;
  }

  // The highest rank of the fields of mask, or 0.
  const rankof = new Uint8Array(1 << NF);
  for (let m = 1; m < rankof.length; m++) {
    for (let f = 0; f < NF; f++) if (m & (1 << f)) rankof[m] = Math.max(rankof[m], RANKS[f]);
  }

  // The entries that match query in the field named (all when ""), best first:
  // {total, hits: entry indexes (an array, or an Int32Array for words)} or
  // {error}. A catalog number alone, in every field, finds the entries of
  // that number; live takes the last word as a prefix, as it is being typed.
  // stop, when given, tells whether the search has been overtaken: it then
  // throws STALE at its next part.
  async function search(query, field, live, stop) {
    await foldfor([query]);
    const begun = field ? null : numberprefix(live ? typing(query) : query);
    if (begun) {
      // The numbers of the disk whose file, in two digits or more, begins so.
      const hits = (await entriesofdisk(begun[0])).filter(([, file]) => String(file).padStart(2, "0").startsWith(begun[1]))
        .map(([e]) => e);
      return { total: hits.length, hits };
    }
    const number = field ? null : catnoof(query);
    if (number) {
      // The chunks that may hold the number, by the first numbers of the chunks.
      const f = index.firsts, n = f.length / 2, want = [];
      const cmp = (k) => f[2 * k] - number[0] || f[2 * k + 1] - number[1];
      for (let k = 0; k < n; k++) {
        if (cmp(k) <= 0 && (k + 1 === n || cmp(k + 1) >= 0)) want.push(k);
      }
      const hits = [];
      await entriesof(want.map((k) => k * CHUNK));
      for (const k of want) {
        chunks.get(k).forEach((en, i) => {
          const n = catnoof(en[0]);
          if (n && n[0] === number[0] && n[1] === number[1]) hits.push(k * CHUNK + i);
        });
      }
      return { total: hits.length, hits };
    }
    const q = parse(live ? typing(query) : query);
    if (q.error) return q;
    let fieldok = 0;
    for (let f = 0; f < NF; f++) if (!field || FIELDS[f] === field) fieldok |= 1 << f;
    const groups = await Promise.all(q.all.map((g) => Promise.all(g.map((t) => termmasks(t, !field, stop)))));
    const nots = await Promise.all(q.none.map((t) => termmasks(t, !field, stop)));
    // The score of each entry, group by group: the rank of its best field
    // for each, 0 once a group has none; in 32 bits for a query of more
    // groups than 16 bits can sum.
    const score = groups.length * TOPRANK > 0xffff ? new Uint32Array(N) : new Uint16Array(N);
    groups.forEach((g, k) => {
      if (g.length === 1) {
        // A group of one term, the usual: one look-up an entry.
        const m = g[0];
        if (k === 0) {
          for (let e = 0; e < N; e++) score[e] = rankof[m[e] & fieldok];
        } else {
          for (let e = 0; e < N; e++) {
            const r = score[e] === 0 ? 0 : rankof[m[e] & fieldok];
            score[e] = r === 0 ? 0 : score[e] + r;
          }
        }
        return;
      }
      for (let e = 0; e < N; e++) {
        if (k > 0 && score[e] === 0) continue;
        let best = 0;
        for (let j = 0; j < g.length; j++) {
          const r = rankof[g[j][e] & fieldok];
          if (r > best) best = r;
        }
        score[e] = best === 0 ? 0 : score[e] + best;
      }
    });
    for (const m of nots) {
      for (let e = 0; e < N; e++) if ((m[e] & fieldok) !== 0) score[e] = 0;
    }
    // The fields each hit matched in, for its excerpt; not when a prefix of
    // one letter stands for its fields by their rank.
    const terms = q.all.flat();
    let matched = null;
    if (field || !terms.some((t) => t.prefix && t.words.length === 1 && t.words[0].length === 1)) {
      matched = new Uint16Array(N);
      for (const g of groups) {
        for (const m of g) {
          for (let e = 0; e < N; e++) if (score[e] !== 0) matched[e] |= m[e] & fieldok;
        }
      }
    }
    return { ...ranked(score, groups.length * TOPRANK), matched, terms };
  }

  // The entries of score (0: no hit) by score, highest first, equal scores
  // in catalog order: {total, hits: Int32Array of entry indexes}. The scores
  // are small integers, top at most, so one count of each and one pass place
  // every hit, with no comparison sort.
  const TOPRANK = Math.max(...RANKS);
  function ranked(score, top) {
    const at = new Int32Array(top + 1);
    for (let e = 0; e < N; e++) at[score[e]]++;
    // at[s]: where the hits of score s begin, the highest first.
    let total = 0;
    for (let v = top; v > 0; v--) {
      const c = at[v];
      at[v] = total;
      total += c;
    }
    const hits = new Int32Array(total);
    for (let e = 0; e < N; e++) {
      const v = score[e];
      if (v !== 0) hits[at[v]++] = e;
    }
    return { total, hits };
  }

  // The excerpt of a result: its title with the words of the query marked
  // (elements made here, the text as text), then the other fields it
  // matched in.
  const TITLE = FIELDS.indexOf("title");
  function excerpt(li, title, terms, where) {
    const want = terms.flatMap((t) => t.words.map((w, k) => [w, t.prefix && k === t.words.length - 1]));
    const hit = (w) => want.some(([q, pre]) => (pre ? w.startsWith(q) : w === q));
    let run = "", folded = "", plain = "";
    const flush = () => {
      if (run === "") return;
      if (hit(folded)) {
        if (plain) li.append(plain);
        plain = "";
        const m = document.createElement("mark");
        m.textContent = run;
        li.append(m);
      } else {
        plain += run;
      }
      run = folded = "";
    };
    for (const ch of title) {
      const part = wordpart(ch.codePointAt(0));
      if (part === null) {
        flush();
        plain += ch;
      } else {
        run += ch;
        folded += part;
      }
    }
    flush();
    if (plain) li.append(plain);
    const other = [];
    for (let f = 0; f < NF; f++) if (f !== TITLE && where & (1 << f)) other.push(FIELDS[f]);
    if (other.length) {
      const s = document.createElement("span");
      s.className = "in";
      s.textContent = " in " + other.join(", ");
      li.append(s);
    }
  }

  // ---- facets: the hits counted by disk, year, system and keyword ----
  // The head (i/f.js) holds each disk's first entry and how many values the
  // others have, numbered; their names are in parts (i/fn-year-N.js ...)
  // read for the values shown. The values of the hits come from the parts of their chunks (i/f-N.js,
  // entry by entry) when they are few, or from the entries of every value
  // (i/f-year.js ...) when those are less to load. The disks are counted
  // from the head alone; the rest when it costs the head's auto bytes at
  // most, or when asked.
  const FACETS = ["disk", "year", "system", "keyword"];
  const FACETNAMES = { disk: "Disk", year: "Year", system: "System", keyword: "Keyword" };
  const FACETSHOWN = 10;  // values of a facet listed before "all"
  let facethead = null;
  async function facetindex() {
    if (!facethead) {
      const f = await part("f");
      if (!facethead) {
        const b = bytes(f.disks), r = reader(b, 0), disk = [], first = [];
        for (let d = -32768, e = 0; r.pos < b.length; ) {
          disk.push((d += r.next()));
          first.push((e += r.next()));
        }
        facethead = { values: [0, ...f.values], disk, first: Uint32Array.from(first), chunk: f.chunk, names: f.names,
          chunkbytes: f.chunkbytes, listbytes: f.listbytes, auto: f.auto };
      }
    }
    return facethead;
  }
  // The place of each entry's disk among the disks, from their first
  // entries; made once.
  let diskat = null;
  function diskplaces(h) {
    if (!diskat) {
      const at = h.disk.length <= 65536 ? new Uint16Array(N) : new Uint32Array(N);
      for (let d = 0; d < h.first.length; d++) at.fill(d, h.first[d], d + 1 < h.first.length ? h.first[d + 1] : N);
      diskat = at;
    }
    return diskat;
  }
  // The values of the entries of chunk k: for facet f (1 year, 2 system,
  // 3 keyword) of entry i of the chunk, vals[f][at[f][i] .. at[f][i + 1]).
  // Each decoded once, its text then let go; a part that cannot be loaded
  // is asked for again by the next search.
  const facetchunks = new Map();
  function facetchunk(k) {
    if (!facetchunks.has(k)) {
      const p = decodechunk(k);
      facetchunks.set(k, p);
      p.catch(() => facetchunks.delete(k));
    }
    return facetchunks.get(k);
  }
  async function decodechunk(k) {
    const h = await facetindex(), d = await part("f-" + k), b = bytes(d.vals), r = reader(b, 0);
    d.vals = "";
    const n = Math.min(h.chunk, N - k * h.chunk);
    const at = [null, new Uint32Array(n + 1), new Uint32Array(n + 1), new Uint32Array(n + 1)], vals = [null, [], [], []];
    for (let i = 0; i < n; i++) {
      const y = r.next();
      if (y > 0) vals[1].push(y - 1);
      at[1][i + 1] = vals[1].length;
      for (let f = 2; f <= 3; f++) {
        for (let c = r.next(); c > 0; c--) vals[f].push(r.next());
        at[f][i + 1] = vals[f].length;
      }
    }
    return { at, vals: vals.map((v) => v && Uint32Array.from(v)) };
  }
  const facetlists = new Map();
  const facetlist = (f) => decoded(facetlists, "f-" + FACETS[f], "post");
  // The bytes yet to load for the values of hits, the cheaper way: the
  // chunks of the hits (true), or the entries of every value (false).
  function facetcost(h, hits) {
    if (FACETS.slice(1).every((name) => facetlists.has("f-" + name))) return [0, false];
    const n = Math.max(1, Math.ceil(N / h.chunk)), each = h.chunkbytes / n, seen = new Uint8Array(n);
    let chunks = 0;
    for (const e of hits) {
      const k = Math.floor(e / h.chunk);
      if (seen[k] || facetchunks.has(k)) continue;
      seen[k] = 1;
      if ((chunks += each) > h.listbytes) return [h.listbytes, false];
    }
    return [chunks, true];
  }
  // The disk of each hit, as its place among the disks: {head, disk}.
  async function disktable(hits) {
    const h = await facetindex(), n = hits.length, disk = new Int32Array(n), at = diskplaces(h);
    for (let i = 0; i < n; i++) disk[i] = at[hits[i]];
    return { head: h, disk, at: null, vals: null };
  }
  // The values of each hit, facet by facet: {head, disk, at[f], vals[f]}
  // with the values of facet f of hits[i] at vals[f][at[f][i] .. at[f][i + 1]).
  async function facettable(hits) {
    const t = await disktable(hits), h = t.head, n = hits.length;
    const at = [null], vals = [null];
    const [, bychunk] = facetcost(h, hits);
    if (!bychunk) {
      // From the entries of every value: the hits' values counted, then placed.
      const slot = new Int32Array(N).fill(-1);
      hits.forEach((e, i) => { slot[e] = i; });
      for (let f = 1; f <= 3; f++) {
        const buf = await facetlist(f), c = new Uint32Array(n + 1);
        eachentry(buf, 0, buf.length, (v, e) => { if (slot[e] >= 0) c[slot[e] + 1]++; });
        for (let i = 0; i < n; i++) c[i + 1] += c[i];
        const v = new Uint32Array(c[n]), put = c.slice(0, n);
        eachentry(buf, 0, buf.length, (id, e) => { if (slot[e] >= 0) v[put[slot[e]]++] = id; });
        at.push(c);
        vals.push(v);
      }
    } else {
      const chunks = new Map();
      await Promise.all([...new Set(hits.map((e) => Math.floor(e / h.chunk)))].map(async (k) => chunks.set(k, await facetchunk(k))));
      for (let f = 1; f <= 3; f++) {
        const c = new Uint32Array(n + 1), v = [];
        for (let i = 0; i < n; i++) {
          const ch = chunks.get(Math.floor(hits[i] / h.chunk)), j = hits[i] % h.chunk;
          for (let p = ch.at[f][j]; p < ch.at[f][j + 1]; p++) v.push(ch.vals[f][p]);
          c[i + 1] = v.length;
        }
        at.push(c);
        vals.push(Uint32Array.from(v));
      }
    }
    return Object.assign(t, { at, vals });
  }
  // The names of the values ids of facet f (1 year, 2 system, 3 keyword),
  // from their parts; namefor gives one of them then.
  const facetnames = [null, new Map(), new Map(), new Map()];
  async function loadnames(h, f, ids) {
    const need = new Set();
    for (const id of ids) need.add(Math.floor(id / h.names));
    await Promise.all([...need].filter((k) => !facetnames[f].has(k)).map(async (k) => {
      facetnames[f].set(k, await part("fn-" + FACETS[f] + "-" + k));
    }));
  }
  const namefor = (h, f, id) => facetnames[f].get(Math.floor(id / h.names))[id % h.names];
  // The number of the value named value of facet f among the values of
  // the hits of t, or -1.
  async function valuenamed(t, f, value) {
    const ids = new Set(t.vals[f]);
    await loadnames(t.head, f, ids);
    for (const id of ids) if (namefor(t.head, f, id) === value) return id;
    return -1;
  }
  // Whether hit i of the table has the value named value of facet f.
  function facethas(t, f, i, id, value) {
    if (f === 0) return String(t.head.disk[t.disk[i]]) === value;
    for (let p = t.at[f][i]; p < t.at[f][i + 1]; p++) if (t.vals[f][p] === id) return true;
    return false;
  }
  // The narrowings of the address, [[facet, value]...]: each keeps the hits
  // that have the value.
  let narrowing = [];
  async function narrowhits(r) {
    if (narrowing.length === 0 || r.total === 0) return r;
    const t = await facettable(r.hits);
    const want = await Promise.all(narrowing.map(async ([name, value]) => {
      const f = FACETS.indexOf(name);
      return [f, f === 0 ? -1 : await valuenamed(t, f, value), value];
    }));
    const keep = [];
    for (let i = 0; i < r.hits.length; i++) {
      if (want.every(([f, id, value]) => (f === 0 || id >= 0) && facethas(t, f, i, id, value))) keep.push(i);
    }
    const hits = keep.map((i) => r.hits[i]);
    return Object.assign({}, r, { total: hits.length, hits });
  }
  // Code point order, as the bytes of UTF-8 sort.
  function cpcompare(a, b) {
    const x = Array.from(a, (c) => c.codePointAt(0)), y = Array.from(b, (c) => c.codePointAt(0));
    for (let i = 0; i < x.length && i < y.length; i++) if (x[i] !== y[i]) return x[i] - y[i];
    return x.length - y.length;
  }
  // The counts of the hits by facet: for each, [value, count] most first,
  // ties by value (disk and year by number).
  async function facetcounts(t, n) {
    const out = [], h = t.head;
    for (let f = 0; f < (t.at ? FACETS.length : 1); f++) {
      const count = new Uint32Array(f === 0 ? h.disk.length : h.values[f]), ids = [];
      if (f === 0) for (let i = 0; i < n; i++) count[t.disk[i]]++;
      else for (let p = t.at[f][0]; p < t.at[f][n]; p++) count[t.vals[f][p]]++;
      count.forEach((c, v) => { if (c > 0) ids.push(v); });
      if (f > 0) await loadnames(h, f, ids);
      const rows = ids.map((v) => [f === 0 ? String(h.disk[v]) : namefor(h, f, v), count[v]]);
      const numeric = f <= 1;
      rows.sort((a, b) => b[1] - a[1] || (numeric ? Number(a[0]) - Number(b[0]) : cpcompare(a[0], b[0])));
      out.push(rows);
    }
    return out;
  }
  // Shows the facets of the hits of r beside them (all of them when wanted,
  // whatever they cost), each value a link that narrows, and the narrowings
  // with a link that removes each, from the address as it stands; hides them
  // when there is nothing to narrow. Each value's text as text.
  const facetbox = document.getElementById("facets"), facetin = document.getElementById("facets-in");
  const narrowlist = document.getElementById("narrowed");
  let refocus = false;  // a link of the facets was followed: the focus goes back to them
  function facetlink(href, text) {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = text;
    a.addEventListener("click", (ev) => {
      if (ev.button !== 0 || ev.ctrlKey || ev.metaKey || ev.shiftKey || ev.altKey) return;
      ev.preventDefault();
      refocus = true;
      history.pushState(history.state, "", href);
      fromaddress();
    });
    return a;
  }
  // The address as it stands with the narrowings narrow instead of its own.
  function narrowed(narrow) {
    const p = new URLSearchParams(location.search);
    for (const k of FACETS) p.delete(k);
    for (const [k, v] of narrow) p.append(k, v);
    return "?" + p.toString();
  }
  async function showfacets(mine, r, wanted) {
    if (!facetbox || !facetin || !narrowlist) return;
    if (r.error || (r.total === 0 && narrowing.length === 0)) {
      facetbox.hidden = true;
      return;
    }
    if (facetbox.hidden) {
      // Open beside the results; on a phone closed, below the status.
      const d = facetbox.querySelector("details");
      if (d && !facetbox.dataset.opened) d.open = !window.matchMedia("(max-width: 40em)").matches;
      facetbox.dataset.opened = "1";
      facetbox.hidden = false;
    }
    facetbox.dataset.state = "counting";
    facetbox.setAttribute("aria-busy", "true");
    // While the box is typed in, counted once the keys pause: the next
    // key's results come first.
    if (livenow && !wanted) await new Promise((done) => setTimeout(done, 120));
    if (mine !== asked) return;
    let counts = null, cost = 0;
    try {
      if (r.total > 0) {
        const h = await facetindex();
        cost = facetcost(h, r.hits)[0];
        const all = wanted || cost <= h.auto || narrowing.some(([k]) => k !== "disk");
        counts = await facetcounts(all ? await facettable(r.hits) : await disktable(r.hits), r.hits.length);
      } else {
        counts = [];
      }
    } catch (err) {
      counts = null;
    }
    if (mine !== asked) return;
    // The narrowings, above the facets, in sight when they are closed.
    narrowlist.replaceChildren(...narrowing.map(([name, value], k) => {
      const li = document.createElement("li");
      li.append(FACETNAMES[name] + " " + value + " ");
      li.append(facetlink(narrowed(narrowing.filter((_, j) => j !== k)), "Remove " + name + " " + value));
      return li;
    }));
    narrowlist.hidden = narrowing.length === 0;
    const frag = document.createDocumentFragment();
    if (counts === null) {
      const p = document.createElement("p");
      p.textContent = "The counts cannot be loaded.";
      frag.append(p);
    }
    (counts || []).forEach((rows, f) => {
      if (rows.length === 0) return;
      const name = FACETS[f], div = document.createElement("div");
      div.className = "facet";
      div.dataset.facet = name;
      const h = document.createElement("h3");
      h.id = "facet-" + name;
      h.textContent = FACETNAMES[name];
      const ul = document.createElement("ul");
      ul.setAttribute("aria-labelledby", h.id);
      const item = ([value, count]) => {
        const li = document.createElement("li"), n = document.createElement("span");
        n.className = "n";
        n.textContent = count.toLocaleString("en");
        if (narrowing.some(([k, v]) => k === name && v === value)) {
          const s = document.createElement("span");
          s.className = "v";
          s.setAttribute("aria-current", "true");
          s.textContent = value;
          li.append(s);
        } else {
          li.append(facetlink(narrowed(narrowing.concat([[name, value]])), value));
        }
        li.append(" ", n);
        return li;
      };
      rows.slice(0, FACETSHOWN).forEach((row) => ul.append(item(row)));
      div.append(h, ul);
      if (rows.length > FACETSHOWN) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = "All " + rows.length.toLocaleString("en") + " " + (name === "disk" ? "disks" : name === "year" ? "years" :
          name === "system" ? "systems" : "keywords");
        b.addEventListener("click", () => {
          rows.slice(FACETSHOWN).forEach((row) => ul.append(item(row)));
          b.remove();
          const a = ul.children[FACETSHOWN] && ul.children[FACETSHOWN].querySelector("a");
          if (a) a.focus();
        });
        div.append(b);
      }
      frag.append(div);
    });
    if (counts && r.total > 0 && counts.length === 1) {
      // The rest for many hits only when asked: its size first.
      const b = document.createElement("button");
      b.type = "button";
      b.className = "count";
      b.textContent = "Count by year, system and keyword (" + (cost >= 1e6 ? (cost / 1e6).toFixed(1) + " MB" :
        Math.ceil(cost / 1e3) + " kB") + " to load)";
      b.addEventListener("click", async () => {
        b.disabled = true;
        await showfacets(mine, r, true);
        const a = facetin.querySelector("[data-facet=year] a");
        if (a) a.focus();
      });
      frag.append(b);
    }
    facetin.replaceChildren(frag);
    if (refocus) {
      refocus = false;
      document.getElementById("facets-h").focus();
    }
    facetbox.dataset.address = location.search;
    facetbox.dataset.state = "counted";
    facetbox.removeAttribute("aria-busy");
  }

  // ---- the page ----
  const PAGE = 50;
  let shown = 0, last = null, asked = 0;

  // The place of entry e: its number's section on its disk's page.
  function link(e) {
    const [catno, nth] = entry(e);
    const n = catnoof(catno);
    return "d/" + n[0] + ".html#" + catno + (nth > 0 ? "-" + nth : "");
  }

  async function more(mine) {
    const to = Math.min(last.hits.length, shown + PAGE);
    await entriesof(last.hits.slice(shown, to));
    if (last.terms) await foldfor(Array.from(last.hits.slice(shown, to), (e) => entry(e)[2]));
    if (mine !== asked) return false;
    const frag = document.createDocumentFragment();
    for (; shown < to; shown++) {
      const e = last.hits[shown];
      const [catno, nth, title] = entry(e);
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = link(e);
      a.textContent = catno + (nth > 0 ? " (" + nth + ")" : "");
      li.append(a, " ");
      if (last.terms) excerpt(li, title, last.terms, last.matched ? last.matched[e] : 0);
      else li.append(title);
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
      b.addEventListener("click", async () => {
        const at = shown;
        await more(asked);
        const a = list.children[at] && list.children[at].querySelector("a");
        if (a) a.focus();
      });
      list.after(b);
    }
    return true;
  }

  // The address of a query: index.html?q=WORDS&field=NAME, then its
  // narrowings (&year=1986 ...).
  function address(query, field, narrow = narrowing) {
    if (query.trim() === "") return location.pathname;
    const p = new URLSearchParams();
    p.set("q", query);
    if (field) p.set("field", field);
    for (const [k, v] of narrow) p.append(k, v);
    return "?" + p.toString();
  }

  // Keeps the query that is shown in the address, as it was read (with its
  // last word as a prefix while typed), so that the address opened anywhere
  // shows the same list; the history keeps what the box held, so that Back
  // restores it as typed. The first query is a new entry of the history.
  function remember(reading, typed) {
    const url = address(reading, fieldbox ? fieldbox.value : "");
    const state = typed === null ? null : { typed };
    const fresh = !new URLSearchParams(location.search).has("q");
    if (new URL(url, location.href).href === location.href && JSON.stringify(history.state) === JSON.stringify(state)) return;
    if (fresh && reading.trim() !== "") history.pushState(state, "", url);
    else history.replaceState(state, "", url);
  }

  // A count in groups of three ("983,906"), as toLocaleString("en") spells
  // it, without the cost of the locale's first use on the first key.
  const grouped = (n) => String(n).replace(/\B(?=(\d{3})+$)/g, ",");
  function counted(n) {
    return n === 0 ? "No entry matches." : n === 1 ? "1 entry matches." : grouped(n) + " entries match.";
  }

  // Shows what the box holds; live while it is being typed in; remembered
  // in the address and the history unless it came from there. Enter on a
  // word in progress that finds nothing as a whole word keeps the list that
  // was shown for it as a prefix, and says so. Resolves when it is shown.
  // The status on the screen at every key; said to a screen reader only
  // when the words done (those before the last blank) change while typing,
  // on Enter, and for an address.
  let livenow = false, sayit = false, done = "";
  function tell(text) {
    status.textContent = text;
    if (said && sayit) said.textContent = text;
    sayit = false;
  }
  async function run(live, keep) {
    livenow = live;
    const mine = ++asked;
    const query = input.value;
    const field = fieldbox ? fieldbox.value : "";
    const reading = live ? typing(query) : query;
    const before = done;
    done = live ? query.slice(0, Math.max(...[..." \t\n\r\f\v"].map((b) => query.lastIndexOf(b))) + 1) : query;
    if (!live || done !== before) sayit = true;
    if (keep) remember(reading, live ? query : null);
    const heading = document.getElementById("search-h");
    if (heading) heading.dataset.query = reading.trim();
    const clear = () => {
      const d = document.getElementById("disk");
      if (d) d.remove();
      list.replaceChildren();
      const old = document.getElementById("more");
      if (old) old.remove();
      shown = 0;
      last = null;
    };
    if (query.trim() === "") {
      clear();
      tell("");
      narrowing = [];
      showfacets(mine, { error: "none" });
      return;
    }
    let r, note = null;
    try {
      const stop = () => mine !== asked;
      r = await search(query, field, live, stop);
      const asprefix = typing(query);
      if (!live && !r.error && r.total === 0 && asprefix !== query && !catnoof(query)) {
        const p = await search(query, field, true, stop);
        if (!p.error && p.total > 0) {
          const q = parse(query), terms = q.all.flat();
          const n = p.total.toLocaleString("en");
          note = terms.length === 1 && terms[0].words.length === 1 && q.none.length === 0 && !/["*]/.test(query)
            ? "No entry has the word " + query.trim() + "; " + n + (p.total === 1 ? " has" : " have") + " words beginning with it."
            : "No entry matches " + query.trim() + "; " + n + (p.total === 1 ? " entry matches " : " entries match ") + asprefix.trim() + ".";
          r = p;
          if (keep && mine === asked) remember(asprefix, query);
          if (mine === asked && heading) heading.dataset.query = asprefix.trim();
        }
      }
      if (!r.error) r = await narrowhits(r);
    } catch (err) {
      if (err === STALE) return;
      r = { error: err.message };
    }
    if (mine !== asked) return;
    clear();
    if (r.error) {
      tell("Cannot search: " + r.error + ".");
      showfacets(mine, r);
      return;
    }
    last = r;
    if (r.total > 0 && !(await more(mine))) return;
    // A disk alone: its page, above what its number finds as a word.
    const disk = field ? null : diskof(reading);
    if (disk !== null) {
      const files = await entriesofdisk(disk);
      if (mine !== asked) return;
      if (files.length > 0) {
        const p = document.createElement("p");
        p.id = "disk";
        const a = document.createElement("a");
        a.href = "d/" + disk + ".html";
        a.textContent = "Disk " + disk;
        p.append(a, " has " + (files.length === 1 ? "1 header" : files.length.toLocaleString("en") + " headers") + ".");
        list.before(p);
      }
    }
    tell(note || (r.total === 0 && /^[\x00-\x20]*z(e(b[0-9-]*)?)?[\x00-\x20]*$/i.test(query) && disk === null
      ? "No entry matches. A catalog number reads ZEB100.12; a disk, ZEB100." : counted(r.total)));
    showfacets(mine, r);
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
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      await run(false, true);
      const a = list.querySelector("a");
      if (a) a.focus();
    });
  }

  // Keys: Escape empties the box, the arrows move between the box and the
  // results.
  document.addEventListener("keydown", (ev) => {
    const here = document.activeElement;
    if (ev.key === "Escape" && here === input) {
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

  // For scripts and tests: the catalog numbers (with # and the header
  // number when shared) that a query finds, best first.
  window.catadbSearch = async (query, field, live) => {
    const r = await search(query, field || "", !!live);
    if (r.error) return { error: r.error };
    await entriesof(r.hits);
    return { total: r.total, hits: Array.from(r.hits, (e) => entry(e)[0] + (entry(e)[1] > 0 ? "#" + entry(e)[1] : "")) };
  };

  // The query of the address; in the box as it was typed when the history
  // holds that and it reads as the address says. Else what the box already
  // holds (typed before the index was ready).
  function fromaddress() {
    const params = new URLSearchParams(location.search);
    const field = params.get("field") || "";
    if (fieldbox) fieldbox.value = FIELDS.includes(field) ? field : "";
    const q = params.get("q") || "";
    narrowing = [...params].filter(([k]) => FACETS.includes(k));
    const typed = (history.state || {}).typed;
    const live = typeof typed === "string" && typing(typed) === q;
    input.value = live ? typed : q;
    run(live, false);
  }
  window.addEventListener("popstate", fromaddress);
  if (new URLSearchParams(location.search).has("q")) fromaddress();
  else if (input.value !== "") run(true, true);
  document.documentElement.dataset.searchReady = "1";
})();
