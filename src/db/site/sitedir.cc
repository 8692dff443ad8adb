// The folder of a catalog site: its mark, which lists every file and folder
// that the site wrote; the check that a DIR holds nothing else, at any
// depth; the working mark of a run, which names the run and its folder and
// lists every name before it is made; and the working folders beside DIR
// that a killed run left, told from anything else by that mark; and the
// working folder's whole life, from its begin to its commit (sitefolder).
// Called by the site writer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <unordered_set>

#include "db/site/site.h"

namespace catadb {

namespace {

constexpr const char* MARK = SITEMARK;
constexpr std::string_view MARKHEAD = "catadb site 2\n";        // then the names, one a line
constexpr std::string_view MARKV1 = "catadb site 1\n";          // sites before the list: the mark alone
constexpr std::string_view WORKMARK = "catadb site working\n";  // then run, folder, inode, the names
constexpr std::string_view RUNTAG = "run ", FOLDERTAG = "folder ", INODETAG = "inode ";

std::string errtext(int e) { return std::strerror(e); }

// The names that a site of the first kind had: its top, and pages named by numbers.
bool v1name(const std::string& rel, bool isdir) {
    static const char* const top[] = {"index.html", "disks.html", "keywords.html",  "authors.html",
                                      "style.css",  "search.js",  "search-index.js"};
    if (rel.find('/') == std::string::npos) {
        if (isdir) return rel.size() == 1 && std::strchr("edka", rel[0]) != nullptr;
        return std::find(std::begin(top), std::end(top), rel) != std::end(top);
    }
    if (isdir || rel.size() < 3 || rel[1] != '/' || std::strchr("edka", rel[0]) == nullptr) return false;
    std::string_view n = std::string_view(rel).substr(2);
    if (n.find('/') != std::string_view::npos || n.size() < 6 || n.substr(n.size() - 5) != ".html") return false;
    for (char c : n.substr(0, n.size() - 5)) {
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'Z' || c == 'E' || c == 'B')) return false;
    }
    return true;
}

// Reads a whole small file; false when it cannot be read.
bool readall(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The walk of a site's folder: the first name (in byte order of the paths
// met) that the mark does not list, or why the walk failed.
struct sitewalk {
    const std::unordered_set<std::string_view>* listed = nullptr;  // null: a site of the first kind
    std::string stranger, failure;

    void note(const std::string& rel) {
        if (stranger.empty() || rel < stranger) stranger = rel;
    }
    void walk(const std::string& top, const std::string& rel) {
        std::string path = rel.empty() ? top : top + "/" + rel;
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) {
            failure = path + ": " + errtext(errno);
            return;
        }
        std::vector<std::pair<std::string, bool>> dirs;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string r = rel.empty() ? name : rel + "/" + name;
            if (rel.empty() && name == MARK) continue;
            struct stat st {};
            if (::lstat((top + "/" + r).c_str(), &st) != 0) {
                failure = top + "/" + r + ": " + errtext(errno);
                break;
            }
            bool isdir = S_ISDIR(st.st_mode);
            bool ok = (isdir || S_ISREG(st.st_mode)) &&
                      (listed != nullptr ? listed->count(isdir ? r + "/" : r) != 0 : v1name(r, isdir));
            if (!ok) {
                note(r);
            } else if (isdir) {
                dirs.emplace_back(r, true);
            }
        }
        ::closedir(d);
        for (const auto& [r, _] : dirs) {
            if (!failure.empty()) return;
            walk(top, r);
        }
    }
};

}  // namespace

std::string siteplace(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return "";
        return dir + ": " + errtext(errno);
    }
    if (S_ISLNK(st.st_mode)) return dir + ": a symbolic link, not a directory; refused";
    if (!S_ISDIR(st.st_mode)) return dir + ": not a directory; refused";
    std::string mark = dir + "/" + MARK;
    std::string text;
    bool marked = ::lstat(mark.c_str(), &st) == 0;
    if (!marked) {
        if (errno != ENOENT) return mark + ": " + errtext(errno);
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) return dir + ": " + errtext(errno);
        std::string first;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && (first.empty() || name < first)) first = name;
        }
        ::closedir(d);
        if (first.empty()) return "";
        return dir + ": holds " + first + " and no site of catadb (no " + MARK + "); refused";
    }
    if (!S_ISREG(st.st_mode) || !readall(mark, text)) {
        return dir + ": its " + MARK + " cannot be read; refused";
    }
    sitewalk w;
    std::unordered_set<std::string_view> names;
    if (text.compare(0, MARKHEAD.size(), MARKHEAD) == 0) {
        std::string_view rest = std::string_view(text).substr(MARKHEAD.size());
        while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            if (nl == std::string_view::npos) break;
            names.insert(rest.substr(0, nl));
            rest.remove_prefix(nl + 1);
        }
        w.listed = &names;
    } else if (text != MARKV1) {
        return dir + ": its " + MARK + " is not one that catadb site wrote; refused";
    }
    w.walk(dir, "");
    if (!w.failure.empty()) return w.failure;
    if (!w.stranger.empty()) return dir + ": holds " + w.stranger + ", which catadb site did not write; refused";
    return "";
}

std::string sitemark(std::vector<std::string> written) {
    std::sort(written.begin(), written.end());
    std::string o(MARKHEAD);
    for (const std::string& n : written) o += n + "\n";
    return o;
}

std::string siterunid() {
    static const char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = rd();
        for (int k = 0; k < 8; ++k, v >>= 4) id += hex[v & 15];
    }
    return id;
}

std::string siteworkmark(const std::string& run, const std::string& folder, unsigned long long inode,
                         const std::vector<std::string>& names) {
    std::string o(WORKMARK);
    o += std::string(RUNTAG) + run + "\n" + std::string(FOLDERTAG) + folder + "\n" + std::string(INODETAG) +
         std::to_string(inode) + "\n";
    for (const std::string& n : names) o += n + "\n";
    return o;
}

namespace {

// Why the folder at path (named name in its parent, open as fd) is not a
// working folder that a run left: "" when it is one. A working folder's mark
// says so, names a run, this folder by its name and inode (a copy or a
// renamed folder has another), and lists everything the folder holds.
std::string notleftover(const std::string& path, const std::string& name, int fd) {
    std::string text;
    int m = ::openat(fd, MARK, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m < 0) return errno == ENOENT ? std::string("no ") + MARK : std::string(MARK) + ": " + errtext(errno);
    struct stat st {};
    bool regular = ::fstat(m, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    ssize_t n;
    while (regular && (n = ::read(m, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(m);
    if (!regular) return std::string("its ") + MARK + " is not a file";
    std::unordered_set<std::string_view> names;
    sitewalk w;
    w.listed = &names;
    if (text.empty()) {
        // A run killed as it made its mark left it empty, and nothing else.
        w.walk(path, "");
        if (w.failure.empty() && w.stranger.empty()) return "";
        return std::string("its ") + MARK + " is empty";
    }
    if (text.compare(0, MARKHEAD.size(), MARKHEAD) == 0 || text == MARKV1) {
        return std::string("its ") + MARK + " marks a finished site";
    }
    if (text.compare(0, WORKMARK.size(), WORKMARK) != 0) {
        return std::string("its ") + MARK + " is not one that catadb site wrote";
    }
    // The lines after the head; a last line without its end is a name that
    // was being listed when the run ended, so nothing of that name was made.
    std::vector<std::string_view> lines;
    std::string_view rest = std::string_view(text).substr(WORKMARK.size());
    for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
        lines.push_back(rest.substr(0, nl));
    }
    auto tagged = [&](std::size_t i, std::string_view tag) {
        return i < lines.size() && lines[i].compare(0, tag.size(), tag) == 0 ? lines[i].substr(tag.size())
                                                                             : std::string_view();
    };
    std::string_view run = tagged(0, RUNTAG), folder = tagged(1, FOLDERTAG), inode = tagged(2, INODETAG);
    if (run.empty() || folder.empty() || inode.empty()) return std::string("its ") + MARK + " names no run";
    if (::fstat(fd, &st) != 0) return errtext(errno);
    if (folder != name || inode != std::to_string(static_cast<unsigned long long>(st.st_ino))) {
        return std::string("its ") + MARK + " was written in another folder";
    }
    names.insert(lines.begin() + 3, lines.end());
    w.walk(path, "");
    if (!w.failure.empty()) return w.failure;
    if (!w.stranger.empty()) return "it holds " + w.stranger + ", which its " + MARK + " does not list";
    return "";
}

}  // namespace

std::string siteremove(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errtext(errno);
    std::vector<std::string> inside;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != MARK) inside.push_back(n);
    }
    ::closedir(d);
    std::error_code ec;
    for (const std::string& n : inside) {
        std::filesystem::remove_all(path + "/" + n, ec);  // links are removed, not followed
        if (ec) return n + ": " + ec.message();
    }
    if (::unlink((path + "/" + MARK).c_str()) != 0 && errno != ENOENT) return errtext(errno);
    if (::rmdir(path.c_str()) != 0) return errtext(errno);
    return "";
}

std::vector<siteleftover> siteleftovers(const std::string& parent, const std::string& base) {
    std::vector<siteleftover> seen;
    std::string head = "." + base + ".catadb-";
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr) return seen;
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, head.size(), head) != 0) continue;
        std::string tail = name.substr(head.size());
        if (tail.size() == 10 && tail.compare(6, 4, ".old") == 0) tail.resize(6);
        if (tail.size() != 6) continue;
        bool ok = true;
        for (char c : tail) {
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        }
        if (ok) found.push_back(name);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
        std::string path = parent + "/" + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            seen.push_back({path, false, errno == ENOTDIR || errno == ELOOP ? "not a directory" : errtext(errno)});
            continue;
        }
        // A run that is still going holds its working folder locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        siteleftover left{path, false, notleftover(path, name, fd)};
        if (left.why == std::string("no ") + MARK) {
            // A run killed before it wrote its mark left the folder empty:
            // rmdir removes nothing else.
            if (::rmdir(path.c_str()) == 0) left = {path, true, ""};
        } else if (left.why.empty()) {
            left.ours = true;
            left.why = siteremove(path);
        }
        seen.push_back(left);
        ::close(fd);
    }
    return seen;
}

void siteretire(const std::string& path, const std::string& run) {
    std::error_code ec;
    int fd = sitelock(path);
    if (fd < 0) {
        std::filesystem::remove_all(path, ec);  // a file system without locks: as it is
        return;
    }
    struct stat st {};
    std::vector<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(path).string();
        if (rel == MARK) continue;
        names.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    std::string name = std::filesystem::path(path).filename().string();
    std::string next = path + "/" + MARK + ".new", text;
    if (!ec && ::fstat(fd, &st) == 0) {
        names.push_back(std::string(MARK) + ".new");
        text = siteworkmark(run, name, static_cast<unsigned long long>(st.st_ino), names);
    }
    std::FILE* f = text.empty() ? nullptr : std::fopen(next.c_str(), "wbx");
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (ok) ok = ::rename(next.c_str(), (path + "/" + MARK).c_str()) == 0;
#ifdef CATADB_TESTHOOKS
    // The end-to-end test ends the run here, the old site half removed.
    if (const char* v = std::getenv("CATADB_TEST_SITEKILL"); ok && v != nullptr && std::string(v) == "retire") {
        siteremove(path + "/d");
        ::raise(SIGKILL);
    }
#endif
    if (ok) {
        siteremove(path);
    } else {
        std::filesystem::remove_all(path, ec);  // its mark could not be turned: as it is
    }
    ::close(fd);
}

int sitelock(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

sitefolder::sitefolder(const std::string& target) : dir(target) {
    if (dir.empty()) throw siteerror{"site: an empty directory name"};
    std::string why = siteplace(dir);
    if (!why.empty()) throw siteerror{why};
    clean = dir;
    while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
    std::filesystem::path top(clean);
    std::filesystem::path parent = top.parent_path();
    if (parent.empty()) parent = ".";
    std::string base = top.filename().string();
    // What runs that were killed left beside is removed; a folder that only
    // looks like it is named and left alone.
    for (const siteleftover& left : siteleftovers(parent.string(), base)) {
        std::string shown = top.parent_path().empty() ? left.path.substr(2) : left.path;  // without "./"
        if (left.ours && left.why.empty()) {
            std::fprintf(stderr, "catadb: removed %s, left by a site run that did not finish\n", shown.c_str());
        } else if (left.ours) {
            std::fprintf(stderr, "catadb: %s, left by a site run that did not finish, cannot be removed: %s\n",
                         shown.c_str(), left.why.c_str());
        } else {
            std::fprintf(stderr, "catadb: left %s alone: not a working folder that a site run left (%s)\n",
                         shown.c_str(), left.why.c_str());
        }
    }
    runid = siterunid();
    std::string tmpl = (parent / ("." + base + ".catadb-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw siteerror{parent.string() + ": " + errtext(errno)};
    tmp = tmpl;
    try {
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::chmod(tmp.c_str(), 0777 & ~mask) != 0) throw siteerror{tmp + ": " + errtext(errno)};
        lock = sitelock(tmp);
        struct stat made {};
        if (::lstat(tmp.c_str(), &made) != 0) throw siteerror{tmp + ": " + errtext(errno)};
        ino = static_cast<unsigned long long>(made.st_ino);
    } catch (...) {
        siteremove(tmp);
        if (lock >= 0) ::close(lock);
        throw;
    }
}

sitefolder::~sitefolder() {
    if (!committed) siteremove(tmp);
    if (lock >= 0) ::close(lock);
}

void sitefolder::commit() {
    // In place in one step: an earlier site is exchanged with the new one,
    // so that the directory always holds a whole site, then removed.
    std::string why = siteplace(dir);
    if (!why.empty()) throw siteerror{why};
    struct stat st {};
    if (::lstat(clean.c_str(), &st) == 0) {
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, clean.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) throw siteerror{dir + ": " + errtext(errno)};
            // A file system without the exchange: the old site aside, the new in its place.
            std::string old = tmp + ".old";
            if (::rename(clean.c_str(), old.c_str()) != 0) throw siteerror{dir + ": " + errtext(errno)};
            if (::rename(tmp.c_str(), clean.c_str()) != 0) {
                int e = errno;
                ::rename(old.c_str(), clean.c_str());
                throw siteerror{dir + ": " + errtext(e)};
            }
            siteretire(old, runid);
        } else {
            siteretire(tmp, runid);  // the earlier site, now beside
        }
    } else if (::rename(tmp.c_str(), clean.c_str()) != 0) {
        throw siteerror{dir + ": " + errtext(errno)};
    }
    committed = true;
}

}  // namespace catadb
