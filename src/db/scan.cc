// The scan: walks the operands in the order of their paths, compares each
// file with what the catalog holds for it (read in the same order), checks the new and changed files in the worker
// threads of catalist's checking ahead (base/ahead.h; taken back in the
// walk's order, so that the catalog comes out the same with any number of
// threads), and stores files, entries, records, search rows and findings in
// one transaction. Also the findings command. Every value goes to the database as a bound parameter.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/ahead.h"
#include "db/findfmt.h"
#include "db/output.h"
#include "db/progress.h"
#include "db/scan.h"

namespace catadb {

using namespace catalist;

const std::vector<std::string> defaultpatterns = {"*.c", "*.h"};

namespace {

// A file the walk found: its path below the root and what stat says of it.
struct walked {
    std::string path;
    unsigned long long size, dev, ino;
    long long mtime, ctime;  // nanoseconds since 1970
};

bool matches(const std::vector<std::string>& patterns, const char* name) {
    for (const std::string& p : patterns) {
        if (dosmatch(p.c_str(), name)) return true;
    }
    return false;
}

std::string num(long long v) { return std::to_string(v); }
std::string num(unsigned long long v) { return std::to_string(static_cast<long long>(v)); }

walked walkedof(std::string path, const fileid& id) {
    return {std::move(path), id.size, id.dev, id.ino, id.mtimesec * 1000000000LL + id.mtimensec,
            id.ctimesec * 1000000000LL + id.ctimensec};
}

// The time a scan starts, by the clock the file system stamps files with:
// the coarse one, which a stamp may equal however fine its digits.
long long scanclock() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Whether f, as a scan that started at start read it, may still change
// without its size and times showing it: when a time of it is not older
// than the scan, a later write within the same tick of the clock stamps the
// same times. A file system that keeps whole seconds (or two, FAT) stamps a
// whole second the same. Such a file is stored with the change time NOTYET
// and read again by the next scan (git's index has the same rule).
bool racy(const walked& f, long long start) {
    constexpr long long SEC = 1000000000LL;
    long long newest = f.mtime > f.ctime ? f.mtime : f.ctime;
    if (f.mtime % SEC == 0 && f.ctime % SEC == 0) return newest + 2 * SEC > start;
    return newest >= start;
}
constexpr long long NOTYET = -1;

// Pairs of names held compactly: the bytes of each pair one after the other,
// each part ending in a NUL, in blocks of a MiB, read back in the order they
// were put (a scan may list a million files to read).
class namelist {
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
class treewalk {
public:
    treewalk(const std::string& from, const std::vector<std::string>& pats) : start(from), patterns(pats) {
        int fd = ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                stopped = errno;
            } else {
                unread.push_back(start);
            }
            return;
        }
        enter(fd, "");
    }
    treewalk(const treewalk&) = delete;
    treewalk& operator=(const treewalk&) = delete;
    ~treewalk() {
        for (dirframe& d : stack) ::closedir(d.dir);
    }

    std::vector<std::string> unread;  // directories that could not be read, as the walk reached them
    int stopped = 0;                  // errno when the walk could not begin

    // The next file, or false after the last.
    bool next(walked& f) {
        while (!stack.empty()) {
            dirframe& d = stack.back();
            if (d.at == d.ents.size()) {
                ::closedir(d.dir);
                stack.pop_back();
                continue;
            }
            const char* name = d.names.data() + d.ents[d.at++];
            std::size_t len = std::strlen(name);
            if (name[len - 1] == '/') {
                std::string sub(name, len - 1);
                int fd = ::openat(d.fd(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                std::string rel = d.rel + sub + "/";
                if (fd < 0) {
                    rel.pop_back();
                    unread.push_back(start == "/" ? "/" + rel : start + "/" + rel);
                    continue;
                }
                enter(fd, std::move(rel));
                continue;
            }
            struct stat st;
            if (::fstatat(d.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode) && ::fstatat(d.fd(), name, &st, 0) != 0) continue;
            if (!S_ISREG(st.st_mode)) continue;
            fileid id = statid(st);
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

private:
    // A directory on the way down: its entries' names, each ending in a NUL
    // and a directory's in a '/' before it, and their offsets in the order
    // of the paths below it.
    struct dirframe {
        DIR* dir = nullptr;  // open for the stat of its entries
        int fd() const { return ::dirfd(dir); }
        std::string rel;  // its path below the root and a '/' ("" for the root)
        std::string names;
        std::vector<std::uint32_t> ents;
        std::size_t at = 0;  // the next entry
    };

    // Reads the directory open at fd, whose path below the root is rel.
    void enter(int fd, std::string rel) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        dirframe d;
        d.rel = std::move(rel);
        while (const struct dirent* e = ::readdir(dir)) {
            const char* n = e->d_name;
            if (n[0] == '.') continue;  // hidden, and . and ..
            bool isdir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                isdir = S_ISDIR(st.st_mode);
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
        std::sort(d.ents.begin(), d.ents.end(), [base](std::uint32_t a, std::uint32_t b) {
            return std::strcmp(base + a, base + b) < 0;
        });
        d.ents.shrink_to_fit();
        stack.push_back(std::move(d));
    }

    std::string start;
    const std::vector<std::string>& patterns;
    std::vector<dirframe> stack;
};

// An operand as the scan takes it: the root that paths are stored below,
// and the one file when it names a file.
struct operand {
    std::string root, file;  // file: empty for a directory
};

std::string trimmed(std::string p) {
    while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool readoperand(const std::string& typed, operand& op, std::string& why) {
    std::string p = trimmed(typed);
    struct stat st;
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        why = typed + ": " + std::strerror(p.empty() ? ENOENT : errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        op.root = p;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        why = typed + ": neither a directory nor a regular file";
        return false;
    }
    std::size_t cut = p.rfind('/');
    op.root = cut == std::string::npos ? "." : cut == 0 ? "/" : p.substr(0, cut);
    op.file = cut == std::string::npos ? p : p.substr(cut + 1);
    return true;
}


// A file of the catalog: its id, and size, time and identity as stored.
struct knownfile {
    std::string id, size, mtime, ctime, dev, ino;
};

// The columns of files that a scan compares, and the known file of a row of them.
constexpr const char* KNOWNCOLS = "id, path, size, mtime, ctime, dev, ino";
knownfile knownof(const dbrow& r) { return {r[0], r[2], r[3], r[4], r[5], r[6]}; }

// Whether the walked file is as the catalog holds it, so that it is not read again.
bool unchangedas(const knownfile& k, const walked& f) {
    return k.size == num(f.size) && k.mtime == num(f.mtime) && k.ctime == num(f.ctime) && k.dev == num(f.dev) &&
           k.ino == num(f.ino);
}

// Where the scan lists its files and counts: standard output, or standard
// error when a JSON or SARIF document of the findings follows on standard output.
std::FILE* reportto = stdout;

// A line of the scan's listing, with a progress line put aside for it.
void listline(const std::string& s) { progressput(reportto, s); }

using scanpool = aheadpool<checkedfile>;
using scanstep = aheadstep<checkedfile>;

// What a worker does with a file step: the check, results into the step's own.
void checkstep(scanstep& s) { checkfile(s.result, s.list); }

class scanner {
public:
    explicit scanner(backend& b) : db(b) {}

    long added = 0, changed = 0, removed = 0, unchanged = 0;
    long unread = 0, failed = 0;  // files not read; of them, those that were there

    // Walks the operand's tree in the order of its paths and, beside it, the
    // files the catalog holds of its root in the same order, one of each at a
    // time: a walked file the catalog does not hold is new, one it holds as
    // it is now is unchanged, one that differs has changed, and what the
    // catalog holds and the walk does not find is gone. Only the files to
    // read and the gone ones are kept, compactly.
    void scan(const operand& op, const std::vector<std::string>& patterns) {
        db.lockroot(op.root);
        std::unique_ptr<treewalk> walk;
        std::string start = op.root;
        if (op.file.empty()) {
            // A root that is a link to a directory is walked through it.
            struct stat st;
            if (::lstat(start.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) start += "/.";
            walk = std::make_unique<treewalk>(start, patterns);
        }
        namelist toread;  // path below the root, and the file's id ("" for a new file)
        namelist gone;    // stored path, and id
        walked f;
        std::string fs;     // f's path as stored
        bool have = false;  // f is a walked file not yet compared
        bool odd = false;   // a walked path is stored other than as it reads: the orders may differ
        std::size_t found = 0;
        bool onefile = !op.file.empty();
        auto pull = [&]() {
            if (walk) {
                have = walk->next(f);
            } else {
                fileid id = onefile ? dpathstat(shownpath(op.root, op.file)) : fileid{};
                onefile = false;
                have = id.valid && S_ISREG(id.mode);
                if (have) f = walkedof(op.file, id);
            }
            if (!have) return;
            fs = stored(f.path);
            if (fs != f.path) odd = true;
            if ((++found & 255) == 0 && meter.ready()) {
                progressshow(op.root + ": " + std::to_string(found) + " files found");
            }
        };
        auto take = [&](const dbrow& r) {
            while (have && fs < r[1]) {
                toread.add(f.path, "");
                pull();
            }
            if (have && fs == r[1]) {
                if (unchangedas(knownof(r), f)) {
                    ++unchanged;
                } else {
                    toread.add(f.path, r[0]);
                }
                pull();
                return;
            }
            gone.add(r[1], r[0]);
        };
        pull();
        std::string order = " ORDER BY " + db.bytewise("path");
        if (op.file.empty()) {
            db.query(std::string("SELECT ") + KNOWNCOLS + " FROM files WHERE root = $1" + order, {stored(op.root)},
                     take);
        } else {
            db.query(std::string("SELECT ") + KNOWNCOLS + " FROM files WHERE root = $1 AND path = $2",
                     {stored(op.root), stored(op.file)}, take);
        }
        while (have) {
            toread.add(f.path, "");
            pull();
        }
        if (odd && !gone.empty()) settle(op, toread, gone);
        if (walk) {
            if (walk->stopped != 0) say(op.root + ": the walk stopped: " + std::strerror(walk->stopped));
            for (const std::string& d : walk->unread) say(d + ": cannot read the directory; its files are left out");
            walk.reset();
        }
        // What the catalog holds of this root and the walk did not find is gone.
        namelist::cursor k;
        for (std::size_t i = 0; i < gone.size(); ++i) {
            auto [path, id] = gone.next(k);
            dropfile(std::string(id));
            ++removed;
            listline("removed " + shownpath(op.root, std::string(path)) + "\n");
        }
#ifdef CATADB_TESTHOOKS
        // The end-to-end test makes a file of this scan vanish here, between
        // the walk and the read: the one it names by its shown path. Only a
        // build with its tests has this hook.
        if (const char* v = std::getenv("CATADB_TEST_VANISH"); v != nullptr) {
            namelist::cursor c;
            for (std::size_t i = 0; i < toread.size(); ++i) {
                if (shownpath(op.root, std::string(toread.next(c).first)) == v) ::unlink(v);
            }
        }
#endif
        check(op, toread);
    }

private:
    // A path or root as stored.
    std::string stored(const std::string& p) const { return db.stored(p); }

    void dropcontent(const std::string& id) {
        db.query(std::string("DELETE FROM search WHERE ") + db.searchkey() +
                     " IN (SELECT id FROM entries WHERE source = $1)",
                 {id}, [](const dbrow&) {});
        db.query("DELETE FROM records WHERE entry IN (SELECT id FROM entries WHERE source = $1)", {id},
                 [](const dbrow&) {});
        db.query("DELETE FROM entries WHERE source = $1", {id}, [](const dbrow&) {});
        db.query("DELETE FROM findings WHERE source = $1", {id}, [](const dbrow&) {});
    }

    void dropfile(const std::string& id) {
        dropcontent(id);
        db.query("DELETE FROM files WHERE id = $1", {id}, [](const dbrow&) {});
    }

    // Where a walked path is stored in other bytes than its own, the
    // catalog's order and the walk's may differ, so that a file taken for new
    // is one of those taken for gone: these are matched by their stored
    // paths, and the file is looked at again.
    void settle(const operand& op, namelist& toread, namelist& gone) {
        std::unordered_map<std::string, std::string> left;  // stored path: id
        namelist::cursor k;
        for (std::size_t i = 0; i < gone.size(); ++i) {
            auto [path, id] = gone.next(k);
            left.emplace(path, id);
        }
        namelist read;
        namelist::cursor c;
        for (std::size_t i = 0; i < toread.size(); ++i) {
            auto [path, id] = toread.next(c);
            auto it = !id.empty() ? left.end() : left.find(stored(std::string(path)));
            if (it == left.end()) {
                read.add(path, id);
                continue;
            }
            knownfile known;
            db.query(std::string("SELECT ") + KNOWNCOLS + " FROM files WHERE id = $1", {it->second},
                     [&](const dbrow& r) { known = knownof(r); });
            fileid now = dpathstat(shownpath(op.root, std::string(path)));
            if (now.valid && unchangedas(known, walkedof(std::string(path), now))) {
                ++unchanged;
            } else {
                read.add(path, it->second);
            }
            left.erase(it);
        }
        namelist stillgone;
        k = {};
        for (std::size_t i = 0; i < gone.size(); ++i) {
            auto [path, id] = gone.next(k);
            if (left.count(std::string(path)) != 0) stillgone.add(path, id);
        }
        toread = std::move(read);
        gone = std::move(stillgone);
    }

    // The files to read, checked by the workers and stored in their order.
    // Each step's result is used again by a later file: a worker empties it
    // as it checks that file, so that the memory of a file's entries is
    // freed there and not in the thread that stores.
    void check(const operand& op, const namelist& toread) {
        if (toread.empty()) return;  // a rescan of an unchanged tree starts no thread
        scanpool pool;
        unsigned n = aheadthreads();
        aheadstart(pool, n < 1 ? 1 : n, checkstep);
        std::size_t taken = 0;
        namelist::cursor put, back;  // the next file to put, and to take back
        // The files to read are known once the tree is walked: the line
        // tells how many are stored and the time left.
        auto t0 = std::chrono::steady_clock::now();
        double all = static_cast<double>(toread.size());
        auto storeone = [&]() {
            scanstep& s = aheadtake(pool);
            auto [path, id] = toread.next(back);
            ++taken;
            store(op, std::string(path), std::string(id), s.result);
            if (meter.ready()) {
                progressshow(op.root + ": " + std::to_string(taken) + " of " + std::to_string(toread.size()) +
                             " files, " +
                             progressfigures(static_cast<double>(taken), all,
                                             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()));
            }
        };
        for (std::size_t i = 0; i < toread.size(); ++i) {
            while (!aheadroom(pool)) storeone();
            scanstep& s = aheadslot(pool);
            s.path = shownpath(op.root, std::string(toread.next(put).first));
            s.result.path = s.path;
            aheadput(pool);
            while (aheadready(pool)) storeone();
        }
        while (aheadwaiting(pool)) storeone();
    }

    progressmeter meter;  // the line shows once the scan has run for a second

    // Stores what the check of the file at path (below op's root) found;
    // fileid is its id when the catalog holds it.
    void store(const operand& op, const std::string& path, const std::string& fileid, checkedfile& c) {
        const std::string& shown = c.path;
        if (c.err != 0 || !c.unlisted.empty()) {
            ++unread;
            if (c.err != ENOENT) ++failed;
            if (!c.unlisted.empty()) {
                say(shown + ": not stored: its records do not read back as a list file (" + c.unlisted + ")");
            } else {
                say(shown + (c.err == ENOENT ? ": vanished during the scan"
                                             : ": not read: " + std::string(std::strerror(c.err))));
            }
            if (!fileid.empty()) {
                dropfile(fileid);
                ++removed;
                listline("removed " + shown + "\n");
            }
            return;
        }
        walked id = walkedof(path, c.id);
        const std::string ctime = num(racy(id, began) ? NOTYET : id.ctime);
        std::string fid = fileid;
        if (fid.empty()) {
            fid = db.addfile({stored(op.root), stored(path), num(id.size), num(id.mtime), ctime, num(id.dev),
                              num(id.ino)});
            ++added;
            listline("added " + shown + "\n");
        } else {
            dropcontent(fid);
            db.query("UPDATE files SET size = $2, mtime = $3, ctime = $4, dev = $5, ino = $6 WHERE id = $1",
                     {fid, num(id.size), num(id.mtime), ctime, num(id.dev), num(id.ino)}, [](const dbrow&) {});
            ++changed;
            listline("changed " + shown + "\n");
        }
        // The entries go in as a load stores them, at the same cost.
        for (entry& e : c.entries) {
            e.source = std::atoll(fid.c_str());
            db.addentry(e, false);
        }
        long long seq = 0;
        for (const finding& f : c.findings) {
            db.addfinding({fid, num(++seq), num(static_cast<long long>(f.code)), stored(f.text),
                           num(static_cast<long long>(f.line)), num(static_cast<long long>(f.column))});
        }
    }

    backend& db;
    const long long began = scanclock();  // when this scan started
};

}  // namespace

std::string scanoperands(const std::vector<std::string>& operands) {
    for (const std::string& o : operands) {
        operand op;
        std::string why;
        if (!readoperand(o, op, why)) return why;
    }
    return "";
}

namespace {

// A file of op stored with neither entries nor findings may have no header
// and have been scanned by a catadb that did not yet keep that finding: when
// headers are required it is read again, as a file stored NOTYET is.
void rereadbare(backend& db, const operand& op) {
    std::string bare = "UPDATE files SET ctime = $2 WHERE root = $1"
                       " AND NOT EXISTS (SELECT 1 FROM entries e WHERE e.source = files.id)"
                       " AND NOT EXISTS (SELECT 1 FROM findings x WHERE x.source = files.id)";
    std::vector<std::string> params = {db.stored(op.root), num(NOTYET)};
    if (!op.file.empty()) {
        bare += " AND path = $3";
        params.push_back(db.stored(op.file));
    }
    db.query(bare, params, [](const dbrow&) {});
}

}  // namespace

int doscan(backend& db, const std::vector<std::string>& operands, const std::vector<std::string>& patterns,
           bool gate, int format, bool noheader) {
    reportto = gate && (format == F_JSON || format == F_SARIF) ? stderr : stdout;
    scanner s(db);
#if defined(M_TRIM_THRESHOLD)
    // Each statement of the store makes and frees SQLite's savepoint bitmap
    // (64 KiB) at the top of the heap: without this the heap would be given
    // back to the system and taken again with each, two system calls a file.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
#endif
    db.beginscan();
    db.cachesize(16384);  // smaller than a load's: the scan keeps its files to read in memory beside it
    try {
        for (const std::string& o : operands) {
            operand op;
            std::string why;
            if (!readoperand(o, op, why)) throw dberror{why};  // it went between the first look and now
            if (noheader) rereadbare(db, op);
            s.scan(op, patterns);
        }
        progressend();
        db.commit();
    } catch (...) {
        progressend();
        db.rollback();
        throw;
    }
    std::fprintf(reportto, "scanned %ld files: %ld added, %ld changed, %ld removed, %ld unchanged",
                 s.added + s.changed + s.unchanged, s.added, s.changed, s.removed, s.unchanged);
    if (s.unread > 0) std::fprintf(reportto, "; %ld not read", s.unread);
    std::fprintf(reportto, "\n");
    std::fflush(reportto);
    if (!gate) return DB_OK;
    int status = dofindings(db, format, noheader);
    // A file of the tree that was not checked does not pass the gate either.
    if (s.failed > 0) {
        say(std::to_string(s.failed) + (s.failed == 1 ? " file" : " files") + " could not be checked");
        status = 1;
    }
    return status;
}

int dofindings(backend& db, int format, bool noheader) {
    std::string order = " ORDER BY " + db.bytewise("f.root") + ", " + db.bytewise("f.path") + ", x.seq";
    findwriter w;
    w.format = format;
    w.noheader = noheader;
    findbegin(w);
    std::string which = noheader ? "" : " WHERE x.error <> " + std::to_string(NOHEADER);
    db.query("SELECT f.root, f.path, x.line, x.col, x.error, x.message FROM findings x"
             " JOIN files f ON f.id = x.source" + which + order,
             {}, [&](const dbrow& r) { findone(w, r[0], r[1], r[2], r[3], r[4], r[5]); });
    findend(w);
    return w.any ? 1 : DB_OK;
}

}  // namespace catadb
