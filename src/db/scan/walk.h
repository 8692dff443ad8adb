// The scan's walk of a tree, in the order of its paths, and the pairs of
// names that the scan holds for a million files in blocks of bytes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace catadb {

// A file the walk found: its path below the root and what stat says of it.
struct walked {
    std::string path;
    unsigned long long size, dev, ino;
    long long mtime, ctime;  // nanoseconds since 1970
};

// Whether name matches one of patterns, as DOS matches them.
bool matches(const std::vector<std::string>& patterns, const char* name);

// The walked file at path of what stat said, id.
walked walkedof(std::string path, const catalist::fileid& id);

// Pairs of names held compactly: the bytes of each pair one after the other,
// each part ending in a NUL, in blocks of a MiB, read back in the order they
// were put (a scan may list a million files to read).
class nameblocks {
public:
    void add(std::string_view a, std::string_view b) {
        std::size_t need = a.size() + b.size() + 2;
        if (blocks.empty() || blocks.back().size() + need > blocks.back().capacity()) {
            blocks.emplace_back();
            blocks.back().reserve(need > BLOCK ? need : BLOCK);
        }
        std::string& c = blocks.back();
        c.append(a);
        c.push_back('\0');
        c.append(b);
        c.push_back('\0');
        ++count;
    }
    struct cursor {
        std::size_t block = 0, at = 0;
    };
    // The pair at k; k moves to the next one. Needs one there.
    std::pair<std::string_view, std::string_view> next(cursor& k) const {
        if (k.at == blocks[k.block].size()) {
            ++k.block;
            k.at = 0;
        }
        const char* p = blocks[k.block].data() + k.at;
        std::string_view a(p);
        std::string_view b(p + a.size() + 1);
        k.at += a.size() + b.size() + 2;
        return {a, b};
    }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

private:
    static constexpr std::size_t BLOCK = 1 << 20;
    std::vector<std::string> blocks;
    std::size_t count = 0;
};

// The walk of a tree: the files below it whose names match, in the order of
// their paths below the root (bytewise), one at a time. A directory is read
// whole when the walk comes to it, its names in one block of bytes, and only
// the directories on the way down to the current one are held. Hidden entries
// (below the root) and their trees are left out, links are not followed into
// directories; regular files and links to them whose name matches are kept.
//
// Depth costs no descriptors: the root and at most MAXOPEN directories below
// it are open at a time (fewer when the process runs out of descriptors);
// one that was closed is opened again from its nearest open ancestor, name
// by name, and must be the same directory. A directory that cannot be read,
// or not read through, is listed in unread, so that the scan keeps what the
// catalog holds below it.
class treewalk {
public:
    treewalk(const std::string& from, const std::vector<std::string>& pats) : start(from), patterns(pats) {
        int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            notread("", std::strerror(errno));
            return;
        }
        enter(fd, "");
    }
    treewalk(const treewalk&) = delete;
    treewalk& operator=(const treewalk&) = delete;
    ~treewalk() {
        for (dirframe& d : stack) shut(d);
    }

    // A directory that was not read (or not through): its path below the
    // root without the last '/' ("" for the root itself), and why.
    struct unreaddir {
        std::string rel, why;
    };
    std::vector<unreaddir> unread;  // in the order the walk came to them

    // The next file, or false after the last.
    bool next(walked& f) {
        while (!stack.empty()) {
            dirframe& d = stack.back();
            if (d.at == d.ents.size()) {
                shut(d);
                stack.pop_back();
                continue;
            }
            if (d.dir == nullptr && !reopen()) {
                stack.pop_back();
                continue;
            }
            const char* name = d.names.data() + d.ents[d.at++];
            std::size_t len = std::strlen(name);
            if (name[len - 1] == '/') {
                std::string sub(name, len - 1);
                int fd = openunder(d.fd(), sub, stack.size() - 1);
                if (fd < 0) {
                    // one deleted or replaced since the read of its parent is gone, as a file would be
                    int err = errno;
                    if (err != ENOENT && err != ENOTDIR && err != ELOOP) notread(d.rel + sub, std::strerror(err));
                    continue;
                }
                enter(fd, d.rel + sub + "/");
                continue;
            }
            struct stat st;
            if (::fstatat(d.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) unreadable(d, std::strerror(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode) && ::fstatat(d.fd(), name, &st, 0) != 0) continue;  // a link to nothing
            if (!S_ISREG(st.st_mode)) continue;
            catalist::fileid id = catalist::statid(st);
            f.path.assign(d.rel).append(name, len);
            f.size = id.size;
            f.dev = id.dev;
            f.ino = id.ino;
            f.mtime = id.mtimesec * 1000000000LL + id.mtimensec;
            f.ctime = id.ctimesec * 1000000000LL + id.ctimensec;
            return true;
        }
        return false;
    }

    // The most directories below the root that are open at once.
    static constexpr std::size_t MAXOPEN = 16;

private:
    // A directory on the way down: its entries' names, each ending in a NUL
    // and a directory's in a '/' before it, and their offsets in the order
    // of the paths below it.
    struct dirframe {
        DIR* dir = nullptr;  // open for the stat of its entries, or closed for another's sake
        int fd() const { return ::dirfd(dir); }
        std::string rel;                      // its path below the root and a '/' ("" for the root)
        unsigned long long dev = 0, ino = 0;  // which directory it is
        bool partial = false;                 // listed in unread already
        std::string names;
        std::vector<std::uint32_t> ents;
        std::size_t at = 0;  // the next entry
    };

    void notread(std::string rel, std::string why) { unread.push_back({std::move(rel), std::move(why)}); }

    // Lists d in unread, once.
    void unreadable(dirframe& d, std::string why) {
        if (d.partial) return;
        d.partial = true;
        std::string rel = d.rel;
        if (!rel.empty()) rel.pop_back();
        notread(std::move(rel), std::move(why));
    }

    void shut(dirframe& d) {
        if (d.dir == nullptr) return;
        ::closedir(d.dir);
        d.dir = nullptr;
        --open;
    }

    // Closes the shallowest open directory below the root other than the
    // one at keep: whether there was one.
    bool shed(std::size_t keep) {
        for (std::size_t i = 1; i < stack.size(); ++i) {
            if (i != keep && stack[i].dir != nullptr) {
                shut(stack[i]);
                return true;
            }
        }
        return false;
    }

    // The directory name in the one open at fd, opened; when the process
    // has no descriptor left, another directory (not the one at keep) is
    // closed for it. -1 and errno when it cannot be opened.
    int openunder(int fd, const std::string& name, std::size_t keep) {
        for (;;) {
            int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0 || (errno != EMFILE && errno != ENFILE) || !shed(keep)) return sub;
        }
    }

    // Opens the innermost directory again, from its nearest open ancestor
    // (the root is never closed), name by name: whether it is the directory
    // read before; if not, it is listed in unread.
    bool reopen() {
        std::size_t top = stack.size() - 1, from = top;
        while (from > 0 && stack[from - 1].dir == nullptr) --from;
        int at = stack[from - 1].fd(), fd = -1;
        for (std::size_t i = from; i <= top; ++i) {
            std::string name = stack[i].rel.substr(0, stack[i].rel.size() - 1);
            name.erase(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
            fd = openunder(at, name, from - 1);
            std::string why = fd < 0 ? std::strerror(errno) : "";
            if (at != stack[from - 1].fd()) ::close(at);
            struct stat st;
            if (fd >= 0 && (::fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != stack[i].dev ||
                            static_cast<unsigned long long>(st.st_ino) != stack[i].ino)) {
                ::close(fd);
                fd = -1;
                why = "moved during the scan";
            }
            if (fd < 0) {
                unreadable(stack[top], why);
                return false;
            }
            at = fd;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            unreadable(stack[top], std::strerror(errno));
            ::close(fd);
            return false;
        }
        stack[top].dir = dir;
        opened(top);
        return true;
    }

    // Counts a directory just opened, at index i of the stack, and keeps
    // to the bound.
    void opened(std::size_t i) {
        ++open;
        if (open > MAXOPEN + 1) shed(i);
    }

    // Reads the directory open at fd, whose path below the root is rel.
    void enter(int fd, std::string rel) {
        dirframe d;
        d.rel = std::move(rel);
        struct stat st;
        DIR* dir = ::fstat(fd, &st) == 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            std::string why = std::strerror(errno);
            ::close(fd);
            unreadable(d, why);
            return;
        }
        d.dev = static_cast<unsigned long long>(st.st_dev);
        d.ino = static_cast<unsigned long long>(st.st_ino);
        for (;;) {
            errno = 0;
            const struct dirent* e = ::readdir(dir);
            if (e == nullptr) {
                if (errno != 0) unreadable(d, std::strerror(errno));
                break;
            }
            const char* n = e->d_name;
            if (n[0] == '.') continue;  // hidden, and . and ..
            bool isdir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat es;
                if (::fstatat(::dirfd(dir), n, &es, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno != ENOENT) unreadable(d, std::strerror(errno));
                    continue;
                }
                isdir = S_ISDIR(es.st_mode);
            }
            if (!isdir && !matches(patterns, n)) continue;
            if (d.names.size() > UINT32_MAX - 512) break;  // no directory holds 4 GiB of names
            d.ents.push_back(static_cast<std::uint32_t>(d.names.size()));
            d.names.append(n);
            if (isdir) d.names.push_back('/');
            d.names.push_back('\0');
        }
        d.dir = dir;
        const char* base = d.names.data();
        std::sort(d.ents.begin(), d.ents.end(),
                  [base](std::uint32_t a, std::uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
        d.ents.shrink_to_fit();
        stack.push_back(std::move(d));
        opened(stack.size() - 1);
    }

    std::string start;
    const std::vector<std::string>& patterns;
    std::vector<dirframe> stack;
    std::size_t open = 0;  // directories open, the root's included
};

}  // namespace catadb
