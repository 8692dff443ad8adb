// The scan's walk: the match of a name and the walked form of a stat.
#include "db/scan/walk.h"

#include "platform/platform.h"

namespace catadb {

using namespace catalist;

bool matches(const std::vector<std::string>& patterns, const char* name) {
    for (const std::string& p : patterns) {
        if (dosmatch(p.c_str(), name)) return true;
    }
    return false;
}

walked walkedof(std::string path, const fileid& id) {
    return {std::move(path),
            id.size,
            id.dev,
            id.ino,
            id.mtimesec * 1000000000LL + id.mtimensec,
            id.ctimesec * 1000000000LL + id.ctimensec};
}

}  // namespace catadb
