// The directory search: lists a directory once per run, held compactly, then
// matches name patterns against what it read. Names are matched without
// regard to the case of ASCII letters and reported sorted by their bytes.
#include "platform/platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace catalist {

namespace {

// A directory as read, held compactly: a run may read a million names. Each
// entry is a record: a flag byte, the low 32 bits of the entry's inode as the
// directory lists it, the name and its NUL. Records stand in pieces of 64 KiB
// (the last cut to its size), so that a big directory is never copied to
// grow; an entry is found by the place of its name: the piece in the high
// bits, the offset in it in the low NAMEPIECEBITS.
inline constexpr std::size_t RECHEAD = namelist::NAMEHEAD;  // the flag byte and the inode bits before a name
inline constexpr std::size_t PIECE = std::size_t{1} << NAMEPIECEBITS;
inline constexpr char REGULAR = 1;                  // a regular file, or a link to one
inline constexpr char OTHER = 2;                    // known not to be one
inline constexpr char PLAIN = namelist::NAMEPLAIN;  // listed as a regular file, not a link or of unknown type
inline constexpr char ENDMARK = 0x7F;               // in the place of a flag byte: the rest of the piece is unused

struct dirlist {
    std::vector<std::unique_ptr<char[]>> pieces;
    std::vector<std::uint32_t> order;  // the places of the names, sorted by the names' bytes
    // Positions in order, sorted by the upper-cased names, made on first need:
    // names given one by one are looked up here instead of scanning.
    std::vector<std::uint32_t> byfold;
    std::size_t cursor = 0;  // in byfold: where the last name looked up alone was found
    bool folded = false;
    bool readable = false;
    char* at(std::uint32_t place) const { return pieces[place >> NAMEPIECEBITS].get() + (place & (PIECE - 1)); }
    const char* name(std::uint32_t place) const { return at(place); }
    char& flags(std::uint32_t place) { return at(place)[-static_cast<std::ptrdiff_t>(RECHEAD)]; }
    std::uint32_t inobits(std::uint32_t place) const {
        std::uint32_t v;
        std::memcpy(&v, at(place) - (RECHEAD - 1), sizeof v);
        return v;
    }
};

std::map<std::string, dirlist> dirs;  // keyed by the directory part as typed
// The directory of the last name looked up alone, and its part as typed: the
// shell hands a run of names of one directory.
dirlist* lastdir = nullptr;
std::string lastpart;

char upc(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool globmatch(const char* p, const char* n) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p != '\0' && (*p == '?' || upc(*p) == upc(*n))) {
            ++p;
            ++n;
        } else if (star != nullptr) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

dirlist& listdir(const std::string& dirpart) {
    auto it = dirs.find(dirpart);
    if (it != dirs.end()) return it->second;
    dirlist& d = dirs[dirpart];
    DIR* dp = ::opendir(dirpart.empty() ? "." : dirpart.c_str());
    if (dp == nullptr) return d;
    d.readable = true;
    std::size_t used = PIECE;  // in the last piece
    std::size_t count = 0;
    while (struct dirent* e = ::readdir(dp)) {
        if (e->d_name[0] == '.') continue;  // hidden, and the . and .. entries
        char flags = e->d_type == DT_REG                                ? REGULAR | PLAIN
                     : (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ? 0
                                                                        : OTHER;
        std::size_t len = std::strlen(e->d_name) + 1;
        if (used + RECHEAD + len > PIECE) {
            // Places are 32 bits: a directory whose names would not fit is
            // refused as one that could not be listed for want of memory.
            if (d.pieces.size() == (std::size_t{1} << (32 - NAMEPIECEBITS))) {
                ::closedir(dp);
                dirs.erase(dirpart);
                throw std::bad_alloc();
            }
            if (!d.pieces.empty() && used < PIECE) d.pieces.back()[used] = ENDMARK;
            d.pieces.push_back(std::make_unique_for_overwrite<char[]>(PIECE));
            used = 0;
        }
        char* r = d.pieces.back().get() + used;
        auto ino = static_cast<std::uint32_t>(e->d_ino);
        r[0] = flags;
        std::memcpy(r + 1, &ino, sizeof ino);
        std::memcpy(r + RECHEAD, e->d_name, len);
        used += RECHEAD + len;
        ++count;
    }
    ::closedir(dp);
    if (!d.pieces.empty() && used < PIECE) {  // the last piece cut to what it holds
        auto last = std::make_unique_for_overwrite<char[]>(used);
        std::memcpy(last.get(), d.pieces.back().get(), used);
        d.pieces.back() = std::move(last);
    }
    // The places, read again from the pieces (the order's exact size is known
    // only now): a piece's records run up to its end or to its end mark.
    d.order.reserve(count);
    for (std::size_t p = 0; p < d.pieces.size(); ++p) {
        std::size_t end = p + 1 == d.pieces.size() ? used : PIECE;
        for (std::size_t off = 0; off < end && d.pieces[p][off] != ENDMARK;) {
            d.order.push_back(static_cast<std::uint32_t>((p << NAMEPIECEBITS) | (off + RECHEAD)));
            off += RECHEAD + std::strlen(d.pieces[p].get() + off + RECHEAD) + 1;
        }
    }
    std::sort(d.order.begin(), d.order.end(),
              [&d](std::uint32_t a, std::uint32_t b) { return std::strcmp(d.name(a), d.name(b)) < 0; });
    return d;
}

// Compares two names as their upper-cased forms compare by bytes.
int foldcmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(upc(*a)), y = static_cast<unsigned char>(upc(*b));
        if (x != y || x == 0) return x < y ? -1 : x > y ? 1 : 0;
    }
}

// The index by upper-cased name, for names looked up without wildcards.
void makefolded(dirlist& d) {
    if (d.folded) return;
    d.folded = true;
    d.byfold.resize(d.order.size());
    for (std::uint32_t i = 0; i < d.byfold.size(); ++i) d.byfold[i] = i;
    std::stable_sort(d.byfold.begin(), d.byfold.end(), [&d](std::uint32_t a, std::uint32_t b) {
        return foldcmp(d.name(d.order[a]), d.name(d.order[b])) < 0;
    });
}

bool isregular(const std::string& dirpart, dirlist& d, std::uint32_t at) {
    char& f = d.flags(at);
    if ((f & (REGULAR | OTHER)) == 0) {
        struct stat st;
        std::string path = dirpart + d.name(at);
        f = static_cast<char>(f | ((::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? REGULAR : OTHER));
    }
    return (f & REGULAR) != 0;
}

// The positions in order of the entries whose upper-cased name is key.
void addfolded(dirlist& d, const std::string& key, std::vector<std::uint32_t>& hits) {
    auto lo = std::lower_bound(d.byfold.begin(), d.byfold.end(), key, [&d](std::uint32_t i, const std::string& k) {
        return foldcmp(d.name(d.order[i]), k.c_str()) < 0;
    });
    for (; lo != d.byfold.end() && foldcmp(d.name(d.order[*lo]), key.c_str()) == 0; ++lo) hits.push_back(*lo);
}

}  // namespace

bool dosmatch(const char* pattern, const char* name) {
    if (globmatch(pattern, name)) return true;
    for (const char* q = name; *q != '\0'; ++q)
        if (*q == '.') return false;
    std::string dotted = std::string(name) + ".";  // a name without a dot also matches as "name."
    return globmatch(pattern, dotted.c_str());
}

namespace {

// The name offsets of the entries of d that the name pattern matches and
// that are regular files, in name order.
std::vector<std::uint32_t> matching(dirlist& d, const std::string& dirpart, const std::string& pattern) {
    std::vector<std::uint32_t> found;
    if (pattern.find_first_of("*?") == std::string::npos) {
        // No wildcard: look the name up instead of scanning the directory.
        std::vector<std::uint32_t> hits;
        std::string key = pattern;
        upcase(key);
        makefolded(d);
        addfolded(d, key, hits);
        if (!key.empty() && key.back() == '.') {
            std::string bare = key.substr(0, key.size() - 1);
            if (bare.find('.') == std::string::npos) addfolded(d, bare, hits);
        }
        std::sort(hits.begin(), hits.end());  // positions in order: name order
        for (std::uint32_t i : hits)
            if (isregular(dirpart, d, d.order[i])) found.push_back(d.order[i]);
        return found;
    }
    found.reserve(d.order.size());
    for (std::uint32_t at : d.order)
        if (dosmatch(pattern.c_str(), d.name(at)) && isregular(dirpart, d, at)) found.push_back(at);
    if (found.size() < found.capacity() / 2) found.shrink_to_fit();
    return found;
}

void splitspec(const std::string& spec, std::string& dirpart, std::string& pattern) {
    std::size_t slash = spec.rfind('/');
    dirpart = slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
    pattern = slash == std::string::npos ? spec : spec.substr(slash + 1);
}

}  // namespace

namespace {

inline constexpr std::size_t KEYSIZE = 256;  // names looked up alone up to this length, NUL included

// A name without wildcards, the way the shell hands them: sought where the
// last one was found (the names come in order, so mostly it is that entry
// or the next one), upper-cased into a buffer of the stack. True when it is
// settled here: one regular file of that name (names is set) or none; false
// when the general search must decide (several names fold alike, or the one
// found is not known to be a regular file).
bool findalone(const std::string& spec, std::size_t cut, namelist& names) {
    const char* pattern = spec.c_str() + cut;
    std::size_t len = spec.size() - cut;
    if (len == 0 || len >= KEYSIZE || pattern[len - 1] == '.') return false;
    std::array<char, KEYSIZE> key;
    for (std::size_t i = 0; i < len; ++i) {
        char c = pattern[i];
        if (c == '*' || c == '?' || c == '\0') return false;
        key[i] = upc(c);
    }
    key[len] = '\0';
    if (lastdir == nullptr || lastpart.size() != cut || std::memcmp(lastpart.data(), spec.data(), cut) != 0) {
        lastdir = nullptr;
        lastpart.assign(spec, 0, cut);
        lastdir = &listdir(lastpart);
    }
    dirlist& d = *lastdir;
    if (!d.readable) return true;
    makefolded(d);
    const std::size_t n = d.byfold.size();
    auto foldat = [&d](std::size_t i) { return d.name(d.order[d.byfold[i]]); };
    std::size_t lo = d.cursor;
    // The cursor is the first of the names that fold alike, so an equal name
    // there, or one after an unequal one, starts its run.
    if (lo < n && foldcmp(foldat(lo), key.data()) == 0) {
    } else if (lo + 1 < n && foldcmp(foldat(lo + 1), key.data()) == 0) {
        ++lo;
    } else {
        lo = static_cast<std::size_t>(
            std::lower_bound(d.byfold.begin(), d.byfold.end(), key.data(),
                             [&d](std::uint32_t i, const char* k) { return foldcmp(d.name(d.order[i]), k) < 0; }) -
            d.byfold.begin());
        if (lo == n || foldcmp(foldat(lo), key.data()) != 0) return true;  // no such name
    }
    if (lo + 1 < n && foldcmp(foldat(lo + 1), key.data()) == 0) return false;
    std::uint32_t& place = d.order[d.byfold[lo]];
    if ((d.flags(place) & REGULAR) == 0) return false;
    d.cursor = lo;
    names.pieces = &d.pieces;
    names.at = &place;
    names.count = 1;
    return true;
}

}  // namespace

namelist dirfind(const std::string& spec) {
    {
        namelist alone;
        std::size_t slash = spec.rfind('/');
        if (findalone(spec, slash == std::string::npos ? 0 : slash + 1, alone)) return alone;
    }
    std::string dirpart, pattern;
    splitspec(spec, dirpart, pattern);
    namelist names;
    dirlist& d = listdir(dirpart);
    if (!d.readable) return names;
    names.pieces = &d.pieces;
    names.own = matching(d, dirpart, pattern);
    if (names.own.size() == d.order.size()) {
        // Every name matched: the directory's own order serves, and no copy is held.
        names.own = std::vector<std::uint32_t>();
        names.at = d.order.data();
        names.count = d.order.size();
    } else {
        names.at = names.own.data();
        names.count = names.own.size();
    }
    return names;
}

std::vector<std::string> dirsearch(const std::string& spec) {
    namelist found = dirfind(spec);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < found.size(); ++i) names.emplace_back(found[i]);
    return names;
}

bool dirsearchhas(const std::string& spec, const fileid& id) {
    if (!id.valid) return false;
    std::string dirpart, pattern;
    splitspec(spec, dirpart, pattern);
    dirlist& d = listdir(dirpart);
    if (!d.readable) return false;
    for (std::uint32_t at : matching(d, dirpart, pattern)) {
        // Another inode: no need to ask the system.
        if ((d.flags(at) & PLAIN) != 0 && d.inobits(at) != static_cast<std::uint32_t>(id.ino)) continue;
        struct stat st;
        if (::stat((dirpart + d.name(at)).c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) return true;
    }
    return false;
}

void dirforget() {
    lastdir = nullptr;
    lastpart.clear();
    dirs.clear();
}

}  // namespace catalist
