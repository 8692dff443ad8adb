// The load of list files, the schema upgrade and every query catadb asks,
// in SQL that both back ends read; where the dialects differ, the back end
// answers. In order: the record fields and the upgrade; the load; find (its
// ranked pages, profile by profile) and its facets; show, disk, dups and
// export; backup and reindex. Owns the record-field table; called by the
// commands. The --db target's kind and shown forms are in target.cc.
#include "db/store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "db/store/progress.h"
#include "lex/tokens.h"
#include "platform/platform.h"

namespace catadb {

using namespace catalist;

const std::vector<recordfield> recordfields = {
    {T_TITLE, "title"},
    {T_VERSION, "version"},
    {T_DATE, "date"},
    {T_DESCRIPTION, "description"},
    {T_KEYWORDS, "keywords"},
    {T_SYSTEM, "system"},
    {T_FILENAME, "filename"},
    {T_WARNINGS, "warnings"},
    {T_CRC, "crc"},
    {T_SEEALSO, "see-also"},
    {T_AUTHORS, "authors"},
    {T_COMPILERS, "compilers"},
    {T_REFAUTHORS, "refauthors"},
    {T_REFTITLE, "reftitle"},
    {T_CITETEXT, "citation"},
};

const char* fieldof(std::int16_t code) {
    for (const recordfield& f : recordfields) {
        if (f.code == code) return f.name;
    }
    return "";
}

std::string schemacheck(int version) {
    if (version < 0) return "no catalog here (load a list file first)";
    if (version >= 2 && version < SCHEMA) {
        return "a catalog of schema version " + std::to_string(version) + ", this catadb reads version " +
               std::to_string(SCHEMA) + " (a load or scan upgrades it)";
    }
    if (version != SCHEMA) {
        return "a catalog of schema version " + std::to_string(version) + ", this catadb reads version " +
               std::to_string(SCHEMA) + " (load the list files into a new database)";
    }
    return "";
}

bool upgrade(backend& db) {
    int v = db.version();
    if (v >= 0 && (v < 2 || v >= SCHEMA)) {
        std::string why = schemacheck(v);
        if (!why.empty()) throw dberror{db.where() + ": " + why};
        return false;
    }
    if (v < 0) db.exec(db.baseddl());
    if (v < 0 || v == 2) db.exec(db.scanddl());
    if (v == 3) db.exec(db.ctimeddl());
    if (v >= 0) db.upgraded(v);
    db.exec(db.stampddl(v < 0).c_str());
    if (v < 0) {
        for (const recordfield& f : recordfields) {
            db.query("INSERT INTO fields (code, name, keyword) VALUES ($1, $2, $3)",
                     {std::to_string(f.code), f.name, keywordof(f.code)}, [](const dbrow&) {});
        }
    }
    return v < 0;
}

std::unique_ptr<backend> openstore(const std::string& target, access how) {
    if (ispg(target)) {
        std::unique_ptr<backend> db = openpg(pgconninfo(target), how);
        if (db == nullptr) throw dberror{"built without PostgreSQL support"};
        return db;
    }
    return opensqlite(target, how);
}

std::string backend::addfile(const dbrow& f) {
    std::string id;
    query(
        "INSERT INTO files (root, path, size, mtime, ctime, dev, ino) VALUES ($1, $2, $3, $4, $5, $6, $7)"
        " RETURNING id",
        f, [&](const dbrow& r) { id = r[0]; });
    return id;
}

void backend::addfinding(const dbrow& x) {
    query("INSERT INTO findings (source, seq, error, message, line, col) VALUES ($1, $2, $3, $4, $5, $6)", x,
          [](const dbrow&) {});
}

bool startsentry(const entry& e, const listrecord& rec) { return rec.header || e.recs.empty() || rec.catno != e.catno; }

std::string shownpath(const std::string& root, const std::string& path) {
    if (root == ".") return path;
    return root.back() == '/' ? root + path : root + "/" + path;
}

void entrywords(entry& e) {
    for (std::string& w : e.words) w.clear();
    for (const listrecord& r : e.recs) {
        int f = searchfieldof(r.code);
        if (f >= 0) addwords(r.text, e.words[static_cast<std::size_t>(f)]);
    }
}

std::string listedbytes(const std::string& text, const std::string& rawhex) {
    if (rawhex.empty()) return text;
    std::string out;
    out.reserve(rawhex.size() / 2);
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < rawhex.size(); i += 2) {
        out += static_cast<char>(nib(rawhex[i]) * 16 + nib(rawhex[i + 1]));
    }
    return out;
}

namespace {

constexpr std::size_t DUPSHOWN = 5;  // repeated numbers, and replacements, of a list file named one by one

// An entry of this load: where it stands and how many records it has.
struct loaded {
    std::size_t file;
    long line, records;
};

// The load's progress: how far through the bytes of its list files, records
// and entries stored, their pace and the time left.
struct loadmeter {
    const std::function<void(const std::string&)>& show;
    progressmeter m;
    double total = 0;  // the bytes of all the list files
    bool shown = false;

    void tick(double done, long records, long entries) {
        if (!m.ready()) return;
        double secs = m.seconds();
        const auto pace = static_cast<long long>(static_cast<double>(records) / secs + 0.5);
        show(counted(records, "record", "records") + ", " + counted(entries, "entry", "entries") + ", " +
             thousands(pace) + " records/s, " + progressfigures(done, total, secs));
        shown = true;
    }
    void end() {
        if (shown) show("");
    }
};

}  // namespace

void storeload(backend& db, const std::vector<std::string>& paths, loadsummary& sum,
               const std::function<void(const std::string&)>& message,
               const std::function<void(const std::string&)>& progress) {
    std::unordered_map<std::string, std::vector<loaded>> inload;
    loadmeter meter{progress, progressmeter{}};
    for (const std::string& p : paths) {
        struct stat st;
        if ((p == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(p.c_str(), &st)) == 0) {
            meter.total += static_cast<double>(st.st_size);
        }
    }
    double before = 0;  // the bytes of the list files read through
    long records = 0, entries = 0;
    db.loadsize(meter.total);
    db.beginload();
    try {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const std::string path = listname(paths[k]);
            listreader reader;
            listerror err;
            if (!reader.open(paths[k], err)) throw loadrefused{err};
            db.beginfile(path);
            std::vector<std::string> dups;      // numbers of more than one entry here, as found
            std::vector<std::string> replaces;  // the first DUPSHOWN replacements of an earlier file's entry
            long superseded = 0;
            entry e;
            auto flush = [&]() {
                if (e.recs.empty()) return;
                std::vector<loaded>& at = inload[e.catno];
                bool first = at.empty() || at.back().file != k;
                if (first) {
                    for (const loaded& l : at) {
                        if (replaces.size() < DUPSHOWN) {
                            replaces.push_back(path + ":" + std::to_string(e.line) + ": " + e.catno +
                                               " replaces the entry loaded from " + listname(paths[l.file]) + ":" +
                                               std::to_string(l.line));
                        }
                        records -= l.records;
                        --entries;
                        ++superseded;
                    }
                    at.clear();
                } else if (at.size() == 1) {
                    dups.push_back(e.catno);
                }
                at.push_back({k, e.line, static_cast<long>(e.recs.size())});
                entrywords(e);
                db.addentry(e, first);
                records += static_cast<long>(e.recs.size());
                ++entries;
                e.recs.clear();
            };
            listrecord rec;
            int got;
            while ((got = reader.next(rec, err)) == 1) {
                if (startsentry(e, rec)) {
                    flush();
                    e.catno = rec.catno;
                    e.disk = rec.disk;
                    e.file = rec.file;
                    e.line = rec.line;
                }
                e.recs.push_back(std::move(rec));
                if ((records & 1023) == 0) {
                    meter.tick(before + static_cast<double>(reader.bytesread()),
                               records + static_cast<long>(e.recs.size()), entries);
                }
            }
            if (got < 0) throw loadrefused{err};
            flush();
            // A list file given twice replaces every entry of its first
            // reading: the count, and the first few.
            if (superseded > static_cast<long>(DUPSHOWN)) {
                message(path + ": replaces " + thousands(superseded) +
                        " entries loaded from earlier list files of this load; the first " + std::to_string(DUPSHOWN) +
                        " follow");
            }
            for (const std::string& m : replaces) message(m);
            for (const listerror& w : reader.warnings()) message("warning: " + w.file + ": " + w.msg);
            // A large library repeats thousands of numbers: the first few
            // stand here, dups lists them all.
            if (dups.size() > DUPSHOWN) {
                message(path + ": " + thousands(static_cast<long long>(dups.size())) +
                        " catalog numbers are each the number of more than one header; the first " +
                        std::to_string(DUPSHOWN) + " follow, 'catadb dups' lists them all");
                dups.resize(DUPSHOWN);
            }
            for (const std::string& c : dups) {
                std::string lines;
                for (const loaded& l : inload[c]) {
                    if (l.file == k) lines += (lines.empty() ? "" : ", ") + std::to_string(l.line);
                }
                message(path + ": " + c + " is the number of " + thousands(static_cast<long long>(inload[c].size())) +
                        " headers, at lines " + lines);
            }
            before += static_cast<double>(reader.bytesread());
            sum.replaced += db.endfile() - superseded;
            sum.superseded += superseded;
        }
        meter.end();
        db.commit();
    } catch (...) {
        meter.end();
        db.rollback();
        throw;
    }
    sum.entries = entries;
    sum.records = records;
    sum.files = paths.size();
}

namespace {

// The first title of the entry e, or "".
constexpr const char* firsttitle =
    "coalesce((SELECT r.text FROM records r WHERE r.entry = e.id AND r.code = 5"
    " ORDER BY r.seq LIMIT 1), '')";

// The shown path of the entry e's scanned file, or "".
const std::string entrypath =
    std::string("coalesce((SELECT ") + SHOWNPATH + " FROM files f WHERE f.id = e.source), '')";

std::vector<dbrow> rowsof(backend& db, const std::string& sql, const std::vector<std::string>& params) {
    std::vector<dbrow> rows;
    db.query(sql, params, [&](const dbrow& r) { rows.push_back(r); });
    return rows;
}

}  // namespace

std::string flatscore(const query& q, const std::vector<int>& cols) {
    if (q.number && cols.empty()) return "0";
    std::vector<std::pair<int, std::vector<int>>> levels = ranklevels(cols);
    return std::to_string(levels.empty() ? 0 : levels[0].first * static_cast<int>(q.all.size()));
}

long storecount(backend& db, const query& q, const std::vector<int>& cols) {
    std::vector<std::string> params;
    long n = 0;
    const std::string sql = "SELECT count(*) FROM (" + db.matches(q, cols, {}, params) + ") m";
    db.byindex([&]() { db.query(sql, params, [&](const dbrow& r) { n = std::atol(r[0].c_str()); }); });
    return n;
}

namespace {

// The place of an entry among the entries of its catalog number.
constexpr const char* position = "(SELECT count(*) FROM entries x WHERE x.catno = e.catno AND x.id <= e.id)";

// More profiles than this (levels to the power of groups) and a limited
// find scores every match instead, in one statement.
constexpr std::size_t PROFILEMAX = 64;

// A profile's first entries in catalog order are looked for first among
// this many times as many entries at the head of the catalog, where the
// back end tests an entry by its key: a common word's are found there at
// once. Up to WALKMAX entries are walked so.
constexpr std::size_t WALKTIMES = 64, WALKMAX = 16384;

// An entry found by a profile: its catalog order and score.
struct ranked {
    long long disk, file, id;
    int score;
};

}  // namespace

std::vector<dbrow> storefind(backend& db, const query& q, const std::vector<int>& cols, long limit, long offset,
                             bool positions, long& total) {
    const std::string select =
        std::string("e.catno, ") + firsttitle + ", " + entrypath + ", " + (positions ? position : "''");
    std::vector<dbrow> rows;
    std::vector<std::pair<int, std::vector<int>>> levels = ranklevels(cols);
    const bool flat = (q.number && cols.empty()) || levels.size() < 2;
    std::size_t profiles = 1;
    for (std::size_t g = 0; !flat && g < q.all.size() && profiles <= PROFILEMAX; ++g) profiles *= levels.size();
    if (limit <= 0 || profiles > PROFILEMAX) {
        // Every match scored: the rows as the back end ranks them.
        std::string lim = limit > 0 ? std::to_string(limit + offset) : "-1";
        long seen = 0;
        total = 0;
        db.find(select, q, cols, lim, [&](const dbrow& r) {
            total = std::atol(r[5].c_str());
            if (seen++ < offset) return;
            rows.push_back({r[0], r[1], r[2], r[4], r[3]});
        });
        return rows;
    }
    total = storecount(db, q, cols);
    if (total <= offset) return rows;
    // Each profile gives each group the level of fields it scores by: it
    // matches there and in no level above. The profiles of one score, read
    // in catalog order with the limit, merged, give that score's best; the
    // scores go highest first until offset + limit are found.
    const std::size_t nlev = flat ? 1 : levels.size();
    const std::size_t ngroups = flat ? 0 : q.all.size();
    std::vector<std::vector<std::size_t>> prof(1);
    for (std::size_t g = 0; g < ngroups; ++g) {
        std::vector<std::vector<std::size_t>> next;
        for (const std::vector<std::size_t>& p : prof) {
            for (std::size_t l = 0; l < nlev; ++l) {
                next.push_back(p);
                next.back().push_back(l);
            }
        }
        prof = std::move(next);
    }
    auto scoreof = [&](const std::vector<std::size_t>& p) {
        if (flat) return std::atoi(flatscore(q, cols).c_str());
        int sc = 0;
        for (std::size_t l : p) sc += levels[l].first;
        return sc;
    };
    std::stable_sort(prof.begin(), prof.end(), [&](const auto& a, const auto& b) { return scoreof(a) > scoreof(b); });
    const auto need = static_cast<std::size_t>(limit + offset);
    std::vector<ranked> best;
    for (std::size_t i = 0; i < prof.size() && best.size() < need;) {
        const int score = scoreof(prof[i]);
        std::vector<ranked> batch;
        for (; i < prof.size() && scoreof(prof[i]) == score; ++i) {
            std::vector<rankcut> cuts;
            for (std::size_t g = 0; g < prof[i].size(); ++g) {
                // At the lowest level the group matches in its fields if in
                // none above: the whole query matches.
                rankcut c{g, prof[i][g] + 1 < nlev ? levels[prof[i][g]].second : std::vector<int>{}, {}};
                for (std::size_t l = 0; l < prof[i][g]; ++l) {
                    c.out.insert(c.out.end(), levels[l].second.begin(), levels[l].second.end());
                }
                cuts.push_back(std::move(c));
            }
            std::vector<std::string> params;
            std::string from = db.matches(q, cols, cuts, params);
            const std::size_t want = need - best.size();
            params.push_back(std::to_string(want));
            const std::size_t before = batch.size();
            if (!flat && db.testsbykey() && want * WALKTIMES <= WALKMAX) {
                // The head of the catalog holds them all, or they are read below.
                std::vector<std::string> walk = params;
                walk.push_back(std::to_string(want * WALKTIMES));
                db.query(
                    "SELECT e.id, e.disk, e.file FROM (SELECT id, disk, file FROM entries"
                    " ORDER BY disk, file, id LIMIT CAST($" +
                        std::to_string(walk.size()) +
                        " AS bigint)) e"
                        " WHERE e.id IN (" +
                        from + ") ORDER BY e.disk, e.file, e.id LIMIT CAST($" + std::to_string(params.size()) +
                        " AS bigint)",
                    walk, [&](const dbrow& r) {
                        batch.push_back(
                            {std::atoll(r[1].c_str()), std::atoll(r[2].c_str()), std::atoll(r[0].c_str()), score});
                    });
                if (batch.size() - before == want) continue;
                batch.resize(before);
            }
            // Sorted as numbers, not by the entries' index: a walk of that
            // index in catalog order would test every entry against a profile
            // that few or none match.
            const std::string sql = "SELECT e.id, e.disk, e.file FROM (" + from +
                                    ") m JOIN entries e ON e.id = m.id"
                                    " ORDER BY e.disk + 0, e.file, e.id LIMIT CAST($" +
                                    std::to_string(params.size()) + " AS bigint)";
            db.byindex([&]() {
                db.query(sql, params, [&](const dbrow& r) {
                    batch.push_back(
                        {std::atoll(r[1].c_str()), std::atoll(r[2].c_str()), std::atoll(r[0].c_str()), score});
                });
            });
        }
        std::sort(batch.begin(), batch.end(), [](const ranked& a, const ranked& b) {
            return std::tie(a.disk, a.file, a.id) < std::tie(b.disk, b.file, b.id);
        });
        for (const ranked& r : batch) {
            if (best.size() == need) break;
            best.push_back(r);
        }
    }
    for (std::size_t k = static_cast<std::size_t>(offset); k < best.size(); ++k) {
        db.query("SELECT " + select + " FROM entries e WHERE e.id = $1", {std::to_string(best[k].id)},
                 [&](const dbrow& r) {
                     rows.push_back({r[0], r[1], r[2], std::to_string(best[k].score), r[3]});
                 });
    }
    return rows;
}

std::vector<dbrow> storefacet(backend& db, const query& q, const std::vector<int>& cols, const std::string& field) {
    std::vector<std::string> params;
    const std::string from = db.matches(q, cols, {}, params);
    std::vector<dbrow> out;
    const bool numeric = field == "disk" || field == "year";
    if (field == "disk") {
        db.query("SELECT e.disk, count(*) FROM (" + from + ") m JOIN entries e ON e.id = m.id GROUP BY e.disk", params,
                 [&](const dbrow& r) { out.push_back(r); });
    } else if (field == "year") {
        // Dates are listed as month/day/year: each entry's first, counted by
        // date, then the dates by the year behind the last '/'.
        std::vector<dbrow> dates;
        db.query(
            "SELECT d.text, count(*) FROM (SELECT (SELECT r.text FROM records r WHERE r.entry = m.id AND r.code = " +
                std::to_string(T_DATE) + " ORDER BY r.seq LIMIT 1) AS text FROM (" + from +
                ") m) d WHERE d.text IS NOT NULL GROUP BY d.text",
            params, [&](const dbrow& r) { dates.push_back(r); });
        std::unordered_map<std::string, long> years;
        for (const dbrow& d : dates) {
            std::size_t slash = d[0].rfind('/');
            std::string y = slash == std::string::npos ? d[0] : d[0].substr(slash + 1);
            years[std::to_string(std::atol(y.c_str()))] += std::atol(d[1].c_str());
        }
        for (const auto& [y, n] : years) out.push_back({y, std::to_string(n)});
    } else {
        const std::int16_t code = field == "system" ? T_SYSTEM : field == "keyword" ? T_KEYWORDS : T_AUTHORS;
        db.query("SELECT r.text, count(DISTINCT r.entry) FROM (" + from +
                     ") m JOIN records r ON r.entry = m.id"
                     " AND r.code = " +
                     std::to_string(code) + " GROUP BY r.text",
                 params, [&](const dbrow& r) { out.push_back(r); });
    }
    std::sort(out.begin(), out.end(), [&](const dbrow& a, const dbrow& b) {
        long na = std::atol(a[1].c_str()), nb = std::atol(b[1].c_str());
        if (na != nb) return na > nb;
        if (numeric) return std::atol(a[0].c_str()) < std::atol(b[0].c_str());
        return a[0] < b[0];
    });
    return out;
}

std::vector<std::vector<dbrow>> storeshow(backend& db, const std::string& catno, std::vector<std::string>* paths) {
    std::vector<std::vector<dbrow>> out;
    const std::string hex = db.hexof("r.raw");
    std::string last;
    db.query("SELECT e.id, r.code, r.text, " + hex + ", " + entrypath +
                 " FROM entries e JOIN records r ON r.entry = e.id WHERE e.catno = $1"
                 " ORDER BY e.id, r.seq",
             {catno}, [&](const dbrow& r) {
                 if (out.empty() || r[0] != last) {
                     out.emplace_back();
                     if (paths != nullptr) paths->push_back(r[4]);
                 }
                 last = r[0];
                 out.back().push_back({r[1], listedbytes(r[2], r[3])});
             });
    return out;
}

std::vector<dbrow> storedisk(backend& db, std::int16_t disk) {
    return rowsof(db,
                  std::string("SELECT e.catno, ") + firsttitle + ", " + entrypath +
                      " FROM entries e WHERE e.disk = $1 ORDER BY e.file, e.id",
                  {std::to_string(disk)});
}

std::vector<dbrow> storecatnos(backend& db, const std::string& prefix, long limit) {
    return rowsof(db,
                  std::string("SELECT e.catno, ") + firsttitle +
                      " FROM entries e WHERE e.id IN (SELECT min(id) FROM entries"
                      " WHERE substr(catno, 1, length(CAST($1 AS TEXT))) = CAST($1 AS TEXT) GROUP BY catno)"
                      " ORDER BY e.disk, e.file, e.catno LIMIT " +
                      std::to_string(limit),
                  {prefix});
}

void storedups(backend& db, const rowfn& fn) {
    db.query(
        "SELECT e.catno, e.listfile, e.line, coalesce((SELECT r.text FROM records r"
        " WHERE r.entry = e.id AND r.code = 11 ORDER BY r.seq LIMIT 1), ''), " +
            entrypath +
            " FROM entries e WHERE e.catno IN"
            " (SELECT catno FROM entries GROUP BY catno HAVING count(*) > 1)"
            " ORDER BY e.disk, e.file, e.id",
        {}, fn);
}

void storeall(backend& db, const rowfn& fn) {
    const std::string hex = db.hexof("r.raw");
    dbrow out(8);
    db.query("SELECT e.catno, e.disk, e.file, e.id, r.seq, r.code, r.field, r.text, " + hex +
                 " FROM entries e JOIN records r ON r.entry = e.id"
                 " ORDER BY e.disk, e.file, e.id, r.seq",
             {}, [&](const dbrow& r) {
                 for (std::size_t i = 0; i < 7; ++i) out[i] = r[i];
                 out[7] = listedbytes(r[7], r[8]);
                 fn(out);
             });
}

void backend::copyto(const std::string&) { throw dberror{"this database makes no copy of itself"}; }

std::string storebackup(backend& db, const std::string& file) {
    // A journal of the name would be read as the copy's own and change it.
    for (const char* end : {"", "-wal", "-journal"}) {
        if (catalist::dexists(file + end)) return file + end + ": exists; backup writes a new file only";
    }
    const std::string part = file + ".catadb-partial-" + std::to_string(::getpid());
    catalist::dosout s;
    if (catalist::dcreatnew(s, part, 0644) != 0) return file + ": " + std::strerror(errno);
    if (catalist::dclose(s) != 0) {
        int err = errno;
        catalist::dunlink(part);
        return file + ": " + std::strerror(err);
    }
    try {
        db.copyto(part);
    } catch (const dberror&) {
        catalist::dunlink(part);
        throw;
    }
    // A second name, which no other file may hold: link, then the first goes.
    // Where the file system makes no links, the name is looked at first.
    int linked = catalist::dlink(part, file);
    int err = errno;
    if (linked == catalist::DNOTSUP) {
        linked = catalist::dexists(file) ? -1 : catalist::drename(part, file);
        err = linked == 0 ? 0 : EEXIST;
    } else if (linked == 0) {
        catalist::dunlink(part);
    }
    if (linked != 0) {
        catalist::dunlink(part);
        return file + ": " +
               (err == EEXIST ? std::string("exists; backup writes a new file only") : std::strerror(err));
    }
    std::size_t slash = file.rfind('/');
    catalist::dsyncdir(slash == std::string::npos ? "" : slash == 0 ? "/" : file.substr(0, slash));
    return "";
}

void refillsearch(backend& db) {
    constexpr long STEP = 2000;  // entries read at a time
    const std::string hex = db.hexof("r.raw");
    long last = 0;
    db.query("SELECT coalesce(max(id), 0) FROM entries", {}, [&](const dbrow& r) { last = std::atol(r[0].c_str()); });
    for (long from = 0; from <= last; from += STEP) {
        std::vector<entry> got;
        std::vector<std::string> ids;
        db.query("SELECT r.entry, r.code, r.text, " + hex +
                     " FROM records r WHERE r.entry > $1 AND r.entry <= $2 ORDER BY r.entry, r.seq",
                 {std::to_string(from), std::to_string(from + STEP)}, [&](const dbrow& r) {
                     if (ids.empty() || ids.back() != r[0]) {
                         ids.push_back(r[0]);
                         got.emplace_back();
                     }
                     listrecord rec;
                     rec.code = static_cast<std::int16_t>(std::atoi(r[1].c_str()));
                     rec.text = listedbytes(r[2], r[3]);
                     got.back().recs.push_back(std::move(rec));
                 });
        for (std::size_t i = 0; i < got.size(); ++i) {
            entrywords(got[i]);
            db.addsearch(ids[i], got[i]);
        }
    }
}

void storereindex(backend& db) {
    // Under the lock of a load: a load beside it would add entries whose
    // search rows this one deletes, or leave rows of entries it removed; a
    // second reindex would add every row again.
    db.beginload();
    try {
        db.exec("DELETE FROM search");
        refillsearch(db);
        db.commit();
    } catch (const dberror&) {
        db.rollback();
        throw;
    }
}

}  // namespace catadb
