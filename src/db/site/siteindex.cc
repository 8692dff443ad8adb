// The search index of a catalog site in parts. While the entries pass in
// catalog order, their titles go out in chunks and the places of their
// words, as numbers into a list of words, into one file of the working
// folder per first letter; at the end each of those files is read once and
// the entries of its words gathered for their parts, so that memory holds
// the words of one letter at a time. Called by the site writer.
#include "db/site/siteindex.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "db/store/store.h"
#include "db/store/text.h"
#include "lex/tokens.h"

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
        for (std::size_t i = std::hash<std::string_view>{}(w)&mask;; i = (i + 1) & mask) {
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

// A part's file: head, the bytes in base64, tail; the bytes are freed, so
// that a large part is held twice at most (its bytes, then its text).
std::string partfile(const std::string& head, std::string& in, const char* tail) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    o.reserve(head.size() + (in.size() + 2) / 3 * 4 + std::strlen(tail));
    o += head;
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
    std::string().swap(in);
    return o + tail;
}

// A part's file written in pieces: head, the bytes given in base64 as
// they come (the same text as partfile's for all of them), tail.
class streampart {
public:
    streampart(const std::string& path, const std::string& head) : where(path) {
        // "x": never over a file already there, as the site's other files.
        if ((f = std::fopen(path.c_str(), "wxb")) == nullptr) throw siteerror{path + ": " + std::strerror(errno)};
        out = head;
    }
    ~streampart() {
        if (f != nullptr) std::fclose(f);
    }
    streampart(const streampart&) = delete;
    streampart& operator=(const streampart&) = delete;

    void put(const char* p, std::size_t n) {
        static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < n; ++i) {
            carry[held++] = static_cast<unsigned char>(p[i]);
            if (held < 3) continue;
            std::uint32_t v =
                static_cast<std::uint32_t>(carry[0]) << 16 | static_cast<std::uint32_t>(carry[1]) << 8 | carry[2];
            out += b64[(v >> 18) & 63];
            out += b64[(v >> 12) & 63];
            out += b64[(v >> 6) & 63];
            out += b64[v & 63];
            held = 0;
            if (out.size() >= (1 << 16)) flush();
        }
    }
    // Ends the bytes and the file; returns its size.
    long close(const char* tail) {
        static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        if (held > 0) {
            std::uint32_t v = static_cast<std::uint32_t>(carry[0]) << 16;
            if (held > 1) v |= static_cast<std::uint32_t>(carry[1]) << 8;
            out += b64[(v >> 18) & 63];
            out += b64[(v >> 12) & 63];
            out += held > 1 ? b64[(v >> 6) & 63] : '=';
            out += '=';
            held = 0;
        }
        out += tail;
        flush();
        bool bad = std::ferror(f) != 0;
        int rc = std::fclose(f);
        f = nullptr;
        if (bad || rc != 0) throw siteerror{where + ": " + std::strerror(errno)};
        return size;
    }

private:
    void flush() {
        if (!out.empty() && std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            throw siteerror{where + ": " + std::strerror(errno)};
        }
        size += static_cast<long>(out.size());
        out.clear();
    }
    std::string where;
    std::FILE* f = nullptr;
    std::string out;  // what waits to go into the file
    std::array<unsigned char, 3> carry{};
    std::size_t held = 0;
    long size = 0;
};

// The places of a word with parts of its own, in parts of range entries
// each: x-NAME.R.js holds those of the R-th range from 0, where an entry is
// counted once for each field that holds the word, in the order of the
// word's lists (field by field, each in entry order), so that a phrase
// reads the places of its candidates only. The bytes come as they are
// written, from the spill file and memory; each entry's count of places
// begins a new part when range entries fill the one going on.
class placepieces {
public:
    placepieces(const std::string& top, const sitenote& noted, long& sum, const std::string& word, std::uint32_t size)
        : dir(top), note(noted), bytes(sum), name(word), range(size) {
        open();
    }
    placepieces(const placepieces&) = delete;
    placepieces& operator=(const placepieces&) = delete;

    void put(const char* p, std::size_t n) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < n; ++i) {
            auto b = static_cast<unsigned char>(p[i]);
            if (!mid && left == 0) {  // b begins an entry's count of places
                if (entries > 0 && entries % range == 0) {
                    x->put(p + from, i - from);
                    from = i;
                    bytes += x->close("\"});\n");
                    ++piece;
                    open();
                }
                ++entries;
                counting = true;
                count = 0;
                shift = 0;
            }
            mid = (b & 0x80) != 0;
            if (counting) {
                if (shift < 35) count |= static_cast<std::uint32_t>(b & 0x7F) << shift;
                shift += 7;
                if (!mid) {
                    counting = false;
                    left = count;
                }
            } else if (!mid) {
                --left;
            }
        }
        x->put(p + from, n - from);
    }
    // Ends the last part.
    void close() {
        if (mid || left != 0) throw siteerror{dir + "/i/x-" + name + ": the places of a word end early"};
        bytes += x->close("\"});\n");
    }

private:
    void open() {
        std::string part = "x-" + name + "." + std::to_string(piece);
        note("i/" + part + ".js");
        x = std::make_unique<streampart>(dir + "/i/" + part + ".js", "catadbPart(\"" + part + "\",{\"pos\":\"");
    }
    const std::string& dir;
    const sitenote& note;
    long& bytes;
    std::string name;
    std::uint32_t range;
    std::unique_ptr<streampart> x;      // the part going on
    std::uint32_t piece = 0;            // its number
    std::uint64_t entries = 0;          // entries begun, in every part
    std::uint32_t count = 0, left = 0;  // the count being read; the places of the entry still to come
    int shift = 0;
    bool counting = false, mid = false;  // in the count; in a number
};

// A file of blocks put at its end and got again, removed as it opens.
class spillfile {
public:
    explicit spillfile(const std::string& path) : where(path) {}
    ~spillfile() {
        if (f != nullptr) std::fclose(f);
    }
    spillfile(const spillfile&) = delete;
    spillfile& operator=(const spillfile&) = delete;

    // Puts the bytes b at the end; returns where they stand.
    long put(const std::string& b) {
        if (f == nullptr) {
            if ((f = std::fopen(where.c_str(), "w+b")) == nullptr) throw siteerror{where + ": " + std::strerror(errno)};
            ::unlink(where.c_str());
        }
        if (reading) {
            if (std::fseek(f, 0, SEEK_END) != 0) throw siteerror{where + ": " + std::strerror(errno)};
            reading = false;
        }
        long at = end;
        if (std::fwrite(b.data(), 1, b.size(), f) != b.size()) throw siteerror{where + ": " + std::strerror(errno)};
        end += static_cast<long>(b.size());
        return at;
    }
    // The size bytes at at, into p.
    void get(long at, std::size_t size, placepieces& p) {
        if (std::fseek(f, at, SEEK_SET) != 0) throw siteerror{where + ": " + std::strerror(errno)};
        reading = true;
        while (size > 0) {
            std::size_t n = std::fread(buf.data(), 1, std::min(size, buf.size()), f);
            if (n == 0) throw siteerror{where + ": the places of a word end early"};
            p.put(reinterpret_cast<const char*>(buf.data()), n);
            size -= n;
        }
    }

private:
    std::string where;
    std::FILE* f = nullptr;
    long end = 0;
    bool reading = false;
    std::array<unsigned char, 1 << 14> buf{};
};

// The letters that begin words, in the order of their parts: the index of c, or -1.
int familyof(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return 10 + (c - 'a');
    return -1;
}
constexpr const char* FAMILIES = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t NFAMILIES = 36;

// The files of the places of the words of one first letter, and the spill
// file of a reading, in the site's folder.
std::string famname(std::size_t u) { return std::string(".words-") + FAMILIES[u]; }
constexpr const char* SPILLNAME = ".spill";
constexpr const char* FACETSNAME = ".facets";  // the values of the facets, while they are added

// How many places of words one reading of a letter's file gathers, at most.
constexpr std::uint64_t PASSUSES = 4u << 20;

// The bytes of a word's entries and places above which it has parts of its own.
constexpr std::size_t OWNBYTES = 16384;

// The bytes of a large word's places in one field held before they go to
// the spill file of the reading.
constexpr std::size_t SPILLBYTES = 4096;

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

// The entries that hold a word (or any word of a letter) in one field: the
// numbers of the entries (from 1) each after the one before, and for a word
// the places there, entry by entry (how many, then each after the one
// before).
struct fieldlist {
    std::uint32_t field = 0, count = 0, last = 0;
    std::string list, pos;
    // For a word of more places than OWNBYTES, which has parts of its own
    // whatever they hold: the blocks of its places (before those of pos)
    // in the spill file, where and how long.
    std::vector<std::pair<long, std::size_t>> spilled;

    void add(std::uint32_t e) {
        varint(list, e - last);
        last = e;
        ++count;
    }
};

// The entries of a word by field, as a part holds them: for each field with
// entries, the field, then count * 2 and the list, or the bytes of a bitmap
// of the entries (bit e % 8 of byte e / 8 for entry e from 0) * 2 + 1 and
// the bitmap, whichever is shorter; the places of the fields, in the same
// order, into pos when it is not null.
void fieldparts(std::vector<fieldlist>& fields, std::string& post, std::string* pos) {
    std::sort(fields.begin(), fields.end(), [](const fieldlist& a, const fieldlist& b) { return a.field < b.field; });
    for (fieldlist& f : fields) {
        varint(post, f.field);
        std::size_t bitmap = (f.last + 7) / 8;
        if (bitmap < f.list.size()) {
            std::string bits(bitmap, '\0');
            std::uint32_t e = 0;
            for (std::size_t i = 0; i < f.list.size();) {
                std::uint32_t v = 0;
                int shift = 0;
                unsigned char b;
                do {
                    b = static_cast<unsigned char>(f.list[i++]);
                    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
                    shift += 7;
                } while ((b & 0x80) != 0);
                e += v;
                bits[(e - 1) / 8] = static_cast<char>(bits[(e - 1) / 8] | (1 << ((e - 1) % 8)));
            }
            varint(post, bitmap * 2 + 1);
            post += bits;
        } else {
            varint(post, f.count * 2);
            post += f.list;
        }
        if (pos != nullptr) *pos += f.pos;
        std::string().swap(f.list);
        std::string().swap(f.pos);
    }
}

// The unions of a letter's part (each entry of count in one of them at
// most), in the order of their fields, each numbered again: an entry by its
// place (from 1) among the entries that no union before it holds. So each
// union after the first is a bitmap of fewer bits, or a list of smaller
// steps, than over all the entries.
void nestunions(std::vector<fieldlist>& unions, std::uint32_t count) {
    std::sort(unions.begin(), unions.end(), [](const fieldlist& a, const fieldlist& b) { return a.field < b.field; });
    std::vector<std::uint8_t> in(count + 1, 0xFF);  // of each entry (from 1): its union's index, or 0xFF
    for (std::size_t u = 0; u < unions.size(); ++u) {
        const std::string& l = unions[u].list;
        std::uint32_t e = 0;
        for (std::size_t i = 0; i < l.size();) {
            std::uint32_t v = 0;
            int shift = 0;
            unsigned char b;
            do {
                b = static_cast<unsigned char>(l[i++]);
                v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
                shift += 7;
            } while ((b & 0x80) != 0);
            e += v;
            in[e] = static_cast<std::uint8_t>(u);
        }
    }
    for (std::size_t u = 0; u < unions.size(); ++u) {
        fieldlist n;
        n.field = unions[u].field;
        std::uint32_t place = 0;
        for (std::uint32_t e = 1; e <= count; ++e) {
            if (static_cast<std::size_t>(in[e]) < u) continue;
            ++place;
            if (static_cast<std::size_t>(in[e]) == u) n.add(place);
        }
        unions[u] = std::move(n);
    }
}

}  // namespace

std::string scriptstr(const std::string& s) {
    std::string j = jsonstr(s), o;
    o.reserve(j.size());
    for (char c : j) {
        if (c == '<')
            o += "\\u003c";
        else if (c == '>')
            o += "\\u003e";
        else if (c == '&')
            o += "\\u0026";
        else
            o += c;
    }
    // U+2028 and U+2029 end a line in older JavaScript.
    for (std::size_t p; (p = o.find("\xe2\x80\xa8")) != std::string::npos;) o.replace(p, 3, "\\u2028");
    for (std::size_t p; (p = o.find("\xe2\x80\xa9")) != std::string::npos;) o.replace(p, 3, "\\u2029");
    return o;
}

namespace {

// A word's slot in one reading of its letter's file: the fields where it
// stands, this entry's places (field << 24 | place), and whether its places
// are spilled (more than OWNBYTES).
struct wordslot {
    std::vector<fieldlist> fields;
    std::vector<std::uint32_t> occ;
    bool large = false;
};

// The words of the index by their part's key, their first two letters.
using wordkeys = std::map<std::string, std::vector<std::uint32_t>>;

}  // namespace

namespace {

// The facets of the search: of every entry its year (the number after the
// last '/' of its first DATE, as atol reads it), its systems and keywords
// (each SYSTEM and KEYWORDS text as stored, once an entry), and the first
// entry of each disk, as catadb find --facet counts them. Written as i/f.js
// (how many values of each, the disks, the sizes of the rest), i/fn-F-N.js
// (the names of facet F's values, numbered in order of their first use, in
// parts of FACETNAMES), i/f-N.js (the values of the entries of chunk N of
// FACETCHUNK, entry by entry) and i/f-year.js, i/f-system.js,
// i/f-keyword.js (the entries of each value, as fieldparts writes a word's):
// the page reads the chunks of a few hits, or the values whole for many,
// and the names of the values it shows.
constexpr std::size_t FACETNAMES = 256;  // names of values in one part of i/fn-FACET-N.js
// The bytes of the values of a query's hits that the page loads unasked; for
// more it counts the disks alone, and the rest on a button.
constexpr long FACETAUTO = 524288;

// A size of the index, fallback; in a build with test hooks the number in
// the environment variable hook instead, when it is set and above 0, so that
// the tests' small catalogs have parts of a few entries.
long testsize(const char* hook, long fallback) {
#ifdef CATADB_TESTHOOKS
    if (const char* v = std::getenv(hook); v != nullptr && std::atol(v) > 0) return std::atol(v);
#else
    (void)hook;
#endif
    return fallback;
}

// FACETCHUNK, or CATADB_TEST_FACETCHUNK.
std::size_t facetchunk() {
    return static_cast<std::size_t>(testsize("CATADB_TEST_FACETCHUNK", static_cast<long>(FACETCHUNK)));
}

class facetlists {
public:
    static constexpr std::size_t NFACETS = 3;  // year, system, keyword: disk follows from catalog order

    // The next entry in catalog order, from its records' codes and texts.
    void add(std::int16_t disk, const std::vector<std::int16_t>& codes, const std::vector<std::string>& texts) {
        ++count;
        if (disks.empty() || disks.back().first != disk) disks.emplace_back(disk, count - 1);
        std::array<std::vector<std::uint32_t>, NFACETS> mine;
        bool dated = false;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            std::size_t f;
            std::string v;
            if (codes[i] == catalist::T_DATE && !dated) {
                dated = true;
                f = 0;
                std::string d = toutf8(texts[i]);
                std::size_t slash = d.rfind('/');
                v = std::to_string(std::atol(slash == std::string::npos ? d.c_str() : d.c_str() + slash + 1));
            } else if (codes[i] == catalist::T_SYSTEM || codes[i] == catalist::T_KEYWORDS) {
                f = codes[i] == catalist::T_SYSTEM ? 1 : 2;
                v = toutf8(texts[i]);
            } else {
                continue;
            }
            std::uint32_t id = idof(f, v);
            if (std::find(mine[f].begin(), mine[f].end(), id) != mine[f].end()) continue;
            mine[f].push_back(id);
        }
        varint(chunk, mine[0].empty() ? 0 : mine[0][0] + 1);
        for (std::size_t f = 1; f < NFACETS; ++f) {
            varint(chunk, mine[f].size());
            for (std::uint32_t id : mine[f]) varint(chunk, id);
        }
        if (count % chunksize == 0) flushchunk();
    }

    // Writes the last chunk's part, the values' parts and the head. The
    // entries of each value are gathered here, one facet at a time, from
    // the values of the entries kept in a file while they were added, so
    // that memory holds the lists of one facet, and only now.
    void finish() {
        flushchunk();
        if (kept != nullptr && std::fflush(kept) != 0) throw siteerror{keptpath + ": " + std::strerror(errno)};
        static const char* const names[NFACETS] = {"year", "system", "keyword"};
        std::string head = "catadbPart(\"f\",{\"values\":[";
        long listbytes = 0;
        for (std::size_t f = 0; f < NFACETS; ++f) {
            head += (f ? "," : "") + std::to_string(values[f].size());
            // The names, FACETNAMES a part, so that a few hits read few.
            for (std::size_t from = 0; from < values[f].size(); from += FACETNAMES) {
                std::string name = std::string("fn-") + names[f] + "-" + std::to_string(from / FACETNAMES);
                std::string o = "catadbPart(\"" + name + "\",[";
                for (std::size_t i = from; i < values[f].size() && i < from + FACETNAMES; ++i)
                    o += (i > from ? ((i - from) % 16 ? "," : ",\n") : "") + scriptstr(values[f][i]);
                put("i/" + name + ".js", o + "]);\n");
            }
            gather(f);
            const std::string name = std::string("i/f-") + names[f] + ".js",
                              begin = std::string("catadbPart(\"f-") + names[f] + "\",{\"post\":\"";
            std::size_t size = 0;
            for (const fieldlist& l : lists[f]) size += l.list.size();
            if (size <= OWNBYTES) {
                std::string post;
                fieldparts(lists[f], post, nullptr);
                lists[f] = {};
                std::string part = partfile(begin, post, "\"});\n");
                listbytes += static_cast<long>(part.size());
                put(name, part);
                continue;
            }
            // A large one in pieces, value by value, each list let go once written.
            std::unique_ptr<streampart> x = open(name, begin);
            for (fieldlist& l : lists[f]) {
                std::vector<fieldlist> one(1);
                one[0].field = l.field;
                one[0].count = l.count;
                one[0].last = l.last;
                one[0].list.swap(l.list);
                std::string post;
                fieldparts(one, post, nullptr);
                x->put(post.data(), post.size());
            }
            lists[f] = {};
            listbytes += close(*x, "\"});\n");
        }
        // The disks: the first as its number + 32768, then each after the
        // one before, with its first entry after the last one's.
        std::string d;
        std::int32_t lastdisk = -32768;
        std::uint32_t lastentry = 0;
        for (const auto& [disk, first] : disks) {
            varint(d, static_cast<std::uint64_t>(disk - lastdisk));
            varint(d, first - lastentry);
            lastdisk = disk;
            lastentry = first;
        }
        head += partfile("],\n\"disks\":\"", d, "\",\n");
        long autobytes = FACETAUTO;
#ifdef CATADB_TESTHOOKS
        // The tests' sites are small: a smaller bound shows its button there.
        if (const char* v = std::getenv("CATADB_TEST_FACETAUTO"); v != nullptr) autobytes = std::atol(v);
#endif
        head += "\"chunk\":" + std::to_string(chunksize) + ",\"names\":" + std::to_string(FACETNAMES) +
                ",\"chunkbytes\":" + std::to_string(chunkbytes) + ",\"listbytes\":" + std::to_string(listbytes) +
                ",\"auto\":" + std::to_string(autobytes) + "});\n";
        put("i/f.js", head);
        ids = {};
        values = {};
        lists = {};
        disks = {};
    }
    ~facetlists() {
        if (kept != nullptr) std::fclose(kept);
    }

    // The file, removed as it opens, of the values of the entries.
    std::string keptpath;

    // Writes a part of the site by its name from the site's top; or opens
    // one to be written in pieces, and closes it, giving its size.
    std::function<void(const std::string&, const std::string&)> put;
    std::function<std::unique_ptr<streampart>(const std::string&, const std::string&)> open;
    std::function<long(streampart&, const char*)> close;

private:
    std::uint32_t idof(std::size_t f, const std::string& v) {
        auto [it, fresh] = ids[f].try_emplace(v, static_cast<std::uint32_t>(values[f].size()));
        if (fresh) {
            values[f].push_back(v);
            lists[f].emplace_back();
            lists[f].back().field = it->second;
        }
        return it->second;
    }
    // The entries of each value of facet f, from the values kept.
    void gather(std::size_t f) {
        if (kept == nullptr) return;
        std::rewind(kept);
        tokreader r{kept};
        for (std::uint32_t e = 1; e <= count; ++e) {
            std::uint32_t year = r.next();
            if (f == 0 && year != 0) lists[0][year - 1].add(e);
            for (std::size_t g = 1; g < NFACETS; ++g) {
                for (std::uint32_t n = r.next(); n > 0; --n) {
                    std::uint32_t id = r.next();
                    if (g == f) lists[f][id].add(e);
                }
            }
        }
    }
    void flushchunk() {
        if (count == written) return;
        if (kept == nullptr) {
            if ((kept = std::fopen(keptpath.c_str(), "w+b")) == nullptr) {
                throw siteerror{keptpath + ": " + std::strerror(errno)};
            }
            ::unlink(keptpath.c_str());
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), kept) != chunk.size()) {
            throw siteerror{keptpath + ": " + std::strerror(errno)};
        }
        std::size_t k = (count - 1) / chunksize;
        std::string part = partfile("catadbPart(\"f-" + std::to_string(k) + "\",{\"vals\":\"", chunk, "\"});\n");
        chunkbytes += static_cast<long>(part.size());
        put("i/f-" + std::to_string(k) + ".js", part);
        chunk.clear();
        written = count;
    }

    std::size_t chunksize = facetchunk();                                     // entries in one i/f-N.js
    std::uint32_t count = 0, written = 0;                                     // entries added, and in parts
    std::array<std::unordered_map<std::string, std::uint32_t>, NFACETS> ids;  // of each value, its number
    std::array<std::vector<std::string>, NFACETS> values;                     // the names, by number
    std::array<std::vector<fieldlist>, NFACETS> lists;                        // the entries of each value, by number
    std::vector<std::pair<std::int16_t, std::uint32_t>> disks;                // each disk and its first entry (from 0)
    std::string chunk;          // the values of the chunk's entries so far
    std::FILE* kept = nullptr;  // the values of every entry, chunk by chunk
    long chunkbytes = 0;        // of every i/f-N.js
};

}  // namespace

struct searchindex::state {
    std::string dir;
    sitewrite write;
    sitenote note;
    // Per first letter of the words: a file of their places, entry by entry
    // (entry after the last, count, then field, place in it and word for
    // each), what waits to go there, this entry's, and the last entry.
    std::array<std::FILE*, NFAMILIES> fam{};
    std::array<std::string, NFAMILIES> famout, famentry;
    std::array<std::uint32_t, NFAMILIES> famcount{}, famlast{};
    std::string chunk;                 // the entries of the chunk going on
    std::uint32_t count = 0;           // entries
    std::vector<std::int32_t> firsts;  // disk and file of each chunk's first entry
    wordlist words;
    std::vector<std::uint32_t> uses;  // of each word: its places in all entries
    std::array<std::string, NFIELDS> text;
    long bytes = 0;
    facetlists facets;  // the values of the facets, and their parts

    std::string fampath(std::size_t u) const { return dir + "/" + famname(u); }
    void put(const std::string& name, const std::string& data) {
        write(name, data);
        bytes += static_cast<long>(data.size());
    }
    // The entries of a range of a word's places (see placepieces).
    std::uint32_t range = PLACERANGE;
    // The part w-NAME.js of a word with parts of its own: its entries, and
    // the size of the ranges of its places.
    void ownwords(const std::string& name, std::string& post) {
        put("i/w-" + name + ".js",
            partfile("catadbPart(\"w-" + name + "\",{\"range\":" + std::to_string(range) + ",\"post\":\"", post,
                     "\"});\n"));
    }
    void flushfam(std::size_t u) {
        if (famout[u].empty()) return;
        if (fam[u] == nullptr && (fam[u] = std::fopen(fampath(u).c_str(), "w+b")) == nullptr) {
            throw siteerror{fampath(u) + ": " + std::strerror(errno)};
        }
        if (std::fwrite(famout[u].data(), 1, famout[u].size(), fam[u]) != famout[u].size()) {
            throw siteerror{fampath(u) + ": " + std::strerror(errno)};
        }
        famout[u].clear();
    }
    void flushchunk() {
        if (chunk.empty()) return;
        std::size_t k = (count - 1) / ENTRYCHUNK;
        put("i/e-" + std::to_string(k) + ".js", "catadbPart(\"e-" + std::to_string(k) + "\",[" + chunk + "]);\n");
        chunk.clear();
    }

    // The steps of finish, in siteindex.cc's order: a reading of a letter's
    // file, the parts of its words, the head.
    void readpass(std::size_t u, bool first, std::vector<wordslot>& slots, std::vector<std::int32_t>& slotof,
                  const std::vector<std::uint32_t>& levelmask, std::vector<fieldlist>& unions, spillfile& spill);
    void writeparts(wordkeys::const_iterator from, wordkeys::const_iterator to, std::vector<wordslot>& slots,
                    std::vector<std::int32_t>& slotof, spillfile& spill);
    void writehead(const wordkeys& keys, const std::string& families);
};

std::vector<std::string> indexscratch() {
    std::vector<std::string> names = {SPILLNAME, FACETSNAME};
    for (std::size_t u = 0; u < NFAMILIES; ++u) names.push_back(famname(u));
    return names;
}

std::uint32_t placerange() { return static_cast<std::uint32_t>(testsize("CATADB_TEST_PLACERANGE", PLACERANGE)); }

searchindex::searchindex(const std::string& dir, sitewrite write, sitenote note, std::uint32_t range)
    : s(std::make_unique<state>()) {
    s->dir = dir;
    s->range = range == 0 ? 1 : range;
    s->write = std::move(write);
    s->note = std::move(note);
    s->facets.keptpath = dir + "/" + FACETSNAME;
    s->facets.put = [st = s.get()](const std::string& name, const std::string& data) { st->put(name, data); };
    s->facets.open = [st = s.get()](const std::string& name, const std::string& head) {
        st->note(name);
        return std::make_unique<streampart>(st->dir + "/" + name, head);
    };
    s->facets.close = [st = s.get()](streampart& p, const char* tail) {
        long n = p.close(tail);
        st->bytes += n;
        return n;
    };
}

searchindex::~searchindex() {
    for (std::size_t u = 0; u < NFAMILIES; ++u) {
        if (s->fam[u] != nullptr) {
            std::fclose(s->fam[u]);
            ::unlink(s->fampath(u).c_str());
        }
    }
}

void searchindex::add(std::int16_t disk, std::int16_t file, const std::string& catno, long nth,
                      const std::string& title, const std::vector<std::int16_t>& codes,
                      const std::vector<std::string>& texts) {
    state& t = *s;
    if (t.count % ENTRYCHUNK == 0) {
        // The disk and file of the chunk's first entry, for the search by number.
        t.firsts.push_back(disk);
        t.firsts.push_back(file);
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
        std::size_t from = 0, place = 0;
        while (from < w.size()) {
            std::size_t to = w.find(' ', from);
            if (to == std::string::npos) to = w.size();
            std::string_view word = std::string_view(w).substr(from, to - from);
            int u = familyof(word[0]);
            if (u >= 0) {
                auto k = static_cast<std::size_t>(u);
                varint(t.famentry[k], f);
                varint(t.famentry[k], place);
                std::uint32_t id = t.words.id(word);
                if (id >= t.uses.size()) t.uses.push_back(0);
                ++t.uses[id];
                varint(t.famentry[k], id);
                ++t.famcount[k];
            }
            ++place;
            from = to + 1;
        }
    }
    for (std::size_t u = 0; u < NFAMILIES; ++u) {
        if (t.famcount[u] == 0) continue;
        varint(t.famout[u], t.count - t.famlast[u]);
        varint(t.famout[u], t.famcount[u]);
        t.famout[u] += t.famentry[u];
        t.famentry[u].clear();
        t.famcount[u] = 0;
        t.famlast[u] = t.count;
        if (t.famout[u].size() >= (1 << 16)) t.flushfam(u);
    }
    if (t.count % ENTRYCHUNK == 0) t.flushchunk();
    t.facets.add(disk, codes, texts);
}

// One reading of the letter u's file, for the words of slots: the places
// of each word by field into its slot (a large word's spilled in blocks),
// and on the first reading of the letter each entry into the union of the
// highest rank level whose fields hold a word of it.
void searchindex::state::readpass(std::size_t u, bool first, std::vector<wordslot>& slots,
                                  std::vector<std::int32_t>& slotof, const std::vector<std::uint32_t>& levelmask,
                                  std::vector<fieldlist>& unions, spillfile& spill) {
    state& t = *this;
    const std::size_t nlevels = levelmask.size();
    std::vector<std::int32_t> touched;
    std::rewind(t.fam[u]);
    tokreader r{t.fam[u]};
    std::uint32_t e = 0;
    for (int c = r.get(); c >= 0; c = r.get()) {
        r.i--;  // the first byte of the entry's number, read again
        e += r.next();
        std::uint32_t n = r.next(), mask = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            std::uint32_t f = r.next(), place = r.next(), id = r.next();
            mask |= 1u << f;
            std::int32_t sl = slotof[id];
            if (sl < 0) continue;
            wordslot& w = slots[static_cast<std::size_t>(sl)];
            if (w.occ.empty()) touched.push_back(sl);
            w.occ.push_back(f << 24 | place);
        }
        // The entry under its highest level alone: a search in every field
        // scores the rank of its best field, and needs no other.
        for (std::size_t f = 0; first && f < nlevels; ++f) {
            if ((mask & levelmask[f]) != 0) {
                unions[f].add(e);
                break;
            }
        }
        for (std::int32_t sl : touched) {
            wordslot& w = slots[static_cast<std::size_t>(sl)];
            for (std::size_t i = 0; i < w.occ.size();) {
                std::uint32_t f = w.occ[i] >> 24;
                std::size_t j = i;
                while (j < w.occ.size() && (w.occ[j] >> 24) == f) ++j;
                auto it =
                    std::find_if(w.fields.begin(), w.fields.end(), [&](const fieldlist& l) { return l.field == f; });
                if (it == w.fields.end()) {
                    w.fields.emplace_back();
                    it = w.fields.end() - 1;
                    it->field = f;
                }
                it->add(e);
                varint(it->pos, j - i);
                std::uint32_t at = 0;
                for (; i < j; ++i) {
                    std::uint32_t p = w.occ[i] & 0xFFFFFF;
                    varint(it->pos, p - at);
                    at = p;
                }
                if (w.large && it->pos.size() >= SPILLBYTES) {
                    it->spilled.emplace_back(spill.put(it->pos), it->pos.size());
                    it->pos.clear();
                }
            }
            w.occ.clear();
        }
        touched.clear();
    }
}

// The parts of the words of the keys from .. to read into slots: a key's
// own w- and x- parts, and those of each of its words of many entries.
void searchindex::state::writeparts(wordkeys::const_iterator from, wordkeys::const_iterator to,
                                    std::vector<wordslot>& slots, std::vector<std::int32_t>& slotof, spillfile& spill) {
    state& t = *this;
    for (auto k = from; k != to; ++k) {
        // A word of many entries has parts of its own, so that a word
        // of few entries beside it is read without it.
        std::string post, pos, names, postat, posat, own;
        std::size_t n = 0;
        for (std::uint32_t id : k->second) {
            wordslot& w = slots[static_cast<std::size_t>(slotof[id])];
            std::string wpost, wpos;
            names += std::string(names.empty() ? "" : ",") + "\"" + std::string(t.words.word(id)) + "\"";
            postat += std::string(postat.empty() ? "" : ",") + std::to_string(post.size());
            posat += std::string(posat.empty() ? "" : ",") + std::to_string(pos.size());
            if (w.large) {
                // Its places from the spill file and memory, field by
                // field in the order of the entries' lists.
                std::sort(w.fields.begin(), w.fields.end(),
                          [](const fieldlist& a, const fieldlist& b) { return a.field < b.field; });
                std::vector<fieldlist> spilt;
                for (fieldlist& f : w.fields) {
                    spilt.emplace_back();
                    spilt.back().pos.swap(f.pos);
                    spilt.back().spilled.swap(f.spilled);
                }
                fieldparts(w.fields, wpost, nullptr);
                std::string name = k->first + "." + std::to_string(n);
                own += std::string(own.empty() ? "" : ",") + std::to_string(n);
                t.ownwords(name, wpost);
                placepieces x(t.dir, t.note, t.bytes, name, t.range);
                for (fieldlist& f : spilt) {
                    for (const auto& [at, size] : f.spilled) spill.get(at, size, x);
                    x.put(f.pos.data(), f.pos.size());
                    std::string().swap(f.pos);
                }
                x.close();
                w = wordslot{};
                slotof[id] = -1;
                ++n;
                continue;
            }
            fieldparts(w.fields, wpost, &wpos);
            if (wpost.size() + wpos.size() > OWNBYTES) {
                std::string name = k->first + "." + std::to_string(n);
                own += std::string(own.empty() ? "" : ",") + std::to_string(n);
                t.ownwords(name, wpost);
                placepieces x(t.dir, t.note, t.bytes, name, t.range);
                x.put(wpos.data(), wpos.size());
                x.close();
            } else {
                post += wpost;
                pos += wpos;
            }
            w = wordslot{};
            slotof[id] = -1;
            ++n;
        }
        postat += "," + std::to_string(post.size());
        posat += "," + std::to_string(pos.size());
        t.put("i/w-" + k->first + ".js", partfile("catadbPart(\"w-" + k->first + "\",{\"words\":[" + names +
                                                      "],\"own\":[" + own + "],\"at\":[" + postat + "],\"post\":\"",
                                                  post, "\"});\n"));
        t.put("i/x-" + k->first + ".js",
              partfile("catadbPart(\"x-" + k->first + "\",{\"at\":[" + posat + "],\"pos\":\"", pos, "\"});\n"));
    }
}

// The head, search-index.js: what every search needs first.
void searchindex::state::writehead(const wordkeys& keys, const std::string& families) {
    state& t = *this;
    std::string h =
        "\"use strict\";\n// The search index of the catalog: see search.js. The parts of i/ are\n"
        "// loaded as scripts when a query needs them.\nwindow.catadbIndex = {\"fields\": [";
    for (std::size_t i = 0; i < searchfields.size(); ++i)
        h += std::string(i ? ", " : "") + "\"" + searchfields[i].name + "\"";
    h += "],\n\"ranks\": [";
    for (std::size_t i = 0; i < searchfields.size(); ++i)
        h += std::string(i ? ", " : "") + std::to_string(searchfields[i].rank);
    h += "],\n\"entries\": " + std::to_string(t.count) + ", \"chunk\": " + std::to_string(ENTRYCHUNK) +
         ",\n\"firsts\": [";
    for (std::size_t i = 0; i < t.firsts.size(); ++i)
        h += (i ? (i % 16 ? "," : ",\n") : "") + std::to_string(t.firsts[i]);
    h += "],\n\"keys\": [";
    std::size_t i = 0;
    for (const auto& [k, ids] : keys) h += (i++ ? (i % 32 ? ",\"" : ",\n\"") : "\"") + k + "\"";
    h += "],\n\"families\": \"" + families + "\"};\n";
    t.put("search-index.js", h);
    // How the letters beyond ASCII fold in a word, as catadb folds them: a
    // part of its own, which a query and titles of ASCII alone never load.
    t.put("i/fold.js", std::string("catadbPart(\"fold\",") + foldjson() + ");\n");
}

long searchindex::finish() {
    state& t = *s;
    t.flushchunk();
    // The facets first, their values let go before the words are gathered.
    t.facets.finish();
    // The parts: the words by their first two letters, in byte order.
    wordkeys keys;
    for (std::uint32_t id = 0; id < t.words.size(); ++id)
        keys[std::string(t.words.word(id).substr(0, 2))].push_back(id);
    for (auto& [k, ids] : keys) {
        std::sort(ids.begin(), ids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return t.words.word(a) < t.words.word(b); });
    }
    std::string families;
    std::vector<std::int32_t> slotof(t.words.size(), -1);
    // The rank levels of the fields, highest first, and the fields of each as bits.
    const std::vector<std::pair<int, std::vector<int>>> levels = ranklevels({});
    std::vector<std::uint32_t> levelmask;
    for (const auto& l : levels) {
        std::uint32_t m = 0;
        for (int f : l.second) m |= 1u << f;
        levelmask.push_back(m);
    }
    // The words of one first letter at a time, from its file.
    auto key = keys.begin();
    for (std::size_t u = 0; u < NFAMILIES; ++u) {
        auto end = key;
        while (end != keys.end() && familyof(end->first[0]) == static_cast<int>(u)) ++end;
        t.flushfam(u);
        if (t.fam[u] == nullptr) {
            key = end;
            continue;
        }
        if (std::fflush(t.fam[u]) != 0) throw siteerror{t.fampath(u) + ": " + std::strerror(errno)};
        // Every entry with a word of the letter, under the highest rank of
        // its fields: for a search in every field, which needs no more.
        std::vector<fieldlist> unions(levels.size());
        for (std::size_t l = 0; l < levels.size(); ++l)
            unions[l].field = static_cast<std::uint32_t>(levels[l].second[0]);
        // The letter's file is read once for every few of its parts, as
        // many as PASSUSES places fill (one part at least).
        for (bool first = true; key != end; first = false) {
            auto from = key;
            std::uint64_t places = 0;
            for (; key != end && (key == from || places < PASSUSES); ++key) {
                for (std::uint32_t id : key->second) places += t.uses[id];
            }
            std::vector<wordslot> slots;
            for (auto k = from; k != key; ++k) {
                for (std::uint32_t id : k->second) {
                    slotof[id] = static_cast<std::int32_t>(slots.size());
                    slots.emplace_back();
                    // A place takes a byte at least: such a word has parts of its own.
                    slots.back().large = t.uses[id] > OWNBYTES;
                }
            }
            // The places of the large words of this reading, in blocks, so
            // that memory does not hold them: a file without a name.
            spillfile spill(t.dir + "/" + SPILLNAME);
            t.readpass(u, first, slots, slotof, levelmask, unions, spill);
            t.writeparts(from, key, slots, slotof, spill);
        }
        std::fclose(t.fam[u]);
        t.fam[u] = nullptr;
        ::unlink(t.fampath(u).c_str());
        families += FAMILIES[u];
        unions.erase(std::remove_if(unions.begin(), unions.end(), [](const fieldlist& l) { return l.count == 0; }),
                     unions.end());
        nestunions(unions, t.count);
        std::string upost;
        fieldparts(unions, upost, nullptr);
        t.put(std::string("i/p-") + FAMILIES[u] + ".js",
              partfile(std::string("catadbPart(\"p-") + FAMILIES[u] + "\",{\"post\":\"", upost, "\"});\n"));
    }

    t.writehead(keys, families);
    return t.bytes;
}

}  // namespace catadb
