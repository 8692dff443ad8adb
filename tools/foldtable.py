#!/usr/bin/env python3
"""Writes the table of how catadb folds letters, from Unicode's own data.

    foldtable.py UnicodeData.txt CaseFolding.txt OUT.h

A character of a word is a letter, a number or a mark (general category L,
N or M); every other character separates words. A character of a word
folds to its simple case folding (CaseFolding.txt, status C and S), then
to that character's canonical decomposition (UnicodeData.txt, without the
compatibility ones), with the marks of a non-zero combining class dropped,
and the same again for what is left until nothing changes: É, e and e with
a combining acute all fold to e, a combining acute alone to nothing. Hangul
syllables, which UnicodeData.txt gives no decomposition, stay whole.

OUT.h holds the table twice, for the C++ of catadb and as JSON for the
search script of its sites: runs of code points that fold alike, each run
by its first code point and one value (0 separates, 1 stays as it is,
2 drops out, 3 + i folds to the code points of map i).
"""
import json
import sys


def read(unicodedata, casefolding):
    cat, ccc, dec = {}, {}, {}
    first = None
    with open(unicodedata, encoding="utf-8") as f:
        for line in f:
            p = line.rstrip("\n").split(";")
            cp = int(p[0], 16)
            if p[1].endswith(", First>"):
                first = cp
                continue
            lo = first if p[1].endswith(", Last>") else cp
            first = None
            for c in range(lo, cp + 1):
                cat[c] = p[2]
                ccc[c] = int(p[3])
            if p[5] and not p[5].startswith("<"):
                dec[cp] = [int(x, 16) for x in p[5].split()]
    fold = {}
    with open(casefolding, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            code, status, mapping = [x.strip() for x in line.split(";")[:3]]
            if status in ("C", "S"):
                fold[int(code, 16)] = int(mapping, 16)
    return cat, ccc, dec, fold


def main():
    cat, ccc, dec, casefold = read(sys.argv[1], sys.argv[2])

    def decompose(c):
        if c not in dec:
            return [c]
        return [x for d in dec[c] for x in decompose(d)]

    def once(c):
        return [x for x in decompose(casefold.get(c, c)) if ccc.get(x, 0) == 0]

    def folded(c):
        out = [c]
        while True:
            nxt = [y for x in out for y in once(x)]
            if nxt == out:
                return out
            out = nxt

    maps, mapno, runs = [], {}, []
    for c in range(0x110000):
        if cat.get(c, "Cn")[0] not in "LNM":
            v = 0
        else:
            f = folded(c)
            if f == [c]:
                v = 1
            elif not f:
                v = 2
            else:
                for x in f:  # what a letter folds to folds no further, and is of a word
                    assert folded(x) == [x] and cat.get(x, "Cn")[0] in "LNM", (hex(c), f)
                key = tuple(f)
                if key not in mapno:
                    mapno[key] = len(maps)
                    maps.append(key)
                v = 3 + mapno[key]
        if not runs or runs[-1][1] != v:
            runs.append((c, v))
    assert len(maps) + 3 < 0x10000 and max(len(m) for m in maps) <= 3  # catadb's WORDPART

    starts = ",".join("0x%X" % c for c, _ in runs)
    values = ",".join(str(v) for _, v in runs)
    at, pool = [0], []
    for m in maps:
        pool.extend(m)
        at.append(len(pool))
    js = {
        "at": [runs[0][0]] + [runs[i][0] - runs[i - 1][0] for i in range(1, len(runs))],
        "v": [v for _, v in runs],
        "map": ["".join(chr(x) for x in m) for m in maps],
    }
    text = json.dumps(js, separators=(",", ":"), ensure_ascii=True)
    assert ")fold\"" not in text
    with open(sys.argv[3], "w", encoding="ascii") as out:
        out.write("// How catadb folds letters: made by tools/foldtable.py from Unicode's\n"
                  "// UnicodeData.txt and CaseFolding.txt at build time. Do not edit.\n"
                  "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\nnamespace catadb::foldtable {\n\n")
        out.write("inline constexpr std::size_t RUNS = %d;\n" % len(runs))
        out.write("inline constexpr char32_t start[RUNS] = {%s};\n" % starts)
        out.write("inline constexpr std::uint16_t value[RUNS] = {%s};\n" % values)
        out.write("inline constexpr std::uint16_t at[%d] = {%s};\n" % (len(at), ",".join(map(str, at))))
        out.write("inline constexpr char32_t pool[%d] = {%s};\n" % (max(len(pool), 1),
                                                                  ",".join("0x%X" % x for x in pool) or "0"))
        out.write("// The same runs as JSON: at (each run's first code point after the one\n"
                  "// before), v (their values) and map (what value 3 + i folds to).\n")
        out.write("inline constexpr const char* JSON = R\"fold(%s)fold\";\n\n}  // namespace catadb::foldtable\n" % text)


if __name__ == "__main__":
    main()
