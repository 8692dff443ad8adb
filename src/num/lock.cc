// Numbering: the directories' numbering locks. A directory's lock is taken at
// the run's first file there and kept until the driver is done with the
// directory, so that no other run works beside this one and a leftover seen
// under it is no live run's. Owns the table of locks; used by copy and num.
#include <cstddef>
#include <string>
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

void numenter(const std::string& dir) { lockfor(dir); }

void numunlockall() {
    for (dirlock& l : locks) dunlockdir(l.fd);
    locks.clear();
    haslast = false;
}

}  // namespace catalist
