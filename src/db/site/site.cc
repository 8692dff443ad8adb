// The site writer: a few streamed queries (the numbers and disks, the
// keywords, the authors, then every record in catalog order), each page
// written as soon as its rows have passed, so that memory holds only what
// links need (which numbers exist, the pages of keywords and authors) and
// the list of words of the search index (siteindex.cc). File names come
// from numbers only. The folder's whole life (where the site goes, the
// working mark, leftovers, the working folder and its lock, the exchange
// and retiring an old site) is in sitedir.cc: writesite reads begin, pages,
// index, commit.
#include "db/site/site.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/ahead.h"
#include "db/out/output.h"
#include "db/site/siteassets.h"
#include "db/site/siteindex.h"
#include "db/store/progress.h"
#include "lex/tokens.h"
#include "list/format.h"

namespace catadb {

using namespace catalist;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CUTLINE = LINEREADS;  // a line this long was cut, not ended

std::string errtext(int e) { return std::strerror(e); }

// A control character but tab and line feed as its visible picture (U+2400
// and on, U+2421 for DEL), appended to o; false for any other byte.
bool picture(unsigned char b, std::string& o) {
    if (!((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F)) return false;
    unsigned cp = b == 0x7F ? 0x2421 : 0x2400 + b;
    o += static_cast<char>(0xE0 | (cp >> 12));
    o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (cp & 0x3F));
    return true;
}

// The line and paragraph separators (U+2028, U+2029), which break a line
// unseen, as pictures too (U+2424, U+00B6): of u at i, appended to o, with
// i moved past the separator; false when there is none at i.
bool separator(const std::string& u, std::size_t& i, std::string& o) {
    if (i + 2 >= u.size() || u[i] != '\xE2' || u[i + 1] != '\x80' || (u[i + 2] != '\xA8' && u[i + 2] != '\xA9'))
        return false;
    o += u[i + 2] == '\xA8' ? "\xE2\x90\xA4" : "\xC2\xB6";
    i += 2;
    return true;
}

}  // namespace

std::string htmltext(const std::string& s) {
    std::string u = toutf8(s);
    std::string o;
    o.reserve(u.size() + u.size() / 8);
    for (std::size_t i = 0; i < u.size(); ++i) {
        char c = u[i];
        unsigned char b = static_cast<unsigned char>(c);
        if (separator(u, i, o)) continue;
        switch (c) {
        case '&':
            o += "&amp;";
            break;
        case '<':
            o += "&lt;";
            break;
        case '>':
            o += "&gt;";
            break;
        case '"':
            o += "&quot;";
            break;
        case '\'':
            o += "&#39;";
            break;
        default:
            if (!picture(b, o)) o += c;
        }
    }
    return o;
}

std::string shownutf8(const std::string& u) {
    std::string o;
    o.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (!separator(u, i, o) && !picture(static_cast<unsigned char>(u[i]), o)) o += u[i];
    }
    return o;
}

std::vector<catnoref> catnorefs(const std::string& text) {
    std::vector<catnoref> out;
    auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    auto digits = [&](std::size_t& i, long& v) {
        std::size_t start = i;
        v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (v < 100000) v = v * 10 + (text[i] - '0');
            ++i;
        }
        return i > start;
    };
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if ((text[i] | 0x20) != 'z' || (text[i + 1] | 0x20) != 'e' || (text[i + 2] | 0x20) != 'b') continue;
        if (i > 0 && alnum(text[i - 1])) continue;
        std::size_t j = i + 3;
        bool neg = j < text.size() && text[j] == '-';
        if (neg) ++j;
        long disk = 0, file = 0;
        if (!digits(j, disk) || j >= text.size() || text[j] != '.') continue;
        ++j;
        if (!digits(j, file) || (j < text.size() && alnum(text[j]))) continue;
        if (neg) disk = -disk;
        if (disk < -32768 || disk > 32767 || file > 32767) continue;
        out.push_back({i, j, static_cast<std::int16_t>(disk), static_cast<std::int16_t>(file)});
        i = j - 1;
    }
    return out;
}

namespace {

// ---- small helpers ------------------------------------------------------------

std::string catnoof(std::int16_t disk, std::int16_t file) { return catnotext(disk, file).data(); }

std::uint32_t numkey(std::int16_t disk, std::int16_t file) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(disk)) << 16) | static_cast<std::uint16_t>(file);
}

// The page of a catalog number and of a disk, from the site's top.
std::string diskpage(long disk) { return "d/" + std::to_string(disk) + ".html"; }
// The place of a catalog number: its section of its disk's page.
std::string numberplace(std::int16_t disk, std::int16_t file) { return diskpage(disk) + "#" + catnoof(disk, file); }

constexpr std::size_t NAMEPART = 1000;  // entries on one page of a keyword or author

std::string num(long v) { return thousands(v); }  // a count: text.h's, as catadb prints every count

// The head of a page: root is the way to the site's top ("" or "../").
std::string pagehead(const std::string& title, const std::string& root, bool front) {
    std::string o =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'self';"
        " script-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'self'\">\n"
        "<meta name=\"generator\" content=\"catadb site\">\n<title>" +
        title + "</title>\n<link rel=\"stylesheet\" href=\"" + root + "style.css\">\n</head>\n<body>\n";
    o += "<a class=\"skip\" href=\"#main\">Skip to the content</a>\n<header class=\"top\">\n"
         "<nav aria-label=\"Site\"><a href=\"" +
         root + "index.html\">Catalog</a> <a href=\"" + root + "disks.html\">Disks</a> <a href=\"" + root +
         "keywords.html\">Keywords</a> <a href=\"" + root + "authors.html\">Authors</a></nav>\n";
    if (!front) {
        o += "<form class=\"go\" role=\"search\" action=\"" + root +
             "index.html\" method=\"get\"><label for=\"q\">Search the catalog</label> "
             "<input id=\"q\" name=\"q\" type=\"search\" autocomplete=\"off\"> <button>Search</button></form>\n";
    }
    o += "</header>\n<main id=\"main\">\n";
    return o;
}

// The pager of part (from 0) of parts, named label: Previous and Next, the
// first and the last part, and the two on either side of this one, the rest
// left out as "..."; partname(j) is the page of part j.
template <class F>
std::string partsnav(std::size_t part, std::size_t parts, const F& partname, const char* label) {
    std::string nav = std::string("<nav class=\"parts\" aria-label=\"") + label + "\">Parts:";
    if (part > 0) nav += " <a rel=\"prev\" href=\"" + partname(part - 1) + "\">Previous</a>";
    bool gap = false;
    for (std::size_t j = 0; j < parts; ++j) {
        if (j != 0 && j + 1 != parts && (j + 2 < part || j > part + 2)) {
            gap = true;
            continue;
        }
        if (gap) nav += " <span class=\"gap\">&hellip;</span>";
        gap = false;
        nav += j == part ? " <a aria-current=\"page\" href=\"" + partname(j) + "\">" + std::to_string(j + 1) + "</a>"
                         : " <a href=\"" + partname(j) + "\">" + std::to_string(j + 1) + "</a>";
    }
    if (part + 1 < parts) nav += " <a rel=\"next\" href=\"" + partname(part + 1) + "\">Next</a>";
    return nav + "</nav>\n";
}

// The foot of a page: with the search and its index, or with the search's
// script alone for its keys (a list page), or with no script (a disk page).
std::string pagefoot(const std::string& root, bool search, bool keys = false) {
    std::string o = "</main>\n<footer><p>Written by catadb site from the catalog database.</p></footer>\n";
    if (search) {
        o += "<script src=\"" + root + "search-index.js\" defer></script>\n<script src=\"" + root +
             "search.js\" defer></script>\n";
    } else if (keys) {
        o += "<script src=\"" + root + "search.js\" defer></script>\n";
    }
    return o + "</body>\n</html>\n";
}

// The files of the site in its working folder. Each name goes into the
// working mark before the file or folder is made, so that the mark lists
// everything a killed run leaves; the site's own mark replaces it at the end.
class sitefiles {
public:
    explicit sitefiles(std::string where) : top(std::move(where)) {}
    ~sitefiles() {
        if (journal >= 0) ::close(journal);
    }
    sitefiles(const sitefiles&) = delete;
    sitefiles& operator=(const sitefiles&) = delete;
    std::atomic<long> pages{0};

    // The working mark, before anything else: the run, this folder (by its
    // inode), and the names that may be made there without a note.
    void begin(const std::string& run, unsigned long long inode, const std::vector<std::string>& scratch) {
        std::string path = top + "/" + SITEMARK;
        journal = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (journal < 0) throw siteerror{path + ": " + errtext(errno)};
        append(siteworkmark(run, fs::path(top).filename().string(), inode, scratch));
    }
    void write(const std::string& name, const std::string& data) {
        note(name);
        std::string path = top + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) throw siteerror{path + ": " + errtext(errno)};
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int e = errno;
                ::close(fd);
                throw siteerror{path + ": " + errtext(e)};
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) throw siteerror{path + ": " + errtext(errno)};
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) ++pages;
#ifdef CATADB_TESTHOOKS
        // The end-to-end test ends the run here, after the number of files it names.
        if (const char* v = std::getenv("CATADB_TEST_SITEKILL"); v != nullptr && ++written == std::atol(v)) {
            ::raise(SIGKILL);
        }
#endif
    }
    void mkdir(const std::string& name) {
        note(name + "/");
        std::string path = top + "/" + name;
        if (::mkdir(path.c_str(), 0777) != 0) throw siteerror{path + ": " + errtext(errno)};
    }
    // A name about to be made, for both marks.
    void note(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu);
        append(name + "\n");
        names.push_back(name);
    }
    // The mark, last: the site's list of what it wrote, in place of the
    // working mark by one rename.
    void mark() {
        if (::close(journal) != 0) {
            journal = -1;
            throw siteerror{top + "/" + SITEMARK + ": " + errtext(errno)};
        }
        journal = -1;
        std::string path = top + "/" + SITEMARK, next = path + ".new";
        std::string text = sitemark(names);
        std::FILE* f = std::fopen(next.c_str(), "wbx");
        if (f == nullptr) throw siteerror{next + ": " + errtext(errno)};
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) != 0 || !ok) throw siteerror{next + ": " + errtext(errno)};
        if (::rename(next.c_str(), path.c_str()) != 0) throw siteerror{path + ": " + errtext(errno)};
    }
    const std::string& dir() const { return top; }

private:
    void append(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::write(journal, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw siteerror{top + "/" + SITEMARK + ": " + errtext(errno)};
            done += static_cast<std::size_t>(n);
        }
    }

    std::string top;
    int journal = -1;  // the working mark, open to append
    std::mutex mu;
    std::vector<std::string> names;  // every file and folder written, folders with '/'
#ifdef CATADB_TESTHOOKS
    std::atomic<long> written{0};
#endif
};

// A file written in pieces: the search index.
class streamfile {
public:
    streamfile(const std::string& name, const char* mode) : path(name), f(std::fopen(name.c_str(), mode)) {
        if (f == nullptr) throw siteerror{name + ": " + errtext(errno)};
    }
    ~streamfile() {
        if (f != nullptr) std::fclose(f);
    }
    streamfile(const streamfile&) = delete;
    streamfile& operator=(const streamfile&) = delete;
    void put(const std::string& s) { put(s.data(), s.size()); }
    void put(const char* p, std::size_t n) {
        if (n > 0 && std::fwrite(p, 1, n, f) != n) throw siteerror{path + ": " + errtext(errno)};
    }
    long close() {
        long size = std::ftell(f);
        bool bad = std::ferror(f) != 0;
        int rc = std::fclose(f);
        f = nullptr;
        if (bad || rc != 0) throw siteerror{path + ": " + errtext(errno)};
        return size;
    }
    std::FILE* stream() { return f; }

private:
    std::string path;
    std::FILE* f;
};

// ---- the numbers, disks, keywords and authors ------------------------------

struct numinfo {
    std::uint16_t headers = 0;
};

struct catalogfacts {
    // Every catalog number (numkey) and its headers, by number: a sorted
    // vector holds a million of them in a few megabytes.
    std::vector<std::pair<std::uint32_t, numinfo>> nums;
    std::map<long, long> disks;  // disk: files (numbers)
    long entries = 0, shared = 0;
    std::unordered_map<std::string, long> keywords, authors;  // name: page number
    std::map<long, long> years;                               // year of DATE: headers
    long undated = 0;
    // The entries of the numbers that more than one entry has: id and header
    // number (from 1, in order of id), by id. Every other entry is header 1.
    std::vector<std::pair<long, std::uint16_t>> sharedids;

    const numinfo* number(std::uint32_t key) const {
        auto it =
            std::lower_bound(nums.begin(), nums.end(), key, [](const auto& n, std::uint32_t k) { return n.first < k; });
        return it != nums.end() && it->first == key ? &it->second : nullptr;
    }
    long nthof(long id) const {
        auto it = std::lower_bound(sharedids.begin(), sharedids.end(), std::make_pair(id, std::uint16_t{0}));
        return it != sharedids.end() && it->first == id ? it->second : 1;
    }
};

void readnumbers(backend& db, catalogfacts& facts) {
    db.query("SELECT disk, file, count(*) FROM entries GROUP BY disk, file ORDER BY disk, file", {},
             [&](const dbrow& r) {
                 long disk = std::atol(r[0].c_str()), file = std::atol(r[1].c_str()), n = std::atol(r[2].c_str());
                 facts.nums.push_back({numkey(static_cast<std::int16_t>(disk), static_cast<std::int16_t>(file)),
                                       numinfo{static_cast<std::uint16_t>(std::min(n, 65535L))}});
                 ++facts.disks[disk];
                 facts.entries += n;
                 if (n > 1) ++facts.shared;
             });
    // Header numbers once here, not by a count for every row of the names.
    std::string last;
    long nth = 0;
    db.query(
        "SELECT e.catno, e.id FROM entries e JOIN (SELECT catno FROM entries GROUP BY catno"
        " HAVING count(*) > 1) s ON s.catno = e.catno ORDER BY e.catno, e.id",
        {}, [&](const dbrow& r) {
            nth = r[0] == last ? nth + 1 : 1;
            last = r[0];
            facts.sharedids.emplace_back(std::atol(r[1].c_str()), static_cast<std::uint16_t>(std::min(nth, 65535L)));
        });
    std::sort(facts.sharedids.begin(), facts.sharedids.end());
    // Negative disks come after the others in numkey's order.
    std::sort(facts.nums.begin(), facts.nums.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The link to the header number nth of a catalog number.
std::string entrylink(const catalogfacts& facts, std::int16_t disk, std::int16_t file, long nth,
                      const std::string& root) {
    std::string l = root + numberplace(disk, file);
    const numinfo* n = facts.number(numkey(disk, file));
    if (n != nullptr && n->headers > 1) l += "-" + std::to_string(nth);
    return l;
}

// The first title of an entry and its id, in SQL shared by both back ends.
constexpr const char* entrycols =
    "e.catno, e.disk, e.file, e.id,"
    " coalesce((SELECT t.text FROM records t WHERE t.entry = e.id AND t.code = 5 ORDER BY t.seq LIMIT 1), '')";

// The pages of the keywords (code 9) or authors (code 15): one per name, in
// byte order of the names, and the index page of them all.
void writenames(backend& db, sitefiles& out, catalogfacts& facts, std::int16_t code) {
    bool kw = code == T_KEYWORDS;
    const std::string dir = kw ? "k" : "a";
    const std::string what = kw ? "Keyword" : "Author";
    std::unordered_map<std::string, long>& pages = kw ? facts.keywords : facts.authors;
    std::string hex = db.hexof("r.raw");
    std::string order = db.bytewise("r.text");
    std::string sql = "SELECT r.text, " + hex + ", " + entrycols +
                      " FROM records r JOIN entries e ON e.id = r.entry WHERE r.code = $1"
                      " ORDER BY " +
                      order + ", e.disk, e.file, e.id";
    std::string index = pagehead(std::string(kw ? "Keywords" : "Authors") + " of the catalog", "", false);
    index += std::string("<h1>") + (kw ? "Keywords" : "Authors") + "</h1>\n";
    // How many entries name each name, so that a name of many entries has
    // its pages in parts, NAMEPART entries to a part, each written as soon
    // as it is full.
    std::unordered_map<std::string, long> totals;
    db.query("SELECT r.text, count(DISTINCT r.entry) FROM records r WHERE r.code = $1 GROUP BY r.text",
             {std::to_string(code)}, [&](const dbrow& r) { totals[r[0]] = std::atol(r[1].c_str()); });
    std::string letters, list;
    std::string name, shownname, lastentry, lastletter;
    std::vector<std::string> items;  // the entries of the part going on, one list item each
    long count = 0, n = 0;
    std::size_t parts = 1, part = 0;
    auto partname = [&](std::size_t k) {
        return std::to_string(n) + (k == 0 ? "" : "-" + std::to_string(k + 1)) + ".html";
    };
    // The pager of a part: Previous and Next, the first and the last part,
    // and the two on either side of this one, the rest left out as "...".
    auto pager = [&](const char* label) { return partsnav(part, parts, partname, label); };
    auto writepart = [&]() {
        std::string which, nav, endnav;
        if (parts > 1) {
            which = " (part " + std::to_string(part + 1) + " of " + std::to_string(parts) + ")";
            nav = pager("Parts");
            endnav = pager("Parts, after the list");
        }
        long total = std::max(count, totals[name]);
        std::string p = pagehead(what + ": " + shownname + which, "../", false);
        p += "<h1>" + what + ": " + shownname + (parts > 1 ? "<span class=\"nth\">" + which + "</span>" : "") +
             "</h1>\n<p>" + counted(total, "entry", "entries");
        if (parts > 1) {
            long from = static_cast<long>(part * NAMEPART);
            p += "; part " + std::to_string(part + 1) + " of " + std::to_string(parts) + " lists " + num(from + 1) +
                 " to " + num(from + static_cast<long>(items.size()));
        }
        p += std::string(". <a href=\"../") + (kw ? "keywords" : "authors") + ".html\">Every " +
             (kw ? "keyword" : "author") + "</a>.</p>\n" + nav + "<ul class=\"entries\">\n";
        for (const std::string& i : items) p += i;
        p += "</ul>\n" + endnav + pagefoot("../", false, true);
        out.write(dir + "/" + partname(part), p);
        items.clear();
        ++part;
    };
    auto flush = [&]() {
        if (count == 0) return;
        if (!items.empty() || part == 0) writepart();
        std::string letter = htmltext(name.substr(0, std::max<std::size_t>(1, utf8len(name, 0))));
        if (letter != lastletter) {
            std::string id = "l" + std::to_string(n);
            letters += "<a href=\"#" + id + "\">" + letter + "</a> ";
            list += std::string(list.empty() ? "" : "</ul>\n") + "<h2 id=\"" + id + "\">" + letter +
                    "</h2>\n<ul class=\"names\">\n";
            lastletter = letter;
        }
        list += "<li><a href=\"" + dir + "/" + std::to_string(n) + ".html\">" + shownname + "</a> <span class=\"n\">" +
                num(count) + "</span></li>\n";
        lastentry.clear();
        count = 0;
    };
    db.query(sql, {std::to_string(code)}, [&](const dbrow& r) {
        // r: text, raw hex, catno, disk, file, id, title
        std::string text = toutf8(listedbytes(r[0], r[1]));
        if (text != name) {
            flush();
            name = text;
            shownname = htmltext(name);
            n = static_cast<long>(pages.size()) + 1;
            pages.emplace(name, n);
            parts = std::max<std::size_t>(1, (static_cast<std::size_t>(totals[name]) + NAMEPART - 1) / NAMEPART);
            part = 0;
        }
        if (r[5] == lastentry) return;  // a name twice in one header
        lastentry = r[5];
        auto disk = static_cast<std::int16_t>(std::atoi(r[3].c_str()));
        auto file = static_cast<std::int16_t>(std::atoi(r[4].c_str()));
        if (items.size() == NAMEPART) writepart();
        // A shared number says which of its headers this is.
        long nth = facts.nthof(std::atol(r[5].c_str()));
        const numinfo* shared = facts.number(numkey(disk, file));
        std::string of =
            shared != nullptr && shared->headers > 1
                ? " <span class=\"nth\">(" + std::to_string(nth) + " of " + std::to_string(shared->headers) + ")</span>"
                : std::string();
        items.push_back("<li><a href=\"" + entrylink(facts, disk, file, nth, "../") + "\">" + htmltext(r[2]) + of +
                        "</a> " + htmltext(r[6]) + "</li>\n");
        ++count;
    });
    flush();
    if (pages.empty()) {
        index += std::string("<p>No ") + (kw ? "keywords" : "authors") + " in the catalog.</p>\n";
    } else {
        index += "<p>" +
                 counted(static_cast<long>(pages.size()), kw ? "keyword" : "author", kw ? "keywords" : "authors") +
                 ", each with the entries that name it.</p>\n<nav aria-label=\"Initials\" class=\"letters\">" +
                 letters + "</nav>\n" + list + "</ul>\n";
    }
    index += pagefoot("", false, true);
    out.write(std::string(kw ? "keywords" : "authors") + ".html", index);
}

// ---- the entry and disk pages ----------------------------------------------------

// Text with its catalog numbers as links to their pages, or marked when the
// catalog has no such number.
std::string withcatnos(const std::string& text, const catalogfacts& facts) {
    std::string o;
    std::size_t at = 0;
    for (const catnoref& c : catnorefs(text)) {
        o += htmltext(text.substr(at, c.from - at));
        std::string shown = htmltext(text.substr(c.from, c.to - c.from));
        if (facts.number(numkey(c.disk, c.file)) != nullptr) {
            o += "<a href=\"../" + numberplace(c.disk, c.file) + "\">" + shown + "</a>";
        } else {
            o += "<span class=\"missing\" title=\"not in the catalog\">" + shown +
                 " <small>(not in the catalog)</small></span>";
        }
        at = c.to;
    }
    return o + htmltext(text.substr(at));
}

// Lines of a quoted string as paragraphs: an empty line ends one; a cut
// line goes on in the next without a break.
std::string paragraphs(const std::vector<const std::string*>& lines, const catalogfacts* facts) {
    std::string o, para;
    auto end = [&]() {
        if (!para.empty()) o += "<p>" + para + "</p>\n";
        para.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = *lines[i];
        std::size_t b = l.find_first_not_of(' ');
        if (b == std::string::npos) {
            end();
            continue;
        }
        std::string t = facts != nullptr ? withcatnos(l, *facts) : htmltext(l);
        if (!para.empty()) para += i > 0 && lines[i - 1]->size() >= CUTLINE ? "" : "<br>\n";
        para += t;
    }
    end();
    return o;
}

// An entry as its pages need it: the record codes read once, as numbers.
struct pageentry {
    std::string catno;
    std::int16_t disk = 0, file = 0;
    std::vector<std::int16_t> codes;  // of each record
    std::vector<std::string> texts;   // of each record, the bytes as listed
};

std::string namelinks(const std::vector<const std::string*>& items, const std::unordered_map<std::string, long>& pages,
                      const char* dir) {
    std::string o;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) o += ", ";
        auto it = pages.find(toutf8(*items[i]));
        if (it == pages.end()) {
            o += htmltext(*items[i]);
        } else {
            o += std::string("<a href=\"../") + dir + "/" + std::to_string(it->second) + ".html\">" +
                 htmltext(*items[i]) + "</a>";
        }
    }
    return o;
}

std::string plainlist(const std::vector<const std::string*>& items, const catalogfacts* facts) {
    std::string o;
    for (std::size_t i = 0; i < items.size(); ++i) {
        o += (i > 0 ? ", " : "") + (facts != nullptr ? withcatnos(*items[i], *facts) : htmltext(*items[i]));
    }
    return o;
}

// The values of code in e, in order.
std::vector<const std::string*> valuesof(const pageentry& e, int code) {
    std::vector<const std::string*> v;
    for (std::size_t i = 0; i < e.codes.size(); ++i) {
        if (e.codes[i] == code) v.push_back(&e.texts[i]);
    }
    return v;
}

// The records of e as the commands hold them: code, text.
std::vector<dbrow> asrows(const pageentry& e) {
    std::vector<dbrow> rows;
    rows.reserve(e.codes.size());
    for (std::size_t i = 0; i < e.codes.size(); ++i) rows.push_back({std::to_string(e.codes[i]), e.texts[i]});
    return rows;
}

std::string joined(const std::vector<const std::string*>& v, const char* sep) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i > 0 ? sep : "") + *v[i];
    return s;
}

// One entry as an article of its number's section: header nth of of.
std::string article(const pageentry& e, long nth, long of, const catalogfacts& facts) {
    const pageentry& recs = e;
    std::string title = joined(valuesof(recs, T_TITLE), " ");
    std::string id = htmltext(e.catno) + "-" + std::to_string(nth);
    std::string o = "<article" + (of > 1 ? " id=\"" + id + "\"" : std::string()) + " aria-labelledby=\"" + id +
                    "t\">\n<h3 id=\"" + id + "t\">";
    if (of > 1) o += "<span class=\"nth\">Header " + std::to_string(nth) + " of " + std::to_string(of) + ":</span> ";
    o += title.empty() ? std::string("<span class=\"untitled\">(no title)</span>") : htmltext(title);
    o += "</h3>\n<dl class=\"fields\">\n";
    auto row = [&](const char* label, const std::string& html) {
        if (!html.empty()) o += std::string("<dt>") + label + "</dt><dd>" + html + "</dd>\n";
    };
    row("Version", plainlist(valuesof(recs, T_VERSION), nullptr));
    row("Date", plainlist(valuesof(recs, T_DATE), nullptr));
    row("File name", plainlist(valuesof(recs, T_FILENAME), nullptr));
    row("System", plainlist(valuesof(recs, T_SYSTEM), nullptr));
    row("Compilers", plainlist(valuesof(recs, T_COMPILERS), nullptr));
    row("Keywords", namelinks(valuesof(recs, T_KEYWORDS), facts.keywords, "k"));
    row("Authors", namelinks(valuesof(recs, T_AUTHORS), facts.authors, "a"));
    row("CRC", plainlist(valuesof(recs, T_CRC), nullptr));
    row("See also", plainlist(valuesof(recs, T_SEEALSO), &facts));
    o += "</dl>\n";
    std::string d = paragraphs(valuesof(recs, T_DESCRIPTION), &facts);
    if (!d.empty()) o += "<section class=\"description\"><h4>Description</h4>\n" + d + "</section>\n";
    std::string w = paragraphs(valuesof(recs, T_WARNINGS), &facts);
    if (!w.empty()) o += "<section class=\"warnings\"><h4>Warnings</h4>\n" + w + "</section>\n";
    // References: a run of authors, then its title lines, then its citation lines.
    std::string refs;
    const std::size_t nrecs = e.codes.size();
    for (std::size_t i = 0; i < nrecs;) {
        if (e.codes[i] != T_REFAUTHORS) {
            ++i;
            continue;
        }
        std::vector<const std::string*> parts[3];
        const int codes[3] = {T_REFAUTHORS, T_REFTITLE, T_CITETEXT};
        for (int k = 0; k < 3; ++k) {
            while (i < nrecs && e.codes[i] == codes[k]) parts[k].push_back(&e.texts[i++]);
        }
        refs += "<li><span class=\"refauthors\">" + plainlist(parts[0], nullptr) + "</span>";
        if (!parts[1].empty()) refs += ": <cite>" + withcatnos(joined(parts[1], " "), facts) + "</cite>";
        if (!parts[2].empty())
            refs += ". <span class=\"citation\">" + withcatnos(joined(parts[2], " "), facts) + "</span>";
        refs += "</li>\n";
    }
    if (!refs.empty()) o += "<section class=\"references\"><h4>References</h4>\n<ol>\n" + refs + "</ol>\n</section>\n";
    o += "<details class=\"header\"><summary>The header as catalist reads it</summary>\n<pre>" +
         htmltext(showheader(e.catno, asrows(e))) + "</pre>\n</details>\n</article>\n";
    return o;
}

// The section of a catalog number on its disk's page: every header of it.
std::string numbersection(const std::vector<pageentry>& group, const catalogfacts& facts) {
    const pageentry& first = group.front();
    std::string catno = htmltext(first.catno);
    std::string o = "<section class=\"number\" id=\"" + catno + "\" aria-labelledby=\"" + catno + "-h\">\n<h2 id=\"" +
                    catno + "-h\">" + catno + " <span class=\"nth\">file " + std::to_string(first.file) +
                    "</span></h2>\n";
    if (group.size() > 1) {
        o += "<p class=\"note\" role=\"note\">This catalog number is used by " + std::to_string(group.size()) +
             " headers. They are different entries and are shown apart below.</p>\n";
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        o += article(group[i], static_cast<long>(i + 1), static_cast<long>(group.size()), facts);
    }
    return o + "</section>\n";
}

// ---- the front page and the disk list --------------------------------------------

// A bar chart as inline SVG: labels and values, a title and a text summary.
std::string barchart(const std::string& id, const std::string& title, const std::string& summary,
                     const std::vector<std::pair<std::string, long>>& bars, const std::string& xlabel) {
    constexpr int W = 640, H = 220, L = 44, B = 36, T = 12;
    long top = 1;
    for (const auto& b : bars) top = std::max(top, b.second);
    std::string o = "<figure class=\"chart\">\n<svg id=\"" + id + "\" viewBox=\"0 0 " + std::to_string(W) + " " +
                    std::to_string(H) + "\" role=\"img\" aria-labelledby=\"" + id + "-t " + id +
                    "-d\" xmlns=\"http://www.w3.org/2000/svg\">\n<title id=\"" + id + "-t\">" + title +
                    "</title>\n<desc id=\"" + id + "-d\">" + summary + "</desc>\n";
    double plotw = W - L - 8, ploth = H - B - T;
    o += "<line class=\"axis\" x1=\"" + std::to_string(L) + "\" y1=\"" + std::to_string(H - B) + "\" x2=\"" +
         std::to_string(W - 8) + "\" y2=\"" + std::to_string(H - B) + "\"/>\n";
    o += "<text class=\"tick\" x=\"" + std::to_string(L - 6) + "\" y=\"" + std::to_string(T + 10) +
         "\" text-anchor=\"end\">" + num(top) + "</text>\n<text class=\"tick\" x=\"" + std::to_string(L - 6) +
         "\" y=\"" + std::to_string(H - B) + "\" text-anchor=\"end\">0</text>\n";
    std::size_t n = bars.size();
    double step = n > 0 ? plotw / static_cast<double>(n) : plotw;
    std::size_t every = std::max<std::size_t>(1, (n + 9) / 10);  // at most about ten labels
    char buf[256];
    for (std::size_t i = 0; i < n; ++i) {
        double h = ploth * static_cast<double>(bars[i].second) / static_cast<double>(top);
        double x = L + step * static_cast<double>(i);
        std::snprintf(buf, sizeof buf, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\">", x + step * 0.1,
                      H - B - h, std::max(step * 0.8, 0.5), h);
        o += buf;
        o += "<title>" + bars[i].first + ": " + num(bars[i].second) + "</title></rect>\n";
        if (i % every == 0) {
            std::snprintf(buf, sizeof buf, "<text class=\"tick\" x=\"%.2f\" y=\"%d\" text-anchor=\"middle\">",
                          x + step / 2, H - B + 16);
            o += buf + bars[i].first + "</text>\n";
        }
    }
    o += "<text class=\"label\" x=\"" + std::to_string(L + static_cast<int>(plotw / 2)) + "\" y=\"" +
         std::to_string(H - 4) + "\" text-anchor=\"middle\">" + xlabel + "</text>\n";
    return o + "</svg>\n<figcaption>" + title + ". " + summary + "</figcaption>\n</figure>\n";
}

std::string frontpage(const catalogfacts& facts) {
    std::string o = pagehead("The catalog of the disk library", "", true);
    long files = static_cast<long>(facts.nums.size());
    o += "<h1>The catalog of the disk library</h1>\n";
    const std::size_t glance = o.size();  // the search goes here, above the counts: first on a phone's screen
    o += "<ul class=\"counts\" aria-label=\"The library at a glance\">\n";
    auto count = [&](const char* id, long v, const char* one, const char* many, const std::string& link) {
        std::string t =
            "<span class=\"v\" id=\"count-" + std::string(id) + "\">" + num(v) + "</span> " + (v == 1 ? one : many);
        o += "<li>" + (link.empty() ? t : "<a href=\"" + link + "\">" + t + "</a>") + "</li>\n";
    };
    count("disks", static_cast<long>(facts.disks.size()), "disk", "disks", "disks.html");
    count("files", files, "file", "files", "");
    count("headers", facts.entries, "header", "headers", "");
    count("authors", static_cast<long>(facts.authors.size()), "author", "authors", "authors.html");
    count("keywords", static_cast<long>(facts.keywords.size()), "keyword", "keywords", "keywords.html");
    o += "</ul>\n";
    if (facts.shared > 0) {
        o += "<p class=\"note\">" + num(facts.shared) +
             (facts.shared == 1 ? " catalog number is" : " catalog numbers are") +
             " used by more than one header; such headers are shown apart.</p>\n";
    }
    std::string search =
        "<section class=\"search\" aria-labelledby=\"search-h\">\n<h2 id=\"search-h\">Search</h2>\n"
        "<form id=\"find\" role=\"search\" action=\"index.html\" method=\"get\">\n"
        "<label for=\"q\">Words to find</label>\n"
        "<input id=\"q\" name=\"q\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
        "aria-describedby=\"q-help\" aria-controls=\"results\">\n"
        "<label for=\"field\">in</label>\n<select id=\"field\" name=\"field\">\n<option value=\"\">every "
        "field</option>\n";
    for (const searchfield& f : searchfields) search += std::string("<option>") + f.name + "</option>\n";
    search +=
        "</select>\n<button>Search</button>\n</form>\n"
        "<p id=\"q-help\" class=\"help\">Every word must occur. <kbd>a OR b</kbd> needs one of them, "
        "<kbd>-word</kbd> leaves out, <kbd>\"two words\"</kbd> is a phrase, <kbd>pre*</kbd> a prefix. "
        "Case and accents do not matter.</p>\n"
        "<noscript><p class=\"note\" id=\"noscript\">The search needs JavaScript, which this browser does not run"
        " here. Every entry can be found through the <a href=\"disks.html\">disks</a>, the <a href=\"keywords.html\">"
        "keywords</a> and the <a href=\"authors.html\">authors</a>.</p></noscript>\n"
        "<p id=\"status\"></p>\n<p id=\"said\" class=\"unseen\" role=\"status\" aria-live=\"polite\"></p>\n"
        // The counts of the results by disk, year, system and keyword: beside
        // them, on a phone closed below the status.
        "<section id=\"facets\" class=\"facets\" aria-labelledby=\"facets-h\" hidden>\n"
        "<ul id=\"narrowed\" class=\"narrowed\" aria-label=\"Narrowed to\" hidden></ul>\n<details open>"
        "<summary id=\"facets-h\">Narrow the results</summary>\n<div id=\"facets-in\"></div>\n</details>\n</section>\n"
        "<ol id=\"results\" aria-label=\"Search results\"></ol>\n</section>\n";
    o.insert(glance, search);
    // The newest disks: those of the highest numbers.
    o += "<section aria-labelledby=\"newest-h\">\n<h2 id=\"newest-h\">The newest disks</h2>\n<ul class=\"newest\">\n";
    int shown = 0;
    for (auto it = facts.disks.rbegin(); it != facts.disks.rend() && shown < 8; ++it, ++shown) {
        o += "<li><a href=\"" + diskpage(it->first) + "\">Disk " + std::to_string(it->first) +
             "</a> <span class=\"n\">" + num(it->second) + (it->second == 1 ? " file" : " files") + "</span></li>\n";
    }
    if (shown == 0) o += "<li>No disks yet.</li>\n";
    o += "</ul>\n<p><a href=\"disks.html\">Every disk</a></p>\n</section>\n";
    // The charts: files per disk (in groups of disks when there are many), headers per year.
    std::vector<std::pair<std::string, long>> bars;
    constexpr std::size_t MAXBARS = 160;
    std::size_t group = std::max<std::size_t>(1, (facts.disks.size() + MAXBARS - 1) / MAXBARS);
    std::size_t k = 0;
    long sum = 0, from = 0, last = 0;
    for (const auto& [disk, n] : facts.disks) {
        if (k % group == 0) from = disk;
        sum += n;
        last = disk;
        if (++k % group == 0) {
            bars.emplace_back(group == 1 ? std::to_string(disk) : std::to_string(from) + "-" + std::to_string(last),
                              sum);
            sum = 0;
        }
    }
    if (k % group != 0) bars.emplace_back(std::to_string(from) + "-" + std::to_string(last), sum);
    std::string summary =
        counted(files, "file", "files") + " on " + counted(static_cast<long>(facts.disks.size()), "disk", "disks");
    if (group > 1) summary += ", " + std::to_string(group) + " disks to a bar";
    o += "<section class=\"charts\" aria-labelledby=\"charts-h\">\n<h2 id=\"charts-h\">The library in pictures</h2>\n";
    o += barchart("chart-disks", group > 1 ? "Files per group of disks" : "Files per disk", summary, bars, "disk");
    bars.clear();
    if (!facts.years.empty()) {
        for (long y = facts.years.begin()->first; y <= facts.years.rbegin()->first; ++y) {
            auto it = facts.years.find(y);
            bars.emplace_back(std::to_string(y), it == facts.years.end() ? 0 : it->second);
            if (bars.size() > 400) break;  // years far apart: the first 400
        }
    }
    summary = counted(facts.entries - facts.undated, "header", "headers") + " with a date";
    if (facts.undated > 0) summary += ", " + num(facts.undated) + " without";
    o += barchart("chart-years", "Headers per year of their DATE", summary, bars, "year");
    o += "</section>\n";
    return o + pagefoot("", true);
}

constexpr std::size_t DISKPART = 500;  // disks on one page of the list of disks

// The list of disks, DISKPART to a page (disks.html, disks-2.html, ...),
// each page written to out.
void writediskspages(const catalogfacts& facts, sitefiles& out) {
    const std::size_t total = facts.disks.size();
    const std::size_t parts = std::max<std::size_t>(1, (total + DISKPART - 1) / DISKPART);
    auto partname = [](std::size_t k) {
        return k == 0 ? std::string("disks.html") : "disks-" + std::to_string(k + 1) + ".html";
    };
    auto it = facts.disks.begin();
    for (std::size_t part = 0; part < parts; ++part) {
        std::string which =
            parts > 1 ? " (part " + std::to_string(part + 1) + " of " + std::to_string(parts) + ")" : "";
        std::string o = pagehead("The disks of the catalog" + which, "", false);
        o += "<h1>Disks" + (parts > 1 ? "<span class=\"nth\">" + which + "</span>" : std::string()) + "</h1>\n<p>" +
             counted(static_cast<long>(total), "disk", "disks");
        std::size_t from = part * DISKPART, to = std::min(total, from + DISKPART);
        if (parts > 1) {
            o += "; part " + std::to_string(part + 1) + " of " + std::to_string(parts) + " lists " +
                 num(static_cast<long>(from + 1)) + " to " + num(static_cast<long>(to));
        }
        o += ".</p>\n";
        std::string nav = parts > 1 ? partsnav(part, parts, partname, "Parts") : "";
        o += nav +
             "<table class=\"disks\">\n<thead><tr><th scope=\"col\">Disk</th><th "
             "scope=\"col\">Files</th></tr></thead>\n<tbody>\n";
        for (std::size_t k = from; k < to; ++k, ++it) {
            o += "<tr><td><a href=\"" + diskpage(it->first) + "\">" + std::to_string(it->first) + "</a></td><td>" +
                 num(it->second) + "</td></tr>\n";
        }
        o += "</tbody>\n</table>\n" + (parts > 1 ? partsnav(part, parts, partname, "Parts, after the list") : "") +
             pagefoot("", false, true);
        out.write(partname(part), o);
    }
}

}  // namespace

unsigned sitethreads() {
    unsigned workers = aheadthreads();
    if (workers <= 1) return 0;
    return std::min(4u, std::max(1u, workers / 2)) + 1;
}

namespace {

// The entries of one catalog number, shared by the threads that read them,
// and its section of the disk page once a page writer has laid it out. The
// thread in order lays out itself what no page writer has taken yet, so that
// it never waits for one that stopped.
struct numbergroup {
    std::vector<pageentry> entries;
    std::atomic<bool> taken{false};
    std::promise<std::string> html;
    std::shared_future<std::string> laid = html.get_future().share();
};
using pagegroup = std::shared_ptr<numbergroup>;

// The work on the rows in threads of their own, so that the database hands
// over the next rows meanwhile: writers of entry pages, in any order, and
// one thread that takes every group in catalog order (the disk pages, the
// search index). They read only what no longer changes: the numbers,
// keywords and authors.
class pipeline {
public:
    using step = std::function<void(const pagegroup&)>;
    pipeline(step page, step inorder) : pagestep(std::move(page)), orderstep(std::move(inorder)) {
        unsigned n = sitethreads();
        if (n == 0) return;  // add runs the step in order itself, which lays out every group
        for (unsigned i = 0; i + 1 < n; ++i) threads.emplace_back([this] { work(pages, pagestep); });
        threads.emplace_back([this] { work(ordered, orderstep); });
    }
    ~pipeline() { stop(); }
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    void add(const pagegroup& group) {
        if (threads.empty()) {
            orderstep(group);
            return;
        }
        std::unique_lock<std::mutex> lock(mu);
        room.wait(lock, [&] { return (pages.size() < DEPTH && ordered.size() < DEPTH) || failure; });
        if (failure) std::rethrow_exception(failure);
        pages.push_back(group);
        ordered.push_back(group);
        ready.notify_all();
    }
    // Waits for every step; rethrows the first failure.
    void finish() {
        stop();
        if (failure) std::rethrow_exception(failure);
    }

private:
    static constexpr std::size_t DEPTH = 128;  // groups waiting, at most

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mu);
            done = true;
        }
        ready.notify_all();
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    void work(std::deque<pagegroup>& queue, const step& fn) {
        for (;;) {
            pagegroup group;
            {
                std::unique_lock<std::mutex> lock(mu);
                ready.wait(lock, [&] { return !queue.empty() || done || failure; });
                if (queue.empty() || failure) return;
                group = std::move(queue.front());
                queue.pop_front();
                room.notify_one();
            }
            try {
                fn(group);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mu);
                if (!failure) failure = std::current_exception();
                room.notify_all();
                ready.notify_all();
                return;
            }
        }
    }

    step pagestep, orderstep;
    std::mutex mu;
    std::condition_variable ready, room;
    std::deque<pagegroup> pages, ordered;
    std::vector<std::thread> threads;
    std::exception_ptr failure;
    bool done = false;
};

// The disk pages, with the section of each of their numbers, and the search
// index, from every record in catalog order.
void writeentries(backend& db, sitefiles& out, catalogfacts& facts, searchindex& index) {
    // The thread in catalog order: disk pages, the years of the chart, the index.
    std::string diskrows, sections;
    long disk = 0;
    bool anydisk = false;
    long diskentries = 0;
    progressmeter meter;  // the line on a terminal: the entries through the thread in order
    long done = 0;
    auto flushdisk = [&]() {
        if (!anydisk) return;
        std::string p = pagehead("Disk " + std::to_string(disk), "../", false);
        p += "<h1>Disk " + std::to_string(disk) + "</h1>\n<p>" + counted(diskentries, "header", "headers") +
             ".</p>\n<table class=\"disk\">\n<thead><tr><th scope=\"col\">Number</th><th scope=\"col\">Title</th>"
             "<th scope=\"col\">Version</th><th scope=\"col\">Date</th><th "
             "scope=\"col\">Keywords</th></tr></thead>\n<tbody>\n" +
             diskrows + "</tbody>\n</table>\n" + sections + pagefoot("../", false);
        out.write(diskpage(disk), p);
        diskrows.clear();
        sections.clear();
        diskentries = 0;
    };
    auto inorder = [&](const pagegroup& gp) {
        const std::vector<pageentry>& group = gp->entries;
        const pageentry& g = group.front();
        if (!anydisk || g.disk != disk) {
            flushdisk();
            disk = g.disk;
            anydisk = true;
        }
        for (std::size_t i = 0; i < group.size(); ++i) {
            const pageentry& e = group[i];
            long nth = group.size() > 1 ? static_cast<long>(i + 1) : 0;
            std::string title = joined(valuesof(e, T_TITLE), " ");
            std::string link = "#" + htmltext(e.catno) + (nth > 0 ? "-" + std::to_string(nth) : "");
            diskrows +=
                "<tr><td><a href=\"" + link + "\">" + htmltext(e.catno) + "</a>" +
                (nth > 0 ? " <small>(" + std::to_string(nth) + " of " + std::to_string(group.size()) + ")</small>"
                         : "") +
                "</td><td>" + htmltext(title) + "</td><td>" + plainlist(valuesof(e, T_VERSION), nullptr) + "</td><td>" +
                plainlist(valuesof(e, T_DATE), nullptr) + "</td><td>" +
                namelinks(valuesof(e, T_KEYWORDS), facts.keywords, "k") + "</td></tr>\n";
            ++diskentries;
            // The year of the first DATE (mm/dd/yyyy as listed).
            std::vector<const std::string*> dates = valuesof(e, T_DATE);
            long year = 0;
            if (!dates.empty()) {
                std::size_t slash = dates[0]->rfind('/');
                if (slash != std::string::npos) year = std::atol(dates[0]->c_str() + slash + 1);
            }
            if (year > 0) {
                ++facts.years[year];
            } else {
                ++facts.undated;
            }
            index.add(e.disk, e.file, catnoof(e.disk, e.file), nth, shownutf8(toutf8(title)), e.codes, e.texts);
        }
        sections += gp->taken.exchange(true) ? gp->laid.get() : numbersection(gp->entries, facts);
        done += static_cast<long>(group.size());
        if (meter.ready()) {
            progressshow(
                num(done) + " of " + counted(facts.entries, "entry", "entries") + " written, " +
                progressfigures(static_cast<double>(done), static_cast<double>(facts.entries), meter.seconds()));
        }
    };
    auto page = [&](const pagegroup& gp) {
        if (gp->taken.exchange(true)) return;
        try {
            gp->html.set_value(numbersection(gp->entries, facts));
        } catch (...) {
            gp->html.set_exception(std::current_exception());  // the thread in order waits for it
            throw;
        }
    };
    pipeline work(page, inorder);
    auto group = std::make_shared<numbergroup>();  // the entries of one catalog number
    std::string lastid;
    std::string hex = db.hexof("r.raw");
    db.query("SELECT e.catno, e.disk, e.file, e.id, r.code, r.text, " + hex +
                 " FROM entries e JOIN records r ON r.entry = e.id ORDER BY e.disk, e.file, e.id, r.seq",
             {}, [&](const dbrow& r) {
                 // r: catno, disk, file, entry id, code, text, raw hex
                 if (r[3] != lastid) {
                     auto d = static_cast<std::int16_t>(std::atoi(r[1].c_str()));
                     auto f = static_cast<std::int16_t>(std::atoi(r[2].c_str()));
                     std::vector<pageentry>& g = group->entries;
                     if (!g.empty() && (g.front().disk != d || g.front().file != f)) {
                         work.add(std::move(group));
                         group = std::make_shared<numbergroup>();
                     }
                     group->entries.emplace_back();
                     group->entries.back().catno = r[0];
                     group->entries.back().disk = d;
                     group->entries.back().file = f;
                     lastid = r[3];
                 }
                 pageentry& e = group->entries.back();
                 e.codes.push_back(static_cast<std::int16_t>(std::atoi(r[4].c_str())));
                 e.texts.push_back(r[6].empty() ? r[5] : listedbytes(r[5], r[6]));
             });
    if (!group->entries.empty()) work.add(std::move(group));
    work.finish();
    progressend();
    flushdisk();
}

}  // namespace

sitesummary writesite(backend& db, const std::string& dir) {
    sitefolder folder(dir);
    sitesummary sum;
    sitefiles out(folder.path());
    std::vector<std::string> scratch = indexscratch();
    scratch.push_back(std::string(SITEMARK) + ".new");
    out.begin(folder.run(), folder.inode(), scratch);
    for (const char* d : {"d", "k", "a", "i"}) out.mkdir(d);
    catalogfacts facts;
    // Every query here reads its rows once, in one pass: a small page
    // cache serves them as well as a large one, and SQLite sorts the
    // names within the cache's size before it spills the sort to a file.
    db.cachesize(8192);
    readnumbers(db, facts);
    writenames(db, out, facts, T_KEYWORDS);
    writenames(db, out, facts, T_AUTHORS);
    searchindex index(
        folder.path(), [&out](const std::string& name, const std::string& data) { out.write(name, data); },
        [&out](const std::string& name) { out.note(name); });
    writeentries(db, out, facts, index);
    // No query follows: the pages of the cache go back to the heap,
    // where the parts of the index take them up again.
    db.cachesize(256);
    sum.indexbytes = index.finish();
    out.write("index.html", frontpage(facts));
    writediskspages(facts, out);
    out.write("style.css", SITE_STYLE);
    out.write("search.js", SITE_SCRIPT);
    out.mark();
    sum.entries = facts.entries;
    sum.numbers = static_cast<long>(facts.nums.size());
    sum.disks = static_cast<long>(facts.disks.size());
    sum.pages = out.pages;
    folder.commit();
    return sum;
}

}  // namespace catadb
