// The search index of a site: the parts of a small catalog byte for byte, as
// their structure gives them; the places of words of many entries, some
// through a file rather than memory, in their parts by ranges of entries;
// and the facets' values of entries of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/site/siteindex.h"
#include "db/store/text.h"
#include "lex/tokens.h"
#include "support/testsrc.h"

namespace catadb {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& in) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        o += b64[(v >> 18) & 63];
        o += b64[(v >> 12) & 63];
        o += i + 1 < in.size() ? b64[(v >> 6) & 63] : '=';
        o += i + 2 < in.size() ? b64[v & 63] : '=';
    }
    return o;
}

// A site's folder, a scratch one with its i, and what an index writes into
// it: each part written whole, by its name, and the names of those written
// in pieces.
struct sitefolder {
    catalist::scratchdir scratch;
    fs::path dir{scratch.path};
    std::map<std::string, std::string> whole;
    std::vector<std::string> noted;

    sitefolder() {
        if (!scratch.path.empty()) fs::create_directory(dir / "i");
    }
    sitewrite write() {
        return [this](const std::string& name, const std::string& data) { whole[name] = data; };
    }
    sitenote note() {
        return [this](const std::string& name) { noted.push_back(name); };
    }
    // The bytes of every part, whole and in pieces.
    long bytes() const {
        long sum = 0;
        for (const auto& [name, data] : whole) sum += static_cast<long>(data.size());
        for (const std::string& name : noted) sum += static_cast<long>(fs::file_size(dir / name));
        return sum;
    }
};

TEST(searchindex, placesofwordsofmanyentriesinranges) {
    // 20,000 entries of "tick" twice in the title (40,000 places, many more
    // bytes than a part of words beside each other holds, so they go through
    // the spill file), and in the keywords of every seventh, listed before
    // the title; "tock" once in each title; in every fourth, after 127 more
    // words, "tack" (few places, but enough bytes for parts of its own); the
    // title of entry 5 is "tick" alone.
    // Their places in ranges of entries, each field counted apart: the
    // ranges meet inside a field, at its end (20,000) and one before it.
    auto place = [](int n) {
        return n < 128 ? std::string(1, static_cast<char>(n))
                       : std::string{static_cast<char>(0x80 | (n & 0x7F)), static_cast<char>(n >> 7)};
    };
    // Each word's places, entry by entry in the order of its lists (title,
    // then keywords): their count, then each after the one before.
    std::map<std::string, std::vector<std::string>> places;
    for (int e = 0; e < 20000; ++e) {
        places["ti"].push_back(e == 5 ? std::string("\x01\x00", 2) : std::string("\x02\x00\x02", 3));
        if (e != 5) places["to"].push_back(std::string("\x01\x01", 2));
        if (e % 4 == 0) places["ta"].push_back("\x01" + place(130));
    }
    for (int e = 0; e < 20000; e += 7) places["ti"].push_back(std::string("\x01\x00", 2));
    for (std::uint32_t range : {3000u, 20000u, 19999u, PLACERANGE}) {
        SCOPED_TRACE(range);
        sitefolder site;
        ASSERT_FALSE(site.scratch.path.empty());
        const fs::path& dir = site.dir;
        auto& whole = site.whole;
        auto& noted = site.noted;
        long bytes = 0;
        {
            searchindex index(dir.string(), site.write(), site.note(), range);
            std::string filler;
            for (int k = 0; k < 127; ++k) filler += " f";
            for (int e = 0; e < 20000; ++e) {
                std::vector<std::int16_t> codes;
                std::vector<std::string> texts;
                if (e % 7 == 0) {
                    codes.push_back(catalist::T_KEYWORDS);
                    texts.push_back("tick");
                }
                codes.push_back(catalist::T_TITLE);
                texts.push_back(e == 5 ? "tick" : e % 4 == 0 ? "tick tock tick" + filler + " tack" : "tick tock tick");
                index.add(static_cast<std::int16_t>(1 + e / 100), static_cast<std::int16_t>(e % 100), "ZEB001.01", 0,
                          "Title", codes, texts);
            }
            bytes = index.finish();
        }
        for (const auto& [key, list] : places) {
            SCOPED_TRACE(key);
            const std::string name = key + ".0";
            ASSERT_EQ(1u, whole.count("i/w-" + name + ".js"));
            EXPECT_EQ(0u, whole["i/w-" + name + ".js"].find("catadbPart(\"w-" + name +
                                                            "\",{\"range\":" + std::to_string(range) + ",\"post\":\""));
            std::size_t n = (list.size() + range - 1) / range;
            for (std::size_t r = 0; r < n; ++r) {
                SCOPED_TRACE(r);
                std::string want;
                for (std::size_t i = r * range; i < list.size() && i < (r + 1) * range; ++i) want += list[i];
                const std::string part = "x-" + name + "." + std::to_string(r);
                EXPECT_EQ("catadbPart(\"" + part + "\",{\"pos\":\"" + base64(want) + "\"});\n",
                          catalist::readfile((dir / "i" / (part + ".js")).string()));
                EXPECT_EQ(1, std::count(noted.begin(), noted.end(), "i/" + part + ".js"));
            }
            // No range after the last, and no part of all the places.
            EXPECT_FALSE(fs::exists(dir / "i" / ("x-" + name + "." + std::to_string(n) + ".js")));
            EXPECT_FALSE(fs::exists(dir / "i" / ("x-" + name + ".js")));
            EXPECT_EQ(0u, whole.count("i/x-" + name + ".js"));
        }
        // Every byte of the index counted, and nothing left in the folder but i.
        EXPECT_EQ(site.bytes(), bytes);
        EXPECT_EQ(std::vector<std::string>{"i"}, site.scratch.names());
    }
}

// Bytes written out, one a value.
std::string bytes(std::initializer_list<int> v) {
    std::string o;
    for (int b : v) o += static_cast<char>(b);
    return o;
}

TEST(searchindex, partsofasmallcatalog) {
    // Three entries, each part of the index spelt out from its structure
    // (its bytes 3n, 3n + 1 and 3n + 2 long, for the ends of base64).
    // Fields: title 0, description 3, keywords 4, authors 10; rank levels
    // 10 (title), 5 (keywords), 2 (authors), 1 (version first, then the rest).
    sitefolder site;
    ASSERT_FALSE(site.scratch.path.empty());
    const fs::path& dir = site.dir;
    auto& whole = site.whole;
    auto& noted = site.noted;
    long total = 0;
    {
        searchindex index(dir.string(), site.write(), site.note());
        using namespace catalist;
        index.add(101, 1, "ZEB101.01", 0, "Sort tree tree", {T_TITLE, T_KEYWORDS}, {"Sort tree tree", "sort"});
        index.add(101, 2, "ZEB101.02", 0, "Tree sort sort", {T_TITLE, T_AUTHORS}, {"Tree sort sort", "Ann Sorter"});
        index.add(102, 1, "ZEB102.01", 1, "Tree", {T_TITLE, T_DESCRIPTION}, {"Tree", "a sort"});
        total = index.finish();
    }
    // A part: catadbPart("NAME", ...); with its bytes in base64.
    auto words = [](const char* key, const char* list, const char* at, const std::string& post) {
        return std::string("catadbPart(\"w-") + key + "\",{\"words\":[" + list + "],\"own\":[],\"at\":[" + at +
               "],\"post\":\"" + base64(post) + "\"});\n";
    };
    auto places = [](const char* key, const char* at, const std::string& pos) {
        return std::string("catadbPart(\"x-") + key + "\",{\"at\":[" + at + "],\"pos\":\"" + base64(pos) + "\"});\n";
    };
    auto facetpart = [](const char* name, const char* key, const std::string& data) {
        return std::string("catadbPart(\"") + name + "\",{\"" + key + "\":\"" + base64(data) + "\"});\n";
    };
    auto letter = [](const char* c, const std::string& post) {
        return std::string("catadbPart(\"p-") + c + "\",{\"post\":\"" + base64(post) + "\"});\n";
    };
    // The entries of a word, field by field: the field, then count * 2 and
    // the entries (from 1) each after the one before, or bytes * 2 + 1 and a
    // bitmap, where the bitmap is shorter (not where it is as long).
    const std::string a = bytes({3, 2, 3});        // description: entry 3 (1 byte either way)
    const std::string ann = bytes({10, 2, 2});     // authors: entry 2
    const std::string sort = bytes({0, 3, 0x03,    // title: entries 1, 2 as a bitmap
                                    3, 2, 3,       // description: entry 3
                                    4, 2, 1});     // keywords: entry 1
    const std::string sorter = bytes({10, 2, 2});  // authors: entry 2
    const std::string tree = bytes({0, 3, 0x07});  // title: entries 1 to 3 as a bitmap
    // Their places, in the same order: per entry the count, then each after
    // the one before.
    const std::string posa = bytes({1, 0}), posann = bytes({1, 0});
    const std::string possort = bytes({1, 0, 2, 1, 1,  // title: entry 1 at 0, entry 2 at 1 and 2
                                       1, 1,           // description: entry 3 at 1
                                       1, 0});         // keywords: entry 1 at 0
    const std::string possorter = bytes({1, 1});
    const std::string postree = bytes({2, 1, 1, 1, 0, 1, 0});  // title: entry 1 at 1 and 2, entries 2 and 3 at 0
    const std::map<std::string, std::string> want = {
        {"i/e-0.js",
         "catadbPart(\"e-0\",[[\"ZEB101.01\",0,\"Sort tree tree\"],\n[\"ZEB101.02\",0,\"Tree sort sort\"],\n"
         "[\"ZEB102.01\",1,\"Tree\"]]);\n"},
        {"i/w-a.js", words("a", "\"a\"", "0,3", a)},
        {"i/x-a.js", places("a", "0,2", posa)},
        {"i/w-an.js", words("an", "\"ann\"", "0,3", ann)},
        {"i/x-an.js", places("an", "0,2", posann)},
        {"i/w-so.js", words("so", "\"sort\",\"sorter\"", "0,9,12", sort + sorter)},
        {"i/x-so.js", places("so", "0,9,11", possort + possorter)},
        {"i/w-tr.js", words("tr", "\"tree\"", "0,3", tree)},
        {"i/x-tr.js", places("tr", "0,7", postree)},
        // Per first letter, each entry under the highest rank level of its
        // fields alone, each level as its first field, numbered among the
        // entries of no level before it: for a, version 1 (entry 3 of all),
        // then authors 10 (entry 2, the 2nd of entries 1 and 2); for s, the
        // title's entries 1 and 2 are not listed again under keywords (1)
        // and authors (2), and entry 3 is the 1st of those not in the title.
        {"i/p-a.js", letter("a", bytes({1, 2, 3, 10, 2, 2}))},
        {"i/p-s.js", letter("s", bytes({0, 3, 0x03, 1, 2, 1}))},
        {"i/p-t.js", letter("t", bytes({0, 3, 0x07}))},
        // The facets: per entry its year (none: 0), its systems and its
        // keywords (how many, then each); the entries of each value; the
        // disks 101 (+ 32768) and 102 with their first entries 0 and 2.
        {"i/f-0.js", facetpart("f-0", "vals", bytes({0, 0, 1, 0, 0, 0, 0, 0, 0, 0}))},
        {"i/f-year.js", facetpart("f-year", "post", "")},
        {"i/f-system.js", facetpart("f-system", "post", "")},
        {"i/f-keyword.js", facetpart("f-keyword", "post", bytes({0, 2, 1}))},
        {"i/fn-keyword-0.js", "catadbPart(\"fn-keyword-0\",[\"sort\"]);\n"},
    };
    ASSERT_EQ("AwID", base64(a));  // the helper itself, spelt out once
    ASSERT_EQ("AgEBAQABAA==", base64(postree));
    for (const auto& [name, data] : want) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1u, whole.count(name));
        EXPECT_EQ(data, whole[name]);
    }
    // The head: the fields and ranks of the search, the entries, the first
    // disk and file of each chunk, the keys of the parts and their letters.
    ASSERT_EQ(1u, whole.count("search-index.js"));
    const std::string head = whole["search-index.js"];
    EXPECT_EQ(0u, head.find("\"use strict\";\n"));
    EXPECT_NE(std::string::npos,
              head.find("window.catadbIndex = {\"fields\": [\"title\", \"version\", \"date\", \"description\", "
                        "\"keywords\", \"system\", \"filename\", \"warnings\", \"crc\", \"see-also\", \"authors\", "
                        "\"compilers\", \"references\"],\n\"ranks\": [10, 1, 1, 1, 5, 1, 1, 1, 1, 1, 2, 1, 1],\n"
                        "\"entries\": 3,"));
    const std::string tail =
        "\"entries\": 3, \"chunk\": 512,\n\"firsts\": [101,1],\n"
        "\"keys\": [\"a\",\"an\",\"so\",\"tr\"],\n\"families\": \"ast\"};\n";
    ASSERT_GE(head.size(), tail.size());
    EXPECT_EQ(tail, head.substr(head.size() - tail.size()));
    // The fold, a part of its own: catadb's own table, as the words are folded.
    EXPECT_EQ('{', foldjson()[0]);
    const long lists = static_cast<long>(want.at("i/f-year.js").size() + want.at("i/f-system.js").size() +
                                         want.at("i/f-keyword.js").size());
    EXPECT_EQ("catadbPart(\"f\",{\"values\":[0,0,1],\n\"disks\":\"" + base64(bytes({0xE5, 0x80, 0x02, 0, 1, 2})) +
                  "\",\n\"chunk\":1024,\"names\":256,\"chunkbytes\":" + std::to_string(want.at("i/f-0.js").size()) +
                  ",\"listbytes\":" + std::to_string(lists) + ",\"auto\":524288});\n",
              whole["i/f.js"]);
    ASSERT_EQ(1u, whole.count("i/fold.js"));
    EXPECT_EQ(std::string("catadbPart(\"fold\",") + foldjson() + ");\n", whole["i/fold.js"]);
    // Nothing else, nothing in pieces, every byte counted.
    EXPECT_EQ(want.size() + 3, whole.size());
    EXPECT_TRUE(noted.empty());
    EXPECT_EQ(site.bytes(), total);
    EXPECT_EQ(std::vector<std::string>{"i"}, site.scratch.names());
}

TEST(searchindex, facetsoftheirentries) {
    // 2 * FACETCHUNK + 88 entries: three chunks of the facets, on disks -5
    // (the first 300) and 7. The first has two DATEs, one SYSTEM twice, a
    // keyword in Latin-1 and one of HTML's signs; the second a year of
    // leading zeros; the last one keyword; the rest nothing to count.
    sitefolder site;
    ASSERT_FALSE(site.scratch.path.empty());
    auto& whole = site.whole;
    const int last = 2 * static_cast<int>(FACETCHUNK) + 87;
    {
        searchindex index(site.dir.string(), site.write(), site.note());
        using namespace catalist;
        for (int e = 0; e < last + 1; ++e) {
            std::vector<std::int16_t> codes = {T_TITLE};
            std::vector<std::string> texts = {"Entry"};
            if (e == 0) {
                codes.insert(codes.end(), {T_DATE, T_SYSTEM, T_DATE, T_KEYWORDS, T_SYSTEM, T_KEYWORDS});
                texts.insert(texts.end(), {"12/31/1985", "MS-DOS", "01/01/1999", "caf\xe9", "MS-DOS", "<b>"});
            } else if (e == 1) {
                codes.push_back(T_DATE);
                texts.push_back("02/03/0050");
            } else if (e == last) {
                codes.push_back(T_KEYWORDS);
                texts.push_back("sort");
            }
            index.add(static_cast<std::int16_t>(e < 300 ? -5 : 7), static_cast<std::int16_t>(e % 100), "ZEB001.01", 0,
                      "Entry", codes, texts);
        }
        index.finish();
    }
    auto part = [](const std::string& name, const char* key, const std::string& data) {
        return "catadbPart(\"" + name + "\",{\"" + key + "\":\"" + base64(data) + "\"});\n";
    };
    std::string none;  // an entry of no year, system or keyword
    for (std::size_t k = 0; k < FACETCHUNK; ++k) none += bytes({0, 0, 0});
    struct row {
        const char* name;
        std::string want;
    };
    const row rows[] = {
        // Year: the first DATE's (1985 number 0, 50 number 1), + 1; the
        // system once; the keywords in their order.
        {"f-0", part("f-0", "vals", bytes({1, 1, 0, 2, 0, 1, 2, 0, 0}) + none.substr(6))},
        {"f-1", part("f-1", "vals", none)},
        {"f-2", part("f-2", "vals", none.substr(0, 87 * 3) + bytes({0, 0, 1, 2}))},
        // Each value: its number, then its entries (from 1) as a list.
        {"f-year", part("f-year", "post", bytes({0, 2, 1, 1, 2, 2}))},
        {"f-system", part("f-system", "post", bytes({0, 2, 1}))},
        {"f-keyword", part("f-keyword", "post",
                           bytes({0, 2, 1, 1, 2, 1, 2, 2, static_cast<unsigned char>(((last + 1) & 0x7F) | 0x80),
                                  static_cast<unsigned char>((last + 1) >> 7)}))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.want, whole["i/" + std::string(r.name) + ".js"]);
    }
    // The names as stored (UTF-8), as a script may hold them, in the order
    // of their first use; the disks -5 (+ 32768) from entry 0 and 7 (12
    // after) from entry 300.
    EXPECT_EQ("catadbPart(\"fn-year-0\",[\"1985\",\"50\"]);\n", whole["i/fn-year-0.js"]);
    EXPECT_EQ("catadbPart(\"fn-system-0\",[\"MS-DOS\"]);\n", whole["i/fn-system-0.js"]);
    EXPECT_EQ("catadbPart(\"fn-keyword-0\",[\"caf\xc3\xa9\",\"\\u003cb\\u003e\",\"sort\"]);\n",
              whole["i/fn-keyword-0.js"]);
    EXPECT_EQ(0u, whole["i/f.js"].find("catadbPart(\"f\",{\"values\":[2,1,3],\n\"disks\":\"" +
                                       base64(bytes({0xFB, 0xFF, 0x01, 0, 12, 0xAC, 0x02})) + "\",\n"));
}

TEST(searchindex, facetsofmanyentriesinpieces) {
    // 60,000 entries, each of one of three keywords in turn: lists of more
    // bytes than a shared part holds, so that the keywords' part is written
    // value by value, in pieces, as the same bitmaps it would hold whole.
    sitefolder site;
    ASSERT_FALSE(site.scratch.path.empty());
    const fs::path& dir = site.dir;
    auto& whole = site.whole;
    auto& noted = site.noted;
    long total = 0;
    const char* const names[] = {"k0", "k1", "k2"};
    {
        searchindex index(dir.string(), site.write(), site.note());
        for (int e = 0; e < 60000; ++e) {
            index.add(static_cast<std::int16_t>(1 + e / 100), static_cast<std::int16_t>(e % 100), "ZEB001.01", 0,
                      "Entry", {catalist::T_TITLE, catalist::T_KEYWORDS}, {"Entry", names[e % 3]});
        }
        total = index.finish();
    }
    std::string want;
    for (int v = 0; v < 3; ++v) {
        std::string bits(7500, '\0');
        for (int e = v; e < 60000; e += 3) bits[e / 8] = static_cast<char>(bits[e / 8] | (1 << (e % 8)));
        want += bytes({v, 0x99, 0x75}) + bits;  // the value, then 7,500 * 2 + 1 (a bitmap) as a varint
    }
    EXPECT_EQ(1, std::count(noted.begin(), noted.end(), "i/f-keyword.js"));
    EXPECT_EQ(0u, whole.count("i/f-keyword.js"));
    EXPECT_EQ("catadbPart(\"f-keyword\",{\"post\":\"" + base64(want) + "\"});\n",
              catalist::readfile((dir / "i" / "f-keyword.js").string()));
    EXPECT_EQ(site.bytes(), total);
    EXPECT_EQ(std::vector<std::string>{"i"}, site.scratch.names());
}

TEST(searchindex, facetnamesinparts) {
    // 300 keywords, one an entry: the names of 256 in a part, 16 a line,
    // then the rest; none of a facet without values.
    sitefolder site;
    ASSERT_FALSE(site.scratch.path.empty());
    auto& whole = site.whole;
    {
        searchindex index(site.dir.string(), site.write(), site.note());
        for (int e = 0; e < 300; ++e) {
            char k[16];
            std::snprintf(k, sizeof k, "k%03d", e);
            index.add(1, static_cast<std::int16_t>(e % 100), "ZEB001.01", 0, "Entry",
                      {catalist::T_TITLE, catalist::T_KEYWORDS}, {"Entry", k});
        }
        index.finish();
    }
    auto names = [](int from, int to) {
        std::string o;
        for (int i = from; i < to; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "k%03d", i);
            o += std::string(i > from ? ((i - from) % 16 ? "," : ",\n") : "") + "\"" + k + "\"";
        }
        return o;
    };
    EXPECT_EQ("catadbPart(\"fn-keyword-0\",[" + names(0, 256) + "]);\n", whole["i/fn-keyword-0.js"]);
    EXPECT_EQ("catadbPart(\"fn-keyword-1\",[" + names(256, 300) + "]);\n", whole["i/fn-keyword-1.js"]);
    EXPECT_EQ(0u, whole.count("i/fn-keyword-2.js"));
    EXPECT_EQ(0u, whole.count("i/fn-year-0.js"));
    EXPECT_EQ(0u, whole["i/f.js"].find("catadbPart(\"f\",{\"values\":[0,0,300],\n"));
}

}  // namespace
}  // namespace catadb
