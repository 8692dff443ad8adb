// Numbering: the directories' numbering locks. A directory's lock is taken at
// the run's first file there and kept until the driver is done with the
// directory, so that no other run works beside this one and a leftover seen
// under it is no live run's. Owns the table of locks and the table of each
// directory's last specification; used by copy and num.
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "num/numint.h"

namespace catalist {

namespace {

// A directory's lock with what taking it gave (0 held, -1 another run holds
// it, DNOTSUP none to be had): every file of the directory gets the same
// answer, so two runs never take turns in it.
struct dirlock {
    fileid dir;
    int fd = -1;
    int locked = 0;
};

std::vector<dirlock> locks;
std::string lastdir;  // the directory looked up last, by its name in the run,
int lastlocked = 0;   // and its answer: most files share the one before's
bool haslast = false;

// Of each specification of the run: its directory part, and whether it is the
// last that names the directory.
struct specdir {
    std::string dir;
    bool last = false;
};
std::vector<specdir> specdirs;

// The directory part of a specification ("" for the current directory).
std::string dirpart(const std::string& spec) {
    std::size_t cut = spec.rfind('/');
    return cut == std::string::npos ? std::string() : spec.substr(0, cut + 1);
}

}  // namespace

int lockfor(const std::string& dir) {
    if (haslast && dir == lastdir) return lastlocked;
    fileid id = dpathstat(dir.empty() ? "." : dir);
    if (!id.valid) return DNOTSUP;  // not there: its files cannot be opened either
    int locked = -2;
    for (const dirlock& l : locks)
        if (samenode(l.dir, id)) locked = l.locked;
    if (locked == -2) {
        dirlock l;
        l.dir = id;
        l.locked = dlockdir(dir, l.fd);
        locks.push_back(l);
        locked = l.locked;
    }
    lastdir = dir;
    lastlocked = locked;
    haslast = true;
    return locked;
}

void droplock(const fileid& id) {
    haslast = false;
    for (std::size_t i = 0; i < locks.size(); ++i) {
        if (!samenode(locks[i].dir, id)) continue;
        dunlockdir(locks[i].fd);
        locks.erase(locks.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void notespecs(const std::vector<std::string>& specs) {
    specdirs.assign(specs.size(), specdir{});
    // From the last specification back, each directory by its identity;
    // directories that cannot be looked up count as one.
    std::set<std::pair<unsigned long long, unsigned long long>> seen;
    for (std::size_t i = specs.size(); i-- > 0;) {
        specdirs[i].dir = dirpart(specs[i]);
        fileid id = dpathstat(specdirs[i].dir.empty() ? "." : specdirs[i].dir);
        specdirs[i].last = seen.insert(id.valid ? std::make_pair(id.dev, id.ino) : std::make_pair(0ull, 0ull)).second;
    }
}

const std::string* lastdirof(std::size_t spec) {
    return spec < specdirs.size() && specdirs[spec].last ? &specdirs[spec].dir : nullptr;
}

void numenter(const std::string& dir) { lockfor(dir); }

void numunlockall() {
    for (dirlock& l : locks) dunlockdir(l.fd);
    locks.clear();
    haslast = false;
    specdirs.clear();
}

}  // namespace catalist
