// The scan: walks the operands with nftw, compares each file with what the
// catalog holds for it, checks the new and changed files in the worker
// threads of catalist's checking ahead (base/ahead.h; taken back in the
// walk's order, so that the catalog comes out the same with any number of
// threads), and stores files, entries, records, search rows and findings in
// one transaction. Also the findings command. Every value goes to the database as a bound parameter.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/ahead.h"
#include "db/findfmt.h"
#include "db/output.h"
#include "db/progress.h"
#include "db/scan.h"

namespace catadb {

using namespace catalist;

const std::vector<std::string> defaultpatterns = {"*.c", "*.h"};

namespace {

// A file the walk found: its path below the root and what stat says of it
// (kept small: a walk may find a million files).
struct walked {
    std::string path;
    unsigned long long size, dev, ino;
    long long mtime;  // nanoseconds since 1970
};

struct walkstate {
    std::size_t cut = 0;  // the bytes of a walked path before the path below the root
    const std::string* root = nullptr;
    progressmeter* meter = nullptr;  // the scan's
    const std::vector<std::string>* patterns = nullptr;
    std::vector<walked> found;
    std::vector<std::string> unread;  // directories that could not be read
};
thread_local walkstate* walking = nullptr;  // nftw's callback takes no data of its own

bool matches(const std::vector<std::string>& patterns, const char* name) {
    for (const std::string& p : patterns) {
        if (dosmatch(p.c_str(), name)) return true;
    }
    return false;
}

std::string num(long long v) { return std::to_string(v); }
std::string num(unsigned long long v) { return std::to_string(static_cast<long long>(v)); }

walked walkedof(std::string path, const fileid& id) {
    return {std::move(path), id.size, id.dev, id.ino, id.mtimesec * 1000000000LL + id.mtimensec};
}

// Hidden entries (below the root) and their trees are left out, links are
// not followed into directories; regular files and links to them whose name
// matches are kept.
int visit(const char* fpath, const struct stat* sb, int type, struct FTW* ftw) {
    walkstate& w = *walking;
    const char* name = fpath + ftw->base;
    if (ftw->level > 0 && name[0] == '.') return type == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
    if (type == FTW_DNR) {
        w.unread.emplace_back(fpath);
        return FTW_CONTINUE;
    }
    if ((type != FTW_F && type != FTW_SL) || !matches(*w.patterns, name)) return FTW_CONTINUE;
    fileid id = type == FTW_SL ? dpathstat(fpath) : statid(*sb);
    if (!id.valid || !S_ISREG(id.mode)) return FTW_CONTINUE;
    std::size_t len = std::strlen(fpath);
    w.found.push_back(walkedof(std::string(fpath + (w.cut < len ? w.cut : len)), id));
    if ((w.found.size() & 255) == 0 && w.meter->ready()) {
        progressshow(*w.root + ": " + std::to_string(w.found.size()) + " files found");
    }
    return FTW_CONTINUE;
}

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
    std::string id, size, mtime, dev, ino;
};

// A file the scan is to read: which of the walk's, and its id in the catalog
// when the catalog holds it ("" for a new file).
struct readfile {
    std::size_t found;
    std::string fileid;
};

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

    void scan(const operand& op, const std::vector<std::string>& patterns) {
        walkstate w;
        w.patterns = &patterns;
        w.root = &op.root;
        w.meter = &meter;
        if (op.file.empty()) {
            // A root that is a link to a directory is walked through it.
            std::string start = op.root;
            struct stat st;
            if (::lstat(start.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) start += "/.";
            w.cut = start == "/" ? 1 : start.size() + 1;
            walking = &w;
            int rc = ::nftw(start.c_str(), visit, 64, FTW_PHYS | FTW_ACTIONRETVAL);
            walking = nullptr;
            if (rc != 0) say(op.root + ": the walk stopped: " + std::strerror(errno));
        } else {
            fileid id = dpathstat(shownpath(op.root, op.file));
            if (id.valid && S_ISREG(id.mode)) w.found.push_back(walkedof(op.file, id));
        }
        for (const std::string& d : w.unread) say(d + ": cannot read the directory; its files are left out");
        std::sort(w.found.begin(), w.found.end(), [](const walked& a, const walked& b) { return a.path < b.path; });

        std::unordered_map<std::string, knownfile> known;
        auto take = [&](const dbrow& r) { known[r[1]] = {r[0], r[2], r[3], r[4], r[5]}; };
        if (op.file.empty()) {
            db.query("SELECT id, path, size, mtime, dev, ino FROM files WHERE root = $1",
                     {stored(op.root)}, take);
        } else {
            db.query("SELECT id, path, size, mtime, dev, ino FROM files WHERE root = $1 AND path = $2",
                     {stored(op.root), stored(op.file)}, take);
        }
        std::vector<readfile> toread;
        for (std::size_t i = 0; i < w.found.size(); ++i) {
            const walked& f = w.found[i];
            auto it = known.empty() ? known.end() : known.find(stored(f.path));
            if (it == known.end()) {
                toread.push_back({i, ""});
                continue;
            }
            const knownfile& k = it->second;
            if (k.size == num(f.size) && k.mtime == num(f.mtime) && k.dev == num(f.dev) && k.ino == num(f.ino)) {
                ++unchanged;
            } else {
                toread.push_back({i, k.id});
            }
            known.erase(it);
        }
        // What the catalog holds of this root and the walk did not find is gone.
        std::vector<std::pair<std::string, std::string>> gone;
        for (const auto& [path, k] : known) gone.emplace_back(path, k.id);
        std::sort(gone.begin(), gone.end());
        for (const auto& [path, id] : gone) {
            dropfile(id);
            ++removed;
            listline("removed " + shownpath(op.root, path) + "\n");
        }
#ifdef CATADB_TESTHOOKS
        // The end-to-end test makes a file of this scan vanish here, between
        // the walk and the read: the one it names by its shown path. Only a
        // build with its tests has this hook.
        if (const char* v = std::getenv("CATADB_TEST_VANISH"); v != nullptr) {
            for (const readfile& r : toread) {
                if (shownpath(op.root, w.found[r.found].path) == v) ::unlink(v);
            }
        }
#endif
        check(op, w.found, toread);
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

    // The files to read, checked by the workers and stored in their order.
    // Each step's result is used again by a later file: a worker empties it
    // as it checks that file, so that the memory of a file's entries is
    // freed there and not in the thread that stores.
    void check(const operand& op, const std::vector<walked>& found, const std::vector<readfile>& toread) {
        if (toread.empty()) return;  // a rescan of an unchanged tree starts no thread
        scanpool pool;
        unsigned n = aheadthreads();
        aheadstart(pool, n < 1 ? 1 : n, checkstep);
        std::size_t taken = 0;
        // The files to read are known once the tree is walked: the line
        // tells how many are stored and the time left.
        auto t0 = std::chrono::steady_clock::now();
        double all = static_cast<double>(toread.size());
        auto storeone = [&]() {
            scanstep& s = aheadtake(pool);
            const readfile& r = toread[taken++];
            store(op, found[r.found].path, r.fileid, s.result);
            if (meter.ready()) {
                progressshow(op.root + ": " + std::to_string(taken) + " of " + std::to_string(toread.size()) +
                             " files, " +
                             progressfigures(static_cast<double>(taken), all,
                                             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()));
            }
        };
        for (const readfile& r : toread) {
            while (!aheadroom(pool)) storeone();
            scanstep& s = aheadslot(pool);
            s.path = shownpath(op.root, found[r.found].path);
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
        std::string fid = fileid;
        if (fid.empty()) {
            db.query("INSERT INTO files (root, path, size, mtime, dev, ino)"
                     " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                     {stored(op.root), stored(path), num(id.size), num(id.mtime), num(id.dev), num(id.ino)},
                     [&](const dbrow& row) { fid = row[0]; });
            ++added;
            listline("added " + shown + "\n");
        } else {
            dropcontent(fid);
            db.query("UPDATE files SET size = $2, mtime = $3, dev = $4, ino = $5 WHERE id = $1",
                     {fid, num(id.size), num(id.mtime), num(id.dev), num(id.ino)}, [](const dbrow&) {});
            ++changed;
            listline("changed " + shown + "\n");
        }
        for (entry& e : c.entries) {
            e.source = std::atoll(fid.c_str());
            db.addentry(e, false);
        }
        long long seq = 0;
        for (const finding& f : c.findings) {
            db.query("INSERT INTO findings (source, seq, error, message, line, col) VALUES ($1, $2, $3, $4, $5, $6)",
                     {fid, num(++seq), num(static_cast<long long>(f.code)), stored(f.text),
                      num(static_cast<long long>(f.line)), num(static_cast<long long>(f.column))}, [](const dbrow&) {});
        }
    }

    backend& db;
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

int doscan(backend& db, const std::vector<std::string>& operands, const std::vector<std::string>& patterns,
           bool gate, int format) {
    reportto = gate && (format == F_JSON || format == F_SARIF) ? stderr : stdout;
    scanner s(db);
    db.beginload();
    db.cachesize(16384);  // smaller than a load's: the scan keeps its walk in memory beside it
    try {
        for (const std::string& o : operands) {
            operand op;
            std::string why;
            if (!readoperand(o, op, why)) throw dberror{why};  // it went between the first look and now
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
    int status = dofindings(db, format);
    // A file of the tree that was not checked does not pass the gate either.
    if (s.failed > 0) {
        say(std::to_string(s.failed) + (s.failed == 1 ? " file" : " files") + " could not be checked");
        status = 1;
    }
    return status;
}

int dofindings(backend& db, int format) {
    std::string order = " ORDER BY " + db.bytewise("f.root") + ", " + db.bytewise("f.path") + ", x.seq";
    findwriter w;
    w.format = format;
    findbegin(w);
    db.query("SELECT f.root, f.path, x.line, x.col, x.error, x.message FROM findings x"
             " JOIN files f ON f.id = x.source" + order,
             {}, [&](const dbrow& r) { findone(w, r[0], r[1], r[2], r[3], r[4], r[5]); });
    findend(w);
    return w.any ? 1 : DB_OK;
}

}  // namespace catadb
