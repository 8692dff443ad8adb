// The search index of a catalog site in parts. While the entries pass in
// catalog order, their titles go out in chunks and their words, as numbers
// into a list of words, into a file of the working folder; at the end that
// file is read once for every few first letters, and the entries of each
// word gathered for the parts of those letters only, so that memory holds
// the words of a few letters at a time. Called by the site writer.
#include "db/siteindex.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "db/site.h"
#include "db/store.h"
#include "db/text.h"

namespace catadb {

namespace {

// The words of the index, numbered from 0 in order of their first use:
// their bytes one after another in one block, and a table of open
// addressing from a word to its number.
class wordlist {
public:
    wordlist() : slots(1 << 16, 0) {}

    std::uint32_t id(std::string_view w) {
        if ((ends.size() + 1) * 2 > slots.size()) grow();
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(w) & mask;; i = (i + 1) & mask) {
            std::uint32_t s = slots[i];
            if (s == 0) {
                pool.append(w);
                ends.push_back(static_cast<std::uint32_t>(pool.size()));
                slots[i] = static_cast<std::uint32_t>(ends.size());
                return static_cast<std::uint32_t>(ends.size() - 1);
            }
            if (word(s - 1) == w) return s - 1;
        }
    }
    std::string_view word(std::uint32_t i) const {
        std::size_t from = i == 0 ? 0 : ends[i - 1];
        return std::string_view(pool).substr(from, ends[i] - from);
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(ends.size()); }

private:
    void grow() {
        std::vector<std::uint32_t> bigger(slots.size() * 2, 0);
        std::size_t mask = bigger.size() - 1;
        for (std::uint32_t n = 0; n < size(); ++n) {
            std::size_t i = std::hash<std::string_view>{}(word(n)) & mask;
            while (bigger[i] != 0) i = (i + 1) & mask;
            bigger[i] = n + 1;
        }
        slots.swap(bigger);
    }

    std::string pool;                  // every word, one after another
    std::vector<std::uint32_t> ends;   // where word n ends in pool
    std::vector<std::uint32_t> slots;  // 1 + the number of a word, or 0
};

void varint(std::string& o, std::uint64_t v) {
    while (v >= 0x80) {
        o += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    o += static_cast<char>(v);
}

std::string base64(const std::string& in) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    o.reserve((in.size() + 2) / 3 * 4);
    std::size_t n = in.size();
    for (std::size_t i = 0; i < n; i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < n) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < n) v |= static_cast<unsigned char>(in[i + 2]);
        o += b64[(v >> 18) & 63];
        o += b64[(v >> 12) & 63];
        o += i + 1 < n ? b64[(v >> 6) & 63] : '=';
        o += i + 2 < n ? b64[v & 63] : '=';
    }
    return o;
}

// The letters that begin words, in the order of their parts: the index of c, or -1.
int familyof(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return 10 + (c - 'a');
    return -1;
}
constexpr const char* FAMILIES = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t NFAMILIES = 36;

// How many entries' words one pass over the words file gathers, at most.
constexpr std::uint64_t PASSPOSTINGS = 1u << 20;

// The bytes of a word's entries above which it has parts of its own.
constexpr std::size_t OWNBYTES = 16384;

// The words file, read from the start in blocks.
struct tokreader {
    std::FILE* f;
    std::array<unsigned char, 1 << 16> buf{};
    std::size_t n = 0, i = 0;
    int get() {
        if (i == n) {
            n = std::fread(buf.data(), 1, buf.size(), f);
            i = 0;
            if (n == 0) return -1;
        }
        return buf[i++];
    }
    std::uint32_t next() {
        std::uint32_t v = 0;
        int shift = 0, b;
        do {
            b = get();
            if (b < 0) throw siteerror{"the words of the index end early"};
            v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
            shift += 7;
        } while ((b & 0x80) != 0 && shift < 35);
        return v;
    }
};

}  // namespace

std::string scriptstr(const std::string& s) {
    std::string j = jsonstr(s), o;
    o.reserve(j.size());
    for (char c : j) {
        if (c == '<') o += "\\u003c";
        else if (c == '>') o += "\\u003e";
        else if (c == '&') o += "\\u0026";
        else o += c;
    }
    // U+2028 and U+2029 end a line in older JavaScript.
    for (std::size_t p; (p = o.find("\xe2\x80\xa8")) != std::string::npos;) o.replace(p, 3, "\\u2028");
    for (std::size_t p; (p = o.find("\xe2\x80\xa9")) != std::string::npos;) o.replace(p, 3, "\\u2029");
    return o;
}

struct searchindex::state {
    std::string dir, tokpath;
    sitewrite write;
    std::FILE* tok = nullptr;
    std::string buf;          // words not yet in the file
    std::string chunk;        // the entries of the chunk going on
    std::uint32_t count = 0;  // entries
    std::vector<std::int32_t> firsts;  // disk and file of each chunk's first entry
    wordlist words;
    std::vector<std::uint32_t> df, seen;  // per word: entries that hold it; 1 + the last of them
    std::array<std::string, NFIELDS> text;
    long bytes = 0;

    void put(const std::string& name, const std::string& data) {
        write(name, data);
        bytes += static_cast<long>(data.size());
    }
    void flushtok() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), tok) != buf.size()) {
            throw siteerror{tokpath + ": " + std::strerror(errno)};
        }
        buf.clear();
    }
    void flushchunk() {
        if (chunk.empty()) return;
        std::size_t k = (count - 1) / ENTRYCHUNK;
        put("i/e-" + std::to_string(k) + ".js", "catadbPart(\"e-" + std::to_string(k) + "\",[" + chunk + "]);\n");
        chunk.clear();
    }
};

searchindex::searchindex(const std::string& dir, sitewrite write) : s(std::make_unique<state>()) {
    s->dir = dir;
    s->tokpath = dir + "/.words";
    s->write = std::move(write);
    s->tok = std::fopen(s->tokpath.c_str(), "w+b");
    if (s->tok == nullptr) throw siteerror{s->tokpath + ": " + std::strerror(errno)};
}

searchindex::~searchindex() {
    if (s->tok != nullptr) {
        std::fclose(s->tok);
        ::unlink(s->tokpath.c_str());
    }
}

void searchindex::add(const std::string& catno, long nth, const std::string& title,
                      const std::vector<std::int16_t>& codes, const std::vector<std::string>& texts) {
    state& t = *s;
    if (t.count % ENTRYCHUNK == 0) {
        // The disk and file of the chunk's first entry, for the search by number.
        long disk = 0, file = 0;
        std::sscanf(catno.c_str(), "ZEB%ld.%ld", &disk, &file);
        t.firsts.push_back(static_cast<std::int32_t>(disk));
        t.firsts.push_back(static_cast<std::int32_t>(file));
    }
    t.chunk += std::string(t.chunk.empty() ? "" : ",\n") + "[" + scriptstr(catno) + "," + std::to_string(nth) + "," +
               scriptstr(title) + "]";
    ++t.count;
    for (std::string& w : t.text) w.clear();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        int f = searchfieldof(codes[i]);
        if (f >= 0) addwords(texts[i], t.text[static_cast<std::size_t>(f)]);
    }
    for (std::size_t f = 0; f < NFIELDS; ++f) {
        const std::string& w = t.text[f];
        if (w.empty()) continue;
        std::size_t n = static_cast<std::size_t>(std::count(w.begin(), w.end(), ' ')) + 1;
        varint(t.buf, f);
        varint(t.buf, n);
        std::size_t from = 0;
        while (from < w.size()) {
            std::size_t to = w.find(' ', from);
            if (to == std::string::npos) to = w.size();
            std::uint32_t id = t.words.id(std::string_view(w).substr(from, to - from));
            if (id >= t.df.size()) {
                t.df.push_back(0);
                t.seen.push_back(0);
            }
            if (t.seen[id] != t.count) {
                t.seen[id] = t.count;
                ++t.df[id];
            }
            varint(t.buf, id);
            from = to + 1;
        }
    }
    varint(t.buf, NFIELDS);
    if (t.buf.size() >= (1 << 16)) t.flushtok();
    if (t.count % ENTRYCHUNK == 0) t.flushchunk();
}

long searchindex::finish() {
    state& t = *s;
    t.flushtok();
    t.flushchunk();
    if (std::fflush(t.tok) != 0) throw siteerror{t.tokpath + ": " + std::strerror(errno)};
    t.seen = {};
    // The parts: the words by their first two letters, in byte order.
    std::map<std::string, std::vector<std::uint32_t>> keys;
    for (std::uint32_t id = 0; id < t.words.size(); ++id) keys[std::string(t.words.word(id).substr(0, 2))].push_back(id);
    for (auto& [k, ids] : keys) {
        std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return t.words.word(a) < t.words.word(b); });
    }
    std::string families;
    // A pass over the words file for every few first letters.
    struct slot {
        std::string post, pos;
        std::uint32_t last = 0;
        std::vector<std::uint32_t> occ;  // this entry's: field << 24 | place
    };
    std::vector<std::int32_t> slotof(t.words.size(), -1);
    auto key = keys.begin();
    while (key != keys.end()) {
        // The letters of this pass: whole, up to the budget (one at least).
        auto from = key;
        std::uint64_t postings = 0;
        char letter = 0;
        for (; key != keys.end(); ++key) {
            if (key->first[0] != letter) {
                if (postings > 0 && postings >= PASSPOSTINGS) break;
                letter = key->first[0];
            }
            for (std::uint32_t id : key->second) postings += t.df[id];
        }
        std::vector<slot> slots;
        for (auto k = from; k != key; ++k) {
            for (std::uint32_t id : k->second) {
                slotof[id] = static_cast<std::int32_t>(slots.size());
                slots.emplace_back();
            }
        }
        std::array<std::string, NFAMILIES> unions;
        std::array<std::uint32_t, NFAMILIES> unionlast{};
        std::array<std::uint16_t, NFAMILIES> famask{};
        std::vector<std::int32_t> touched;
        std::vector<int> famtouched;
        std::rewind(t.tok);
        tokreader r{t.tok};
        for (std::uint32_t e = 0; e < t.count; ++e) {
            for (std::uint32_t f = r.next(); f < NFIELDS; f = r.next()) {
                std::uint32_t n = r.next();
                for (std::uint32_t k = 0; k < n; ++k) {
                    std::uint32_t id = r.next();
                    std::int32_t sl = slotof[id];
                    if (sl < 0) continue;
                    slot& w = slots[static_cast<std::size_t>(sl)];
                    if (w.occ.empty()) touched.push_back(sl);
                    w.occ.push_back(f << 24 | k);
                    int fam = familyof(t.words.word(id)[0]);
                    if (fam >= 0) {
                        if (famask[static_cast<std::size_t>(fam)] == 0) famtouched.push_back(fam);
                        famask[static_cast<std::size_t>(fam)] |= static_cast<std::uint16_t>(1u << f);
                    }
                }
            }
            for (std::int32_t sl : touched) {
                slot& w = slots[static_cast<std::size_t>(sl)];
                std::uint32_t mask = 0;
                for (std::uint32_t o : w.occ) mask |= 1u << (o >> 24);
                varint(w.post, e + 1 - w.last);
                varint(w.post, mask);
                w.last = e + 1;
                // The places, field by field: how many, then each after the one before.
                for (std::size_t i = 0; i < w.occ.size();) {
                    std::uint32_t f = w.occ[i] >> 24;
                    std::size_t j = i;
                    while (j < w.occ.size() && (w.occ[j] >> 24) == f) ++j;
                    varint(w.pos, j - i);
                    std::uint32_t at = 0;
                    for (; i < j; ++i) {
                        std::uint32_t p = w.occ[i] & 0xFFFFFF;
                        varint(w.pos, p - at);
                        at = p;
                    }
                }
                w.occ.clear();
            }
            touched.clear();
            for (int fam : famtouched) {
                std::size_t u = static_cast<std::size_t>(fam);
                varint(unions[u], e + 1 - unionlast[u]);
                varint(unions[u], famask[u]);
                unionlast[u] = e + 1;
                famask[u] = 0;
            }
            famtouched.clear();
        }
        for (auto k = from; k != key; ++k) {
            // A word of many entries has parts of its own, so that a word
            // of few entries beside it is read without it.
            std::string post, pos, words, postat, posat, own;
            std::size_t n = 0;
            for (std::uint32_t id : k->second) {
                slot& w = slots[static_cast<std::size_t>(slotof[id])];
                words += std::string(words.empty() ? "" : ",") + "\"" + std::string(t.words.word(id)) + "\"";
                postat += std::string(postat.empty() ? "" : ",") + std::to_string(post.size());
                posat += std::string(posat.empty() ? "" : ",") + std::to_string(pos.size());
                if (w.post.size() > OWNBYTES) {
                    std::string name = k->first + "." + std::to_string(n);
                    own += std::string(own.empty() ? "" : ",") + std::to_string(n);
                    t.put("i/w-" + name + ".js", "catadbPart(\"w-" + name + "\",{\"post\":\"" + base64(w.post) + "\"});\n");
                    t.put("i/x-" + name + ".js", "catadbPart(\"x-" + name + "\",{\"pos\":\"" + base64(w.pos) + "\"});\n");
                } else {
                    post += w.post;
                    pos += w.pos;
                }
                w = slot{};
                slotof[id] = -1;
                ++n;
            }
            postat += "," + std::to_string(post.size());
            posat += "," + std::to_string(pos.size());
            t.put("i/w-" + k->first + ".js", "catadbPart(\"w-" + k->first + "\",{\"words\":[" + words + "],\"own\":[" + own +
                                                 "],\"at\":[" + postat + "],\"post\":\"" + base64(post) + "\"});\n");
            t.put("i/x-" + k->first + ".js",
                  "catadbPart(\"x-" + k->first + "\",{\"at\":[" + posat + "],\"pos\":\"" + base64(pos) + "\"});\n");
        }
        for (std::size_t u = 0; u < NFAMILIES; ++u) {
            if (unions[u].empty()) continue;
            families += FAMILIES[u];
            t.put(std::string("i/p-") + FAMILIES[u] + ".js", std::string("catadbPart(\"p-") + FAMILIES[u] +
                                                                 "\",{\"post\":\"" + base64(unions[u]) + "\"});\n");
        }
    }
    std::fclose(t.tok);
    t.tok = nullptr;
    ::unlink(t.tokpath.c_str());

    // The head: what every search needs first.
    std::string h = "\"use strict\";\n// The search index of the catalog: see search.js. The parts of i/ are\n"
                    "// loaded as scripts when a query needs them.\nwindow.catadbIndex = {\"fields\": [";
    for (std::size_t i = 0; i < searchfields.size(); ++i) h += std::string(i ? ", " : "") + "\"" + searchfields[i].name + "\"";
    h += "],\n\"ranks\": [";
    for (std::size_t i = 0; i < searchfields.size(); ++i) h += std::string(i ? ", " : "") + std::to_string(searchfields[i].rank);
    // How the letters U+00C0 to U+017F read in a word, as catadb reads them.
    h += "],\n\"fold\": [";
    for (char32_t cp = 0xC0; cp <= 0x17F; ++cp) {
        std::string u{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        std::string w;
        addwords(u, w);
        h += std::string(cp > 0xC0 ? "," : "") + jsonstr(w);
    }
    h += "],\n\"entries\": " + std::to_string(t.count) + ", \"chunk\": " + std::to_string(ENTRYCHUNK) + ",\n\"firsts\": [";
    for (std::size_t i = 0; i < t.firsts.size(); ++i) h += (i ? (i % 16 ? "," : ",\n") : "") + std::to_string(t.firsts[i]);
    h += "],\n\"keys\": [";
    std::size_t i = 0;
    for (const auto& [k, ids] : keys) h += (i++ ? (i % 32 ? ",\"" : ",\n\"") : "\"") + k + "\"";
    h += "],\n\"families\": \"" + families + "\"};\n";
    t.put("search-index.js", h);
    return t.bytes;
}

}  // namespace catadb
