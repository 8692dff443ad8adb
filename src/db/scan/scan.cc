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
#include <cerrno>
#include <chrono>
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
#include "db/out/findfmt.h"
#include "db/out/output.h"
#include "db/scan/scan.h"
#include "db/scan/walk.h"
#include "db/store/progress.h"

namespace catadb {

using namespace catalist;

const std::vector<std::string> defaultpatterns = {"*.c", "*.h"};

namespace {

std::string num(long long v) { return std::to_string(v); }
std::string num(unsigned long long v) { return std::to_string(static_cast<long long>(v)); }

// The time a scan starts, by the clock the file system stamps files with:
// the coarse one, which a stamp may equal however fine its digits.
long long scanclock() {
#ifdef CATADB_TESTHOOKS
    // The end-to-end test sets the scan's start, in nanoseconds since 1970,
    // to try the racy-clean rule at its edges. Only a build with its tests
    // has this hook.
    if (const char* v = std::getenv("CATADB_TEST_SCANSTART"); v != nullptr) return std::atoll(v);
#endif
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The change time stored for a file that may still change unseen (racy, in
// scan.h): the next scan reads it again.
constexpr long long NOTYET = -1;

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
    long unread = 0, failed = 0;    // files not read; of them, those that were there
    long unreaddirs = 0, kept = 0;  // directories not read, and the stored files below them kept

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
        nameblocks toread;  // path below the root, and the file's id ("" for a new file)
        nameblocks gone;    // stored path, and id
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
                progressshow(op.root + ": " + counted(found, "file", "files") + " found");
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
        std::vector<treewalk::unreaddir> notread;
        if (walk) notread = std::move(walk->unread);
        walk.reset();
        // What the catalog holds of this root and the walk did not find is
        // gone, but for what is below a directory it could not read.
        std::unordered_map<std::string, std::size_t> under;  // a directory not read, as stored with a '/': its index
        for (std::size_t i = 0; i < notread.size(); ++i) {
            under.emplace(notread[i].rel.empty() ? "" : stored(notread[i].rel) + "/", i);
        }
        std::vector<long> keptof(notread.size(), 0);
        nameblocks::cursor k;
        for (std::size_t i = 0; i < gone.size(); ++i) {
            auto [path, id] = gone.next(k);
            if (!under.empty()) {
                // the deepest directory not read above the file, if any
                auto at = under.find("");  // the root itself
                for (std::size_t cut = path.find('/'); cut != std::string_view::npos; cut = path.find('/', cut + 1)) {
                    auto it = under.find(std::string(path.substr(0, cut + 1)));
                    if (it != under.end()) at = it;
                }
                if (at != under.end()) {
                    ++keptof[at->second];
                    ++kept;
                    continue;
                }
            }
            dropfile(std::string(id));
            ++removed;
            listline("removed " + shownpath(op.root, std::string(path)) + "\n");
        }
        for (std::size_t i = 0; i < notread.size(); ++i) {
            const std::string where = notread[i].rel.empty() ? op.root : shownpath(op.root, notread[i].rel);
            long n = keptof[i];
            say(where + ": not read: " + notread[i].why + "; " +
                (n == 0 ? std::string("nothing stored below it")
                        : "its " + counted(n, "stored file is kept", "stored files are kept")));
        }
        unreaddirs += static_cast<long>(notread.size());
#ifdef CATADB_TESTHOOKS
        // The end-to-end test makes a file of this scan vanish here, between
        // the walk and the read: the one it names by its shown path. Only a
        // build with its tests has this hook.
        if (const char* v = std::getenv("CATADB_TEST_VANISH"); v != nullptr) {
            nameblocks::cursor c;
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
    void settle(const operand& op, nameblocks& toread, nameblocks& gone) {
        std::unordered_map<std::string, std::string> left;  // stored path: id
        nameblocks::cursor k;
        for (std::size_t i = 0; i < gone.size(); ++i) {
            auto [path, id] = gone.next(k);
            left.emplace(path, id);
        }
        nameblocks read;
        nameblocks::cursor c;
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
        nameblocks stillgone;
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
    void check(const operand& op, const nameblocks& toread) {
        if (toread.empty()) return;  // a rescan of an unchanged tree starts no thread
        scanpool pool;
        unsigned n = aheadthreads();
        aheadstart(pool, n < 1 ? 1 : n, checkstep);
        std::size_t taken = 0;
        nameblocks::cursor put, back;  // the next file to put, and to take back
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
                progressshow(
                    op.root + ": " + thousands(taken) + " of " +
                    counted(static_cast<long long>(toread.size()), "file", "files") + ", " +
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
            } else if (c.err != ENOENT && !fileid.empty()) {
                // There but not readable (its rights taken away, a disk
                // error): what the catalog holds of it stays, as below a
                // directory not read, until a scan can read it again.
                say(shown + ": not read: " + std::strerror(c.err) + "; what the catalog holds of it is kept");
                return;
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
        const std::string ctime = num(racy(id.mtime, id.ctime, began) ? NOTYET : id.ctime);
        std::string fid = fileid;
        if (!fid.empty() && rereadonly(fid, id) && sameasstored(fid, c)) {
            // read again only for the racy-clean rule, and holding what the catalog holds
            db.query("UPDATE files SET ctime = $2 WHERE id = $1", {fid, ctime}, [](const dbrow&) {});
            ++unchanged;
            return;
        }
        if (fid.empty()) {
            fid = db.addfile(
                {stored(op.root), stored(path), num(id.size), num(id.mtime), ctime, num(id.dev), num(id.ino)});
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

    // Whether the stored file fid was read again for the racy-clean rule
    // alone: stored with the change time NOTYET, and with the size, time and
    // identity that the read file f has.
    bool rereadonly(const std::string& fid, const walked& f) {
        bool only = false;
        db.query("SELECT size, mtime, ctime, dev, ino FROM files WHERE id = $1", {fid}, [&](const dbrow& r) {
            only = r[2] == num(NOTYET) && r[0] == num(f.size) && r[1] == num(f.mtime) && r[3] == num(f.dev) &&
                   r[4] == num(f.ino);
        });
        return only;
    }

    // Whether the check c of the stored file fid found what the catalog
    // holds of it: the same entries with the same records in order, and the
    // same findings at the same places.
    bool sameasstored(const std::string& fid, const checkedfile& c) {
        std::size_t en = 0, rn = 0;  // the entry and its record that the next stored row must be
        std::string last;            // the stored entry of the row before
        bool same = true;
        db.query("SELECT e.id, e.catno, e.disk, e.file, r.code, r.text, " + db.hexof("r.raw") +
                     " FROM entries e JOIN records r ON r.entry = e.id WHERE e.source = $1 ORDER BY e.id, r.seq",
                 {fid}, [&](const dbrow& r) {
                     if (!same) return;
                     if (!last.empty() && r[0] != last) {
                         if (rn != c.entries[en].recs.size()) same = false;
                         ++en;
                         rn = 0;
                     }
                     last = r[0];
                     if (!same || en >= c.entries.size() || rn >= c.entries[en].recs.size()) {
                         same = false;
                         return;
                     }
                     const entry& e = c.entries[en];
                     const listrecord& rec = e.recs[rn++];
                     same = r[1] == e.catno && r[2] == num(static_cast<long long>(e.disk)) &&
                            r[3] == num(static_cast<long long>(e.file)) &&
                            r[4] == num(static_cast<long long>(rec.code)) && listedbytes(r[5], r[6]) == rec.text;
                 });
        if (!same) return false;
        std::size_t entries = last.empty() ? 0 : en + 1;
        if (entries != c.entries.size() || (entries > 0 && rn != c.entries[en].recs.size())) return false;
        std::size_t fn = 0;
        db.query("SELECT error, message, line, col FROM findings WHERE source = $1 ORDER BY seq", {fid},
                 [&](const dbrow& r) {
                     if (!same) return;
                     if (fn >= c.findings.size()) {
                         same = false;
                         return;
                     }
                     const finding& x = c.findings[fn++];
                     same = r[0] == num(static_cast<long long>(x.code)) && r[1] == stored(x.text) &&
                            r[2] == num(static_cast<long long>(x.line)) &&
                            r[3] == num(static_cast<long long>(x.column));
                 });
        return same && fn == c.findings.size();
    }

    backend& db;
    const long long began = scanclock();  // when this scan started
};

}  // namespace

bool racy(long long mtime, long long ctime, long long start) {
    constexpr long long SEC = 1000000000LL;
    long long newest = mtime > ctime ? mtime : ctime;
    if (mtime % SEC == 0 && ctime % SEC == 0) return newest + 2 * SEC > start;
    return newest >= start;
}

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
    std::string bare =
        "UPDATE files SET ctime = $2 WHERE root = $1"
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

int doscan(backend& db, const std::vector<std::string>& operands, const std::vector<std::string>& patterns, bool gate,
           int format, bool noheader) {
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
    std::string line = "scanned " + counted(s.added + s.changed + s.unchanged, "file", "files") + ": " +
                       thousands(s.added) + " added, " + thousands(s.changed) + " changed, " + thousands(s.removed) +
                       " removed, " + thousands(s.unchanged) + " unchanged";
    if (s.unread > 0) line += "; " + thousands(s.unread) + " not read";
    if (s.kept > 0) line += "; " + thousands(s.kept) + " kept in directories not read";
    std::fprintf(reportto, "%s\n", line.c_str());
    std::fflush(reportto);
    // A directory that could not be read makes the scan fail, whatever the gate says.
    const int walkstatus = s.unreaddirs > 0 ? DB_USAGE : DB_OK;
    if (!gate) return walkstatus;
    int status = dofindings(db, format, noheader);
    // A file of the tree that was not checked does not pass the gate either.
    if (s.failed > 0) {
        say(counted(s.failed, "file", "files") + " could not be checked");
        status = 1;
    }
    return status > walkstatus ? status : walkstatus;
}

std::string forgetoperands(const std::vector<std::string>& roots, bool twice) {
    for (const std::string& typed : roots) {
        std::string root = trimmed(typed);
        struct stat st;
        if (root.empty()) return typed + ": not a scan root";
        if (twice) continue;
        if (::lstat(root.c_str(), &st) == 0) {
            return "scan --forget: " + typed + ": still there; give --forget twice to forget it all the same";
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return "scan --forget: " + typed + ": cannot tell whether it is gone (" + std::strerror(errno) +
                   "); give --forget twice to forget it all the same";
        }
    }
    return "";
}

int doforget(backend& db, const std::vector<std::string>& roots) {
    struct forgot {
        std::string root;
        long long files = 0, entries = 0;
    };
    std::vector<forgot> done;
    db.beginscan();
    try {
        for (const std::string& typed : roots) {
            forgot f;
            f.root = trimmed(typed);
            db.lockroot(f.root);
            const std::vector<std::string> root = {db.stored(f.root)};
            db.query("SELECT count(*) FROM files WHERE root = $1", root,
                     [&](const dbrow& r) { f.files = std::atoll(r[0].c_str()); });
            const std::string ofroot = "(SELECT e.id FROM entries e JOIN files f ON f.id = e.source WHERE f.root = $1)";
            db.query("SELECT count(*) FROM entries WHERE id IN " + ofroot, root,
                     [&](const dbrow& r) { f.entries = std::atoll(r[0].c_str()); });
            db.query(std::string("DELETE FROM search WHERE ") + db.searchkey() + " IN " + ofroot, root,
                     [](const dbrow&) {});
            db.query("DELETE FROM records WHERE entry IN " + ofroot, root, [](const dbrow&) {});
            db.query("DELETE FROM entries WHERE id IN " + ofroot, root, [](const dbrow&) {});
            db.query("DELETE FROM findings WHERE source IN (SELECT id FROM files WHERE root = $1)", root,
                     [](const dbrow&) {});
            db.query("DELETE FROM files WHERE root = $1", root, [](const dbrow&) {});
            done.push_back(std::move(f));
        }
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    int status = DB_OK;
    for (const forgot& f : done) {
        if (f.files == 0) {
            say(f.root + ": the catalog holds no file scanned below this root");
            status = DB_EMPTY;
            continue;
        }
        std::printf("forgot %s: %s and %s removed\n", f.root.c_str(), counted(f.files, "file", "files").c_str(),
                    counted(f.entries, "entry", "entries").c_str());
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
    db.query(
        "SELECT f.root, f.path, x.line, x.col, x.error, x.message FROM findings x"
        " JOIN files f ON f.id = x.source" +
            which + order,
        {}, [&](const dbrow& r) { findone(w, r[0], r[1], r[2], r[3], r[4], r[5]); });
    findend(w);
    return w.any ? 1 : DB_OK;
}

}  // namespace catadb
