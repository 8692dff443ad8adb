// Renaming, linking, deleting and syncing by path, each one a counted file
// operation for fault injection.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace catalist {

int drename(const std::string& from, const std::string& to) {
    if (faulthit()) return -1;
    if (std::rename(from.c_str(), to.c_str()) != 0) return -1;
    fsnote('r', -1, from, to);
    return 0;
}

namespace {

bool cannotdo(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

}  // namespace

int dlink(const std::string& from, const std::string& to) {
    // An injected failure leaves its reason in errno, so it is sorted like a real one: EPERM gives
    // DNOTSUP, the default EIO gives -1.
    if (faulthit()) return cannotdo(errno) ? DNOTSUP : -1;
    if (::link(from.c_str(), to.c_str()) == 0) {
        fsnote('l', -1, from, to);
        return 0;
    }
    return cannotdo(errno) ? DNOTSUP : -1;
}

int dunlink(const std::string& path) {
    if (faulthit()) return -1;
    if (::unlink(path.c_str()) != 0) return -1;
    fsnote('x', -1, path);
    return 0;
}

int dsyncdir(const std::string& dir) {
    if (faulthit()) return errno == EINVAL ? DNOTSUP : -1;
    // An empty dir stands for the current directory, since open refuses an empty path.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = ::fsync(fd);
    int err = errno;  // before close can change it
    ::close(fd);
    if (r == 0) {
        fsnote('d', -1, dir);
        return 0;
    }
    return (err == EINVAL || err == ENOTSUP || err == ENOSYS) ? DNOTSUP : -1;
}

int dlockdir(const std::string& dir, int& held) {
    held = -1;
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DNOTSUP;
    int r;
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only a call cut
    // short by a signal is repeated.
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        // The descriptor stays open because closing it would drop the lock; the caller hands it to
        // dunlockdir.
        held = fd;
        return 0;
    }
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? -1 : DNOTSUP;
}

void dunlockdir(int& held) {
    if (held >= 0) ::close(held);
    held = -1;
}

int dguardstd() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int got;
        do {
            // open gives the lowest free number, so going up from 0 normally lands on fd itself:
            // with 0 open and 1 closed, it returns 1.
            got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        if (got != fd) {  // a lower one was closed too and is covered first, so this is rare
            int moved = ::dup2(got, fd);
            ::close(got);
            if (moved != fd) return -1;
        }
    }
    return 0;
}

bool dexists(const std::string& path) {
    struct stat st;
    // lstat sees a dangling link as an entry. Any error but ENOENT, such as EACCES, also counts as
    // existing, so a name that cannot be examined is not reported free.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace catalist
