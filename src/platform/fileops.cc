// Renaming, linking, deleting and syncing by path, each one a counted file
// operation for fault injection.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catalist {

int drename(const std::string& from, const std::string& to) {
    if (faulthit()) return -1;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int dlink(const std::string& from, const std::string& to) {
    if (faulthit()) return -1;
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int dunlink(const std::string& path) {
    if (faulthit()) return -1;
    return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

int dsyncdir(const std::string& dir) {
    if (faulthit()) return -1;
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = ::fsync(fd);
    int err = errno;  // before close can change it
    ::close(fd);
    return (r == 0 || err == EINVAL) ? 0 : -1;
}

bool dexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace catalist
