// DOS text streams over POSIX descriptors: reading converts CR LF and stops at
// 0x1A, writing turns LF into CR LF. Both buffer in large blocks so that a
// header costs one or two system calls. Owns the fault-injection counter.
#include "platform/platform.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace catalist {

// Carries text and raw bytes between descriptors and block buffers, and takes a new file from its
// creation to its durable, named state. Text reading runs from dgetcslow through rawget to
// rawfill; writing gathers in putbyte and putbytes until flushbuf empties the buffer into the
// descriptor or a string sink. A failed write is remembered in the stream and comes out at dflush,
// dsync or dclose, so callers must look at those results. An unnamed file goes through
// dcreatunnamed, the writes, dkeep, dsyncfds, dnamefd and dclosefd, in that order.
int faultat = 0;
int faultcount = 0;
int faulterr = EIO;
bool faultnosync = false;
bool faultnounnamed = false;
std::vector<fsop>* fsrecord = nullptr;

// Records an operation for fsrecord; the callers here note it after it succeeded, so a record
// holds what reached the system.
void fsnote(char kind, int fd, const std::string& path, const std::string& to, const char* bytes, std::size_t n) {
    if (fsrecord == nullptr) return;
    fsop op;
    op.kind = kind;
    op.fd = fd;
    op.path = path;
    op.to = to;
    if (bytes != nullptr) op.bytes.assign(bytes, n);
    fsrecord->push_back(std::move(op));
}

void faultreset(int k) {
    faultat = k;
    faultcount = 0;
    faulterr = EIO;
}

// Fails one operation per faultreset: after faultreset(3) the third call gives true with errno
// set, and the fourth succeeds again. While faultat is 0 nothing is counted.
bool faulthit() {
    if (faultat <= 0) return false;
    ++faultcount;
    if (faultcount != faultat) return false;
    errno = faulterr;
    return true;
}

namespace {

int rawfill(dosin& s) {
    if (s.rawend) return -1;
    s.bufoff += static_cast<long long>(s.len);
    s.pos = 0;
    s.len = 0;
    if (faulthit()) {
        s.rawend = true;
        s.error = true;
        return -1;
    }
    for (;;) {
        std::size_t want = s.bufoff == 0 ? FIRSTREAD : s.buf.size();
        // By offset, not by the descriptor's position: the first block may
        // have been read at offset 0 by dopenlisted.
        ssize_t n = ::pread(s.fd, s.buf.data(), want, static_cast<off_t>(s.bufoff));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            s.rawend = true;
            if (n < 0) s.error = true;
            return -1;
        }
        s.len = static_cast<std::size_t>(n);
        // A regular file (the only kind opened) reads short only at its end:
        // no further read to be told so.
        if (s.len < want) s.rawend = true;
        return 0;
    }
}

inline int rawget(dosin& s) {
    if (s.pos == s.len && rawfill(s) != 0) return -1;
    return s.buf[s.pos++];
}

inline int rawpeek(dosin& s) {
    if (s.pos == s.len && rawfill(s) != 0) return -1;
    return s.buf[s.pos];
}

}  // namespace

dosin::~dosin() {
    if (fd >= 0) ::close(fd);
}

namespace {

// Opens a regular file for reading: O_NONBLOCK so that a FIFO without a
// writer or a device cannot hold the open, then the check of what was
// opened. O_NONBLOCK stays: it changes nothing in the reads of a regular
// file, which is all that is kept. A descriptor, or -1.
int openregular(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A stream that reads fd from its start, nothing buffered, no push-back.
void startin(dosin& s, int fd) {
    s.fd = fd;
    s.back = NOBACK;
    s.ended = false;
    s.rawend = false;
    s.error = false;
    s.pos = s.len = 0;
    s.bufoff = 0;
}

}  // namespace

int dopen(dosin& s, const std::string& path) {
    dclose(s);
    if (faulthit()) return -1;
    int fd = openregular(path);
    if (fd < 0) return -1;
    startin(s, fd);
    return 0;
}

int dopenlisted(dosin& s, const std::string& path) {
    dclose(s);
    if (faulthit()) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    bool checked = false;
    if (fd < 0 && errno == ELOOP) {  // a link now: opened and checked as any name
        fd = openregular(path);
        checked = true;
    }
    if (fd < 0) return -1;
    startin(s, fd);
    if (checked) return 0;
    // The first block, as rawfill reads it, but at offset 0.
    if (faulthit()) {
        s.rawend = true;
        s.error = true;
        return 0;
    }
    ssize_t n;
    do {
        n = ::pread(fd, s.buf.data(), FIRSTREAD, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == ESPIPE || errno == EISDIR)) {  // no regular file after all
        s.fd = -1;
        s.ended = true;
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (n <= 0) {
        s.rawend = true;
        if (n < 0) s.error = true;
        return 0;
    }
    s.len = static_cast<std::size_t>(n);
    if (s.len < FIRSTREAD) s.rawend = true;  // short only at the end
    return 0;
}

// The copy is a file in memory without a name (memfd), gone with its
// descriptor; the reads then take the same path as those of any file.
int dopenbytes(dosin& s, const char* bytes, std::size_t n) {
    dclose(s);
    int fd = ::memfd_create("catalist-buffer", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, bytes + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(k);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    startin(s, fd);
    return 0;
}

bool disopen(const dosin& s) { return s.fd >= 0; }

// Gives a pushed-back character first, even when the end was already reached. A CR not followed by
// LF is passed on, so CR CR LF reads as CR and then LF.
int dgetcslow(dosin& s) {
    if (s.back != NOBACK) {
        int c = s.back;
        s.back = NOBACK;
        return c;
    }
    if (s.ended || s.fd < 0) return -1;
    int c = rawget(s);
    if (c == -1 || c == 0x1A) {
        s.ended = true;
        return -1;
    }
    if (c == '\r') {
        // Peeking refills the buffer when the CR was its last byte, so a pair split between two
        // blocks is still joined.
        int n = rawpeek(s);
        if (n == '\n') {
            ++s.pos;
            return '\n';
        }
        if (n == -1 || n == 0x1A) {  // a CR right before the end is lost
            s.ended = true;
            return -1;
        }
    }
    return c;
}

// Reads up to and including an LF, at most size - 1 characters: with size 5, "ABCDEF" gives "ABCD"
// and 4. A result of 0 means the end, or a size below 2.
std::size_t dgets(char* buf, std::size_t size, dosin& s) {
    std::size_t n = 0;
    while (n + 1 < size) {
        int c = dgetc(s);
        if (c < 0) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (size > 0) buf[n] = '\0';
    return n;
}

int drewind(dosin& s) {
    if (s.fd < 0) return -1;
    s.back = NOBACK;
    s.ended = false;
    if (s.bufoff == 0) {  // the start of the file is still in the buffer
        s.pos = 0;
        return 0;
    }
    s.pos = s.len = 0;
    s.bufoff = 0;
    s.rawend = false;
    return 0;
}

long long dtell(const dosin& s) {
    long long off = s.bufoff + static_cast<long long>(s.pos);
    return s.back != NOBACK && off > 0 ? off - 1 : off;
}

int dclose(dosin& s) {
    if (s.fd < 0) return 0;
    int fd = s.fd;
    s.fd = -1;
    s.back = NOBACK;
    s.ended = true;
    s.pos = s.len = 0;
    // An injected failure still closes the descriptor, so that none leaks.
    if (faulthit()) {
        ::close(fd);
        return -1;
    }
    return ::close(fd) == 0 ? 0 : -1;
}

fileid statid(const struct stat& st) {
    fileid id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.nlink = st.st_nlink;
    id.size = static_cast<unsigned long long>(st.st_size);
    id.mtimesec = st.st_mtim.tv_sec;
    id.mtimensec = st.st_mtim.tv_nsec;
    id.ctimesec = st.st_ctim.tv_sec;
    id.ctimensec = st.st_ctim.tv_nsec;
    id.mode = st.st_mode;
    id.uid = st.st_uid;
    id.gid = st.st_gid;
    id.valid = true;
    return id;
}

fileid dstat(const dosin& s) {
    struct stat st;
    if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return fileid{};
    return statid(st);
}

// The size is what was written out so far; bytes still in the buffer are not in it.
fileid dstat(const dosout& s) {
    struct stat st;
    if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return fileid{};
    return statid(st);
}

bool samenode(const fileid& a, const fileid& b) { return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino; }

fileid dpathstat(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fileid{};
    return statid(st);
}

// The duplicate keeps the inode in use after the stream is closed, so its number cannot pass to
// another file while identities are compared. The caller owns it and gives it to dletgo.
int dhold(const dosin& s) { return s.fd < 0 ? -1 : ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0); }

void dletgo(int& held) {
    if (held >= 0) ::close(held);
    held = -1;
}

int downtable() {
// ThreadSanitizer takes a descriptor number for one file in every thread of
// the process, so two workers' own descriptor 3 would look like a race on
// one file: under it the threads keep the one table.
#if defined(__linux__) && defined(CLONE_FILES) && !defined(__SANITIZE_THREAD__)
    if (::unshare(CLONE_FILES) != 0) return -1;
    // The copies of what the process had open: never used here, and closing
    // them in this table leaves the driver's descriptors, and any lock held
    // through them, as they are. Where the system cannot close them at once
    // they stay, unused.
    ::close_range(3, ~0u, 0);
    return 0;
#else
    return -1;
#endif
}

rawin::~rawin() {
    if (fd >= 0) ::close(fd);
}

int ropen(rawin& s, const std::string& path) {
    if (s.fd >= 0) ::close(s.fd);
    s.pos = s.len = 0;
    s.fd = openregular(path);
    return s.fd < 0 ? -1 : 0;
}

// Gives bytes unconverted, CR and 0x1A included. End and read error both give -1.
int rgetc(rawin& s) {
    if (s.pos == s.len) {
        if (s.fd < 0) return -1;
        ssize_t n;
        do {
            n = ::read(s.fd, s.buf.data(), s.buf.size());
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return -1;
        s.pos = 0;
        s.len = static_cast<std::size_t>(n);
    }
    return s.buf[s.pos++];
}

fileid dlstat(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fileid{};
    return statid(st);
}

namespace {

// Marks the stream failed, keeping the reason of its first failure.
void failed(dosout& s, int why) {
    if (!s.error) s.err = why != 0 ? why : EIO;
    s.error = true;
}

// Empties the buffer, into the sink if there is one. A short write goes on from where it stopped:
// 60 of 100 bytes taken leaves 40 for the next turn, each turn being one faultable operation.
void flushbuf(dosout& s) {
    if (s.sink != nullptr) {
        s.sink->append(s.buf.data(), s.len);
        s.len = 0;
        return;
    }
    std::size_t done = 0;
    while (done < s.len) {
        if (faulthit()) {
            failed(s, ENOSPC);
            break;
        }
        ssize_t n = ::write(s.fd, s.buf.data() + done, s.len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed(s, n == 0 ? ENOSPC : errno);
            break;
        }
        if (fsrecord != nullptr)
            fsnote('w', s.fd, std::string(), std::string(), s.buf.data() + done, static_cast<std::size_t>(n));
        done += static_cast<std::size_t>(n);
    }
    // Cleared after a failure too: putbyte and putbytes count on room in the buffer after a flush.
    s.len = 0;
}

inline void putbyte(char c, dosout& s) {
    if (s.len == s.buf.size()) flushbuf(s);
    s.buf[s.len++] = c;
}

// Puts n bytes that hold no LF; the buffer is written out when it is full and
// more is to come, as byte by byte.
void putbytes(const char* text, std::size_t n, dosout& s) {
    while (n > 0) {
        if (s.len == s.buf.size()) flushbuf(s);
        std::size_t k = std::min(n, s.buf.size() - s.len);
        std::memcpy(s.buf.data() + s.len, text, k);
        s.len += k;
        text += k;
        n -= k;
    }
}

// Takes the lock of the regular file open as fd, then empties it; true, or
// false with errno when another process holds it or it cannot be emptied.
bool lockempty(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EWOULDBLOCK) return false;
    // Any other refusal: the file system has no such locks (ENOLCK, EINVAL).
    return ::ftruncate(fd, 0) == 0;
}

// Opens path for writing into s. With lock, the file is locked and emptied
// once open (flags then hold no O_TRUNC), and is counted as one create.
int openout(dosout& s, const std::string& path, int flags, unsigned mode, bool lock = false) {
    dclose(s);
    if (faulthit()) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (lock && !lockempty(fd)) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (fsrecord != nullptr) fsnote((flags & O_TMPFILE) == O_TMPFILE ? 'u' : 'c', fd, path);
    s.fd = fd;
    s.error = false;
    s.err = 0;
    s.len = 0;
    return 0;
}

}  // namespace

dosout::~dosout() {
    if (fd >= 0) ::close(fd);
}

int dcreat(dosout& s, const std::string& path) { return openout(s, path, O_CREAT | O_TRUNC, 0666); }

int dcreatlock(dosout& s, const std::string& path) { return openout(s, path, O_CREAT, 0666, true); }

// O_EXCL refuses a name already taken, even by a dangling link, so nothing existing is
// overwritten.
int dcreatnew(dosout& s, const std::string& path, unsigned mode) {
    if (openout(s, path, O_CREAT | O_EXCL | O_NOFOLLOW, mode & 07777) != 0) return -1;
    ::fchmod(s.fd, static_cast<mode_t>(mode & 07777));  // the umask does not narrow the copy
    return 0;
}

namespace {

// Whether a descriptor can be named through /proc, which linkat needs for a
// file made without a name (the other way asks for a privilege).
bool procnames() {
    static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
    return ok;
}

// Errors that mean the file system or kernel has no unnamed files; an older kernel gives EISDIR,
// seeing a directory opened for writing. Others, such as ENOSPC, are real failures.
bool cannotmake(int err) {
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL || err == ENOSYS || err == EPERM;
}

}  // namespace

int dcreatunnamed(dosout& s, const std::string& dir, unsigned mode) {
    if (!procnames() || faultnounnamed) return DNOTSUP;
    if (openout(s, dir.empty() ? "." : dir, O_TMPFILE, mode & 07777) != 0) return cannotmake(errno) ? DNOTSUP : -1;
    ::fchmod(s.fd, static_cast<mode_t>(mode & 07777));  // the umask does not narrow the copy
    return 0;
}

// Takes the descriptor out of the stream, whose destructor then leaves it open; the caller must
// close it. When the flush fails, the stream keeps it.
int dkeep(dosout& s) {
    if (dflush(s) != 0) return -1;
    int fd = s.fd;
    s.fd = -1;
    return fd;
}

// Several files are synced by one syncfs through the first, so all must lie on the same file
// system. EINVAL and EROFS pass as success: there is nothing there to sync.
int dsyncfds(const int* fds, int n) {
    if (n <= 0) return 0;
    if (faulthit()) return -1;
    if (faultnosync) return 0;
    int r = n == 1 ? ::fsync(fds[0]) : ::syncfs(fds[0]);
    if (r == 0 && fsrecord != nullptr) fsnote(n == 1 ? 'f' : 'F', fds[0], std::string());
    return r == 0 || errno == EINVAL || errno == EROFS ? 0 : -1;
}

// The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the file itself. An
// existing name makes linkat fail; it is not replaced.
int dnamefd(int fd, const std::string& to) {
    if (faulthit()) return -1;
    std::string from = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return -1;
    fsnote('n', fd, std::string(), to);
    return 0;
}

int dclosefd(int& fd) {
    if (fd < 0) return -1;
    int held = fd;
    fd = -1;
    if (faulthit()) {
        ::close(held);
        return -1;
    }
    return ::close(held) == 0 ? 0 : -1;
}

int dsameowner(dosout& s, const fileid& like) {
    struct stat st;
    if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return -1;
    if (st.st_uid == like.uid && st.st_gid == like.gid) return 0;
    if (::fchown(s.fd, static_cast<uid_t>(like.uid), static_cast<gid_t>(like.gid)) == 0) {
        ::fchmod(s.fd, static_cast<mode_t>(like.mode & 07777));  // chown clears the set-id bits
        return 0;
    }
    ::fchmod(s.fd, static_cast<mode_t>(like.mode & 01777));
    return -1;
}

bool disopen(const dosout& s) { return s.fd >= 0; }

void dputc(int c, dosout& s) {
    if (s.fd < 0 && s.sink == nullptr) return;
    if (c == '\n') putbyte('\r', s);
    putbyte(static_cast<char>(c), s);
}

// Writes the bytes as they are, without putting a CR before an LF.
void dputraw(const char* bytes, std::size_t n, dosout& s) {
    if (s.fd < 0 && s.sink == nullptr) return;
    putbytes(bytes, n, s);
}

// Hands the old sink its remaining text before switching. Bytes buffered for a descriptor are
// discarded, so dflush has to come first if they matter.
void dsinkto(dosout& s, std::string* sink) {
    if (s.sink != nullptr) flushbuf(s);
    s.sink = sink;
    s.len = 0;
}

// Copies whole runs between LFs: "AB\nC" puts AB, then CR LF, then steps 3 on and puts C.
void dwrite(const char* text, std::size_t n, dosout& s) {
    if (s.fd < 0 && s.sink == nullptr) return;
    while (n > 0) {
        const void* nl = std::memchr(text, '\n', n);
        std::size_t run = nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - text);
        putbytes(text, run, s);
        if (nl == nullptr) break;
        putbyte('\r', s);
        putbyte('\n', s);
        text += run + 1;
        n -= run + 1;
    }
}

void dputs(const char* text, dosout& s) { dwrite(text, std::strlen(text), s); }

void dprintf(dosout& s, const char* fmt, ...) {
    std::array<char, 1024> line;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line.data(), line.size(), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < line.size()) {
        dwrite(line.data(), static_cast<std::size_t>(n), s);
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);  // rare: an overlong value
    // The first vsnprintf used up ap, so it is started again. 1023 characters still fit line; 1024
    // come here, as the NUL needs a place.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    dwrite(big.data(), static_cast<std::size_t>(n), s);
}

int dflush(dosout& s) {
    if (s.fd < 0) return -1;
    flushbuf(s);
    return s.error ? -1 : 0;
}

// Nothing is synced after a failed write, as the file is incomplete anyway.
int dsync(dosout& s) {
    if (dflush(s) != 0) return -1;
    if (faulthit()) {
        failed(s, EIO);
        return -1;
    }
    if (faultnosync) return 0;
    if (::fsync(s.fd) != 0 && errno != EINVAL && errno != EROFS) {
        failed(s, errno);
        return -1;
    }
    fsnote('f', s.fd, std::string());
    return 0;
}

// Unlike the reading stream's, closing twice gives -1. The error mark is cleared but err stays, so
// the reason can be read afterwards.
int dclose(dosout& s) {
    if (s.fd < 0) return -1;
    flushbuf(s);
    int fd = s.fd;
    s.fd = -1;
    if (faulthit()) {
        ::close(fd);
        failed(s, EIO);
    } else if (::close(fd) != 0) {
        failed(s, errno);
    }
    bool bad = s.error;
    s.error = false;
    return bad ? -1 : 0;
}

// Changes ASCII letters alone, whatever the locale; bytes from 0x80 up stay.
void upcase(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

void upcase(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

}  // namespace catalist
