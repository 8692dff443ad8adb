// The directory search: lists a directory once per run, then matches name
// patterns against what it read. Names are matched without regard to the case
// of ASCII letters and reported sorted by their bytes.
#include "platform/platform.h"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <unordered_map>
#include <sys/stat.h>

namespace catalist {

namespace {

struct direntry {
    std::string name;
    int regular;              // 1 regular file (or link to one), 0 not, -1 not yet known
    unsigned long long ino;   // the entry's own inode as the directory lists it
    bool plain;               // listed as a regular file, not a link or of unknown type
};

struct dirlist {
    std::vector<direntry> entries;      // sorted by name bytes
    // Entries by upper-cased name, made on first need: names given one by one
    // are looked up here instead of scanning the directory.
    std::unordered_multimap<std::string, std::size_t> byfold;
    bool folded = false;               // byfold is made
    bool readable = false;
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
        direntry x;
        x.name = e->d_name;
        x.ino = e->d_ino;
        x.plain = e->d_type == DT_REG;
        if (e->d_type == DT_REG) x.regular = 1;
        else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) x.regular = -1;
        else x.regular = 0;
        d.entries.push_back(std::move(x));
    }
    ::closedir(dp);
    std::sort(d.entries.begin(), d.entries.end(),
              [](const direntry& a, const direntry& b) { return a.name < b.name; });
    return d;
}

// The index by upper-cased name, for names looked up without wildcards.
void makefolded(dirlist& d) {
    if (d.folded) return;
    d.folded = true;
    d.byfold.reserve(d.entries.size());
    std::string key;
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
        key = d.entries[i].name;
        upcase(key);
        d.byfold.emplace(key, i);
    }
}

bool isregular(const std::string& dirpart, direntry& e) {
    if (e.regular < 0) {
        struct stat st;
        std::string path = dirpart + e.name;
        e.regular = (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? 1 : 0;
    }
    return e.regular == 1;
}

void addfolded(dirlist& d, const std::string& key, std::vector<std::size_t>& hits) {
    auto [lo, hi] = d.byfold.equal_range(key);
    for (; lo != hi; ++lo) hits.push_back(lo->second);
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

// The entries of d that the name pattern matches and that are regular files,
// in name order.
std::vector<std::size_t> matching(dirlist& d, const std::string& dirpart, const std::string& pattern) {
    std::vector<std::size_t> hits, found;
    if (pattern.find_first_of("*?") == std::string::npos) {
        // No wildcard: look the name up instead of scanning the directory.
        std::string key = pattern;
        upcase(key);
        makefolded(d);
        addfolded(d, key, hits);
        if (!key.empty() && key.back() == '.') {
            std::string bare = key.substr(0, key.size() - 1);
            if (bare.find('.') == std::string::npos) addfolded(d, bare, hits);
        }
        std::sort(hits.begin(), hits.end());  // entries are in name order already
        for (std::size_t i : hits)
            if (isregular(dirpart, d.entries[i])) found.push_back(i);
        return found;
    }
    for (std::size_t i = 0; i < d.entries.size(); ++i)
        if (dosmatch(pattern.c_str(), d.entries[i].name.c_str()) && isregular(dirpart, d.entries[i]))
            found.push_back(i);
    return found;
}

void splitspec(const std::string& spec, std::string& dirpart, std::string& pattern) {
    std::size_t slash = spec.rfind('/');
    dirpart = slash == std::string::npos ? std::string() : spec.substr(0, slash + 1);
    pattern = slash == std::string::npos ? spec : spec.substr(slash + 1);
}

}  // namespace

std::vector<std::string> dirsearch(const std::string& spec) {
    std::string dirpart, pattern;
    splitspec(spec, dirpart, pattern);
    std::vector<std::string> names;
    dirlist& d = listdir(dirpart);
    if (!d.readable) return names;
    for (std::size_t i : matching(d, dirpart, pattern)) names.push_back(d.entries[i].name);
    return names;
}

bool dirsearchhas(const std::string& spec, const fileid& id) {
    if (!id.valid) return false;
    std::string dirpart, pattern;
    splitspec(spec, dirpart, pattern);
    dirlist& d = listdir(dirpart);
    if (!d.readable) return false;
    for (std::size_t i : matching(d, dirpart, pattern)) {
        const direntry& e = d.entries[i];
        if (e.plain && e.ino != id.ino) continue;  // another inode: no need to ask the system
        struct stat st;
        if (::stat((dirpart + e.name).c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino)
            return true;
    }
    return false;
}

void dirforget() { dirs.clear(); }

}  // namespace catalist
