// The directory search: lists a directory once per run, held compactly, then
// matches name patterns against what it read. Names are matched without
// regard to the case of ASCII letters and reported sorted by their bytes.
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <map>
#include <new>
#include <sys/stat.h>

namespace catalist {

namespace {

// A directory as read, held compactly: a run may read a million names. Each
// entry is a record in one block: a flag byte, the low 32 bits of the
// entry's inode as the directory lists it, the name and its NUL. Entries are
// found by the offset of their name in the block.
inline constexpr std::size_t RECHEAD = 5;  // the flag byte and the inode bits before a name
inline constexpr char REGULAR = 1;   // a regular file, or a link to one
inline constexpr char OTHER = 2;     // known not to be one
inline constexpr char PLAIN = 4;     // listed as a regular file, not a link or of unknown type

struct dirlist {
    std::string block;                 // the records, in the order the directory gave them
    std::vector<std::uint32_t> order;  // name offsets, sorted by the names' bytes
    // Positions in order, sorted by the upper-cased names, made on first need:
    // names given one by one are looked up here instead of scanning.
    std::vector<std::uint32_t> byfold;
    bool folded = false;
    bool readable = false;
    const char* name(std::uint32_t at) const { return block.data() + at; }
    char& flags(std::uint32_t at) { return block[at - RECHEAD]; }
    std::uint32_t inobits(std::uint32_t at) const {
        std::uint32_t v;
        std::memcpy(&v, block.data() + at - (RECHEAD - 1), sizeof v);
        return v;
    }
};

std::map<std::string, dirlist> dirs;  // keyed by the directory part as typed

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
    while (struct dirent* e = ::readdir(dp)) {
        if (e->d_name[0] == '.') continue;  // hidden, and the . and .. entries
        char flags = e->d_type == DT_REG ? REGULAR | PLAIN : (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) ? 0 : OTHER;
        // Names are found by 32-bit offsets: a directory whose names would
        // not fit is refused as one that could not be listed for want of memory.
        if (d.block.size() > 0xFFFFFFFFu - RECHEAD - sizeof e->d_name) {
            ::closedir(dp);
            dirs.erase(dirpart);
            throw std::bad_alloc();
        }
        auto ino = static_cast<std::uint32_t>(e->d_ino);
        d.block += flags;
        d.block.append(reinterpret_cast<const char*>(&ino), sizeof ino);
        d.order.push_back(static_cast<std::uint32_t>(d.block.size()));
        d.block.append(e->d_name, std::strlen(e->d_name) + 1);
    }
    ::closedir(dp);
    d.block.shrink_to_fit();
    d.order.shrink_to_fit();
    const char* base = d.block.data();
    std::sort(d.order.begin(), d.order.end(),
              [base](std::uint32_t a, std::uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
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
    auto lo = std::lower_bound(d.byfold.begin(), d.byfold.end(), key,
                               [&d](std::uint32_t i, const std::string& k) { return foldcmp(d.name(d.order[i]), k.c_str()) < 0; });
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
    for (std::uint32_t at : d.order)
        if (dosmatch(pattern.c_str(), d.name(at)) && isregular(dirpart, d, at)) found.push_back(at);
    found.shrink_to_fit();
    return found;
}

void splitspec(const std::string& spec, std::string& dirpart, std::string& pattern) {
    std::size_t slash = spec.rfind('/');
    dirpart = slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
    pattern = slash == std::string::npos ? spec : spec.substr(slash + 1);
}

}  // namespace

namelist dirfind(const std::string& spec) {
    std::string dirpart, pattern;
    splitspec(spec, dirpart, pattern);
    namelist names;
    dirlist& d = listdir(dirpart);
    if (!d.readable) return names;
    names.base = d.block.data();
    names.at = matching(d, dirpart, pattern);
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
        if (::stat((dirpart + d.name(at)).c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino)
            return true;
    }
    return false;
}

void dirforget() { dirs.clear(); }

}  // namespace catalist
