// The folder of a catalog site: its mark, which lists every file and folder
// that the site wrote; the check that a DIR holds nothing else, at any
// depth; and the working folders beside DIR that a killed run left. Called
// by the site writer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "db/site.h"

namespace catadb {

namespace {

constexpr const char* MARK = SITEMARK;
// A folder's name stands in the list with a slash at its end, since the walk looks it up as "e/"
// and a file as "e/1.html".
constexpr std::string_view MARKHEAD = "catadb site 2\n";   // then the names, one a line
constexpr std::string_view MARKV1 = "catadb site 1\n";     // sites before the list: the mark alone
// siteplace takes this text for no site and refuses a DIR that holds it, while siteleftovers
// counts it as a folder to clear.
constexpr std::string_view WORKMARK = "catadb site working\n";

std::string errtext(int e) { return std::strerror(e); }

// The names that a site of the first kind had: its top, and pages named by numbers.
bool v1name(const std::string& rel, bool isdir) {
    static const char* const top[] = {"index.html", "disks.html", "keywords.html", "authors.html",
                                      "style.css",  "search.js",  "search-index.js"};
    if (rel.find('/') == std::string::npos) {
        if (isdir) return rel.size() == 1 && std::strchr("edka", rel[0]) != nullptr;
        return std::find(std::begin(top), std::end(top), rel) != std::end(top);
    }
    // The shortest rel let through is a letter, a slash and one character more; the tests below
    // then narrow it to a page directly in that folder.
    if (isdir || rel.size() < 3 || rel[1] != '/' || std::strchr("edka", rel[0]) == nullptr) return false;
    std::string_view n = std::string_view(rel).substr(2);
    // Six characters are one before ".html" at least. So "e/12-3.html" goes on with "12-3" to the
    // loop, "e/.html" fails here, and "e/x.html" fails in the loop.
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
    // fread gives 0 at the end and on an error alike, so ferror tells them apart, and it must be
    // asked before fclose ends the stream. After a failure out may hold the bytes read so far.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The walk of a site's folder: the first name (in byte order of the paths
// met) that the mark does not list, or why the walk failed.
struct sitewalk {
    // The views point into the text of the mark that siteplace read, which must outlive the walk.
    const std::unordered_set<std::string_view>* listed = nullptr;  // null: a site of the first kind
    std::string stranger, failure;

    void note(const std::string& rel) {
        // readdir gives names in no set order; keeping the smallest makes the message the same
        // from run to run.
        if (stranger.empty() || rel < stranger) stranger = rel;
    }
    void walk(const std::string& top, const std::string& rel) {
        std::string path = rel.empty() ? top : top + "/" + rel;
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) {
            failure = path + ": " + errtext(errno);
            return;
        }
        // The folders are kept here and walked after closedir, so that one DIR is open at a time,
        // however deep the site goes.
        std::vector<std::pair<std::string, bool>> dirs;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string r = rel.empty() ? name : rel + "/" + name;
            // The mark does not list itself. Its name is passed over at the top alone; deeper down
            // it is judged like other names.
            if (rel.empty() && name == MARK) continue;
            struct stat st{};
            // lstat does not follow a symbolic link, so a link is neither folder nor regular file
            // below: it becomes a stranger, and the walk does not leave the site through it.
            if (::lstat((top + "/" + r).c_str(), &st) != 0) {
                failure = top + "/" + r + ": " + errtext(errno);
                break;
            }
            bool isdir = S_ISDIR(st.st_mode);
            // The slash makes the kind count too: where the mark lists "e/", a plain file named
            // "e" is a stranger.
            bool ok = (isdir || S_ISREG(st.st_mode)) &&
                      (listed != nullptr ? listed->count(isdir ? r + "/" : r) != 0 : v1name(r, isdir));
            if (!ok) {
                // A strange folder is noted but not entered, as its own name is reason enough to
                // refuse.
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

// Returns "" when dir can take a site: it does not exist, is empty, or holds a site and nothing
// else. Otherwise the text says why not.
std::string siteplace(const std::string& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return "";
        return dir + ": " + errtext(errno);
    }
    if (S_ISLNK(st.st_mode)) return dir + ": a symbolic link, not a directory; refused";
    if (!S_ISDIR(st.st_mode)) return dir + ": not a directory; refused";
    std::string mark = dir + "/" + MARK;
    std::string text;
    // This refills st, which held dir until now; the test for a regular file below reads the
    // mark's mode from it.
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
            // A last line without its newline is dropped, not half believed. With
            // "index.html\ne/\ne/1.ht" the names are "index.html" and "e/", so a file e/1.html is
            // then refused.
            if (nl == std::string_view::npos) break;
            names.insert(rest.substr(0, nl));
            rest.remove_prefix(nl + 1);
        }
        // Set even when the list is empty: a mark of the head alone permits no other name, while
        // null would bring in the rules of v1name.
        w.listed = &names;
    } else if (text != MARKV1) {
        return dir + ": its " + MARK + " is not one that catadb site wrote; refused";
    }
    w.walk(dir, "");
    // A failure comes first, because a walk cut short may not have met the smallest stranger.
    if (!w.failure.empty()) return w.failure;
    if (!w.stranger.empty()) return dir + ": holds " + w.stranger + ", which catadb site did not write; refused";
    return "";
}

// The names must come as the walk looks them up: relative to the top, folders with a slash at the
// end, no newline inside. Given "style.css" and "e/", the lines after the head are "e/" and
// "style.css".
std::string sitemark(std::vector<std::string> written) {
    std::sort(written.begin(), written.end());
    std::string o(MARKHEAD);
    for (const std::string& n : written) o += n + "\n";
    return o;
}

std::string siteworkmark() { return std::string(WORKMARK); }

// Returns the paths it removed. A folder that cannot be read, judged, locked or fully removed is
// left out without an error.
std::vector<std::string> siteleftovers(const std::string& parent, const std::string& base) {
    std::vector<std::string> removed;
    std::string head = "." + base + ".catadb-";
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr) return removed;
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, head.size(), head) != 0) continue;
        std::string tail = name.substr(head.size());
        // Cuts "aB3xYz.old" to "aB3xYz", so both forms pass the same test: six ASCII letters or
        // digits.
        if (tail.size() == 10 && tail.compare(6, 4, ".old") == 0) tail.resize(6);
        if (tail.size() != 6) continue;
        bool ok = true;
        for (char c : tail) {
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        }
        if (ok) found.push_back(name);
    }
    ::closedir(d);
    // Removal starts after the listing is closed, so the folder does not change while it is read,
    // and the sort gives the result a steady order.
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
        std::string path = parent + "/" + name;
        struct stat st{};
        // A symbolic link with a fitting name is skipped here, as lstat sees the link and not its
        // target.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Ours when it carries a mark of a site, or nothing yet.
        std::string text;
        bool ours = readall(path + "/" + MARK, text) &&
                    (text == WORKMARK || text.compare(0, MARKHEAD.size(), MARKHEAD) == 0 || text == MARKV1);
        if (!ours) {
            std::error_code ec;
            // An error while looking counts as not empty, so a folder that cannot be judged stays.
            ours = std::filesystem::is_empty(path, ec) && !ec;
        }
        if (!ours) continue;
        // A run that is still going holds its working folder locked.
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        // LOCK_NB makes flock fail at once when another holds the lock. The system drops a lock
        // when its process dies, so a killed run's folder is idle. The lock is kept until after
        // the removal, so that sitelock on that folder fails meanwhile.
        bool idle = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (idle) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            if (!ec) removed.push_back(path);
        }
        ::close(fd);
    }
    return removed;
}

// Returns a descriptor that carries the lock: the caller keeps it open as long as the lock is
// needed, and closing it gives the lock up. A folder that cannot be opened and one locked
// elsewhere both give -1.
int sitelock(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace catadb
