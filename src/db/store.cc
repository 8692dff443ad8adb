// The load of list files and every query catadb asks, in the two dialects
// where they differ. Owns the record-field table; called by the commands.
#include "db/store.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "lex/tokens.h"

namespace catadb {

using namespace catalist;

const std::vector<recordfield> recordfields = {
    {T_TITLE, "title"},          {T_VERSION, "version"},     {T_DATE, "date"},
    {T_DESCRIPTION, "description"}, {T_KEYWORDS, "keywords"}, {T_SYSTEM, "system"},
    {T_FILENAME, "filename"},    {T_WARNINGS, "warnings"},   {T_CRC, "crc"},
    {T_SEEALSO, "see-also"},     {T_AUTHORS, "authors"},     {T_COMPILERS, "compilers"},
    {T_REFAUTHORS, "refauthors"}, {T_REFTITLE, "reftitle"},  {T_CITETEXT, "citation"},
};

// The name stored for a record code, found by a walk through recordfields; a code that is not in
// the table gives "", not null.
const char* fieldof(std::int16_t code) {
    for (const recordfield& f : recordfields) {
        if (f.code == code) return f.name;
    }
    return "";
}

bool ispg(const std::string& target) {
    return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

// Turns a schema version into the message for the user, or "" if this program can read the
// catalog. A negative version means there is no catalog at all; version 2 has a message of its own
// because it can be upgraded in place, while others need a new database.
std::string schemacheck(int version, const std::string& target) {
    if (version < 0) return target + ": no catalog here (load a list file first)";
    if (version == 2) {
        return target + ": a catalog of schema version 2, this catadb reads version " + std::to_string(SCHEMA) +
               " (a load or scan upgrades it)";
    }
    if (version != SCHEMA) {
        return target + ": a catalog of schema version " + std::to_string(version) +
               ", this catadb reads version " + std::to_string(SCHEMA) +
               " (load the list files into a new database)";
    }
    return "";
}

// The form of the target alone picks the backend: a PostgreSQL URL goes to openpg, anything else
// is taken as the path of an SQLite file. A null from openpg becomes an error here, so callers
// need not test for it.
std::unique_ptr<backend> openstore(const std::string& target, access how) {
    if (ispg(target)) {
        std::unique_ptr<backend> db = openpg(target, how);
        if (db == nullptr) throw dberror{"built without PostgreSQL support"};
        return db;
    }
    return opensqlite(target, how);
}

// Tells whether rec begins a new entry rather than continuing e. A header does so even when its
// number equals that of e, which is how two entries of one number in the same file stay apart.
// Must be asked before rec is added to e.
bool startsentry(const entry& e, const listrecord& rec) {
    return rec.header || e.recs.empty() || rec.catno != e.catno;
}

// A root of "." is left out of the path. Otherwise exactly one slash is put between the two if
// root has none at its end: "/" and "a" give "/a", "/x" and "a" give "/x/a". The root must not be
// empty, since its last character is read.
std::string shownpath(const std::string& root, const std::string& path) {
    if (root == ".") return path;
    return root.back() == '/' ? root + path : root + "/" + path;
}

// Rebuilds the words of e from its records, one text per search field. The old words are cleared
// first, so an entry object can be used again for the next entry; records whose code belongs to no
// search field add nothing.
void entrywords(entry& e) {
    for (std::string& w : e.words) w.clear();
    for (const listrecord& r : e.recs) {
        int f = searchfieldof(r.code);
        if (f >= 0) addwords(r.text, e.words[static_cast<std::size_t>(f)]);
    }
}

// The bytes of a record as they stood in the list: the decoded hex if there is any, else the text
// itself. Queries select both columns and pass them here.
std::string listedbytes(const std::string& text, const std::string& rawhex) {
    if (rawhex.empty()) return text;
    std::string out;
    out.reserve(rawhex.size() / 2);
    // Setting bit 0x20 makes a letter lower case, so this reads both the capitals of SQLite's
    // hex() and the small letters of PostgreSQL's encode(). For "E9" the digits are 14 and 9,
    // which give 14 * 16 + 9 = 233.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < rawhex.size(); i += 2) {
        out += static_cast<char>(nib(rawhex[i]) * 16 + nib(rawhex[i + 1]));
    }
    return out;
}

namespace {

// Statement slots of the queries here; the back ends use their own for loads.
enum : int { S_FIND, S_SHOW, S_DISK, S_DUPS, S_ALL, S_RANGE, S_UNINDEX, S_INDEX, S_LAST };

// An entry of this load: where it stands and how many records it has.
struct loaded {
    // An index into the paths of the load, so that messages can name the file.
    std::size_t file;
    long line, records;
};

// Passes a progress line to show while a load runs, but only if standard error is a terminal.
// Nothing appears in the first second, and after that at most one line per quarter of a second, so
// short loads stay silent.
struct progressmeter {
    const std::function<void(const std::string&)>& show;
    bool on = ::isatty(2) == 1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    bool shown = false;

    void tick(long records, long entries) {
        if (!on) return;
        auto now = std::chrono::steady_clock::now();
        double total = std::chrono::duration<double>(now - start).count();
        if (total < 1.0 || std::chrono::duration<double>(now - last).count() < 0.25) return;
        last = now;
        char buf[128];
        std::snprintf(buf, sizeof buf, "%ld records, %ld entries, %.0f records/s", records, entries,
                      static_cast<double>(records) / total);
        show(buf);
        shown = true;
    }
    // Clears the progress line with an empty text, but only if one was ever shown.
    void end() {
        if (shown) show("");
    }
};

}  // namespace

// Loads the list files in order within one beginload and commit, so that a failure in any file
// rolls back all of them. An entry is gathered record by record in e and written by flush when the
// next one starts. If a number occurs in several files, the last file wins; within one file, all
// entries of the number are kept.
void storeload(backend& db, const std::vector<std::string>& paths, loadsummary& sum,
               const std::function<void(const std::string&)>& message,
               const std::function<void(const std::string&)>& progress) {
    // For each number, the entries it has in the latest file that held it; those of earlier files
    // are dropped when a later file brings the number again.
    std::unordered_map<std::string, std::vector<loaded>> inload;
    progressmeter meter{progress};
    long records = 0, entries = 0;
    db.beginload();
    try {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const std::string& path = paths[k];
            listreader reader;
            listerror err;
            if (!reader.open(path, err)) throw loadrefused{err};
            db.beginfile(path);
            std::vector<std::string> dups;  // numbers of more than one entry here, as found
            long superseded = 0;
            entry e;
            // Writes the gathered entry, if there is one, and empties e.recs for the next. It
            // reads e.catno and e.line, so it must run before these are set for the new entry.
            auto flush = [&]() {
                if (e.recs.empty()) return;
                std::vector<loaded>& at = inload[e.catno];
                // True for the first entry of this number in file k. Only then can entries of an
                // earlier file be replaced. If file 0 had the number twice and file 1 has it
                // again, both are reported, entries falls by 2 and superseded grows by 2.
                bool first = at.empty() || at.back().file != k;
                if (first) {
                    for (const loaded& l : at) {
                        message(path + ":" + std::to_string(e.line) + ": " + e.catno +
                                " replaces the entry loaded from " + paths[l.file] + ":" +
                                std::to_string(l.line));
                        records -= l.records;
                        --entries;
                        ++superseded;
                    }
                    at.clear();
                } else if (at.size() == 1) {
                    // Only the second entry of a number in this file gets here, so a number with
                    // three or more entries is still listed once.
                    dups.push_back(e.catno);
                }
                at.push_back({k, e.line, static_cast<long>(e.recs.size())});
                // The words must be made before addentry is handed the entry.
                entrywords(e);
                db.addentry(e, first);
                records += static_cast<long>(e.recs.size());
                ++entries;
                e.recs.clear();
            };
            listrecord rec;
            int got;
            while ((got = reader.next(rec, err)) == 1) {
                // The test and the flush come before the move below, while rec still holds its own
                // header data and e still holds the entry before it.
                if (startsentry(e, rec)) {
                    flush();
                    e.catno = rec.catno;
                    e.disk = rec.disk;
                    e.file = rec.file;
                    e.line = rec.line;
                }
                e.recs.push_back(std::move(rec));
                if ((records & 1023) == 0) meter.tick(records + static_cast<long>(e.recs.size()), entries);
            }
            if (got < 0) throw loadrefused{err};
            // No further record comes to end the last entry of the file, so it is written here,
            // before the duplicates are reported and endfile is called.
            flush();
            for (const listerror& w : reader.warnings()) message("warning: " + w.file + ": " + w.msg);
            for (const std::string& c : dups) {
                std::string lines;
                // By now the list for c holds all its entries in this file, so the count and the
                // line numbers in the message agree.
                for (const loaded& l : inload[c]) {
                    if (l.file == k) lines += (lines.empty() ? "" : ", ") + std::to_string(l.line);
                }
                message(path + ": " + c + " is the number of " + std::to_string(inload[c].size()) +
                        " headers, at lines " + lines);
            }
            // Entries replaced from earlier files of this same load are counted under superseded,
            // so they are taken off here.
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
    // The totals are handed over only after the commit has succeeded.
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
const std::string entrypath = std::string("coalesce((SELECT ") + SHOWNPATH +
                              " FROM files f WHERE f.id = e.source), '')";

// Runs a query and gathers all its rows in memory; for results that may be large, storeall passes
// rows on one at a time instead.
std::vector<dbrow> rowsof(backend& db, int slot, const std::string& sql,
                          const std::vector<std::string>& params) {
    std::vector<dbrow> rows;
    db.query(slot, sql.c_str(), params, [&](const dbrow& r) { rows.push_back(r); });
    return rows;
}

}  // namespace

// Finds the entries for a query and returns number, title and path of each, at most limit of them.
// A limit of 0 or less means no limit. total receives the count of all matches, which the window
// function count(*) OVER () puts into each row before the limit cuts the list.
std::vector<dbrow> storefind(backend& db, const query& q, const std::vector<int>& cols,
                             long limit, long& total) {
    std::vector<dbrow> rows;
    // SQLite takes a negative LIMIT as none, but PostgreSQL refuses it, so there the -1 is turned
    // into NULL, which also means no limit.
    std::string lim = limit > 0 ? std::to_string(limit) : "-1";
    std::string pglimit = " LIMIT CASE WHEN $3::bigint < 0 THEN NULL ELSE $3::bigint END";
    if (q.number && cols.empty()) {
        // A catalog number alone: the entries of that number.
        std::string sql = std::string("SELECT e.catno, ") + firsttitle + ", " + entrypath +
                          ", count(*) OVER () FROM entries e WHERE e.disk = $1 AND e.file = $2 ORDER BY e.id" +
                          (db.pg() ? pglimit : std::string(" LIMIT $3"));
        rows = rowsof(db, -1, sql, {std::to_string(q.disk), std::to_string(q.file), lim});
    } else {
        // The score of the ranking: for each group of the query, the rank
        // of the best of the fields searched in that it matches, each level
        // of rank asked by a match of the group in the fields of that level.
        std::vector<std::pair<int, std::vector<int>>> levels = ranklevels(cols);
        std::vector<std::string> params;
        std::string score;  // empty when every entry scores alike
        for (const std::vector<term>& g : q.all) {
            // With fewer than two levels, all matches would get the same score, so no score is
            // built and the order is by disk and file alone.
            if (levels.size() < 2) break;
            query one;
            one.all = {g};
            std::string c = "CASE";
            for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
                // The query's own parameters are put in front at the end: two for SQLite, three
                // for PostgreSQL. The numbers are therefore shifted in advance. Two groups with
                // three levels need two tests each, so they use $3 to $6 in SQLite and $4 to $7 in
                // PostgreSQL.
                std::string p = "$" + std::to_string(params.size() + (db.pg() ? 4 : 3));  // after the query's own
                if (!db.pg()) {
                    params.push_back(ftsmatch(one, levels[l].second));
                    c += " WHEN s.rowid IN (SELECT rowid FROM search WHERE search MATCH " + p + ")";
                } else {
                    params.push_back(tsquerytext(one, false));
                    std::string v;
                    for (int f : levels[l].second) {
                        v += std::string(v.empty() ? "" : " || ") + "s." + searchfields[static_cast<std::size_t>(f)].column;
                    }
                    c += " WHEN (" + v + ") @@ " + p + "::tsquery";
                }
                c += " THEN " + std::to_string(levels[l].first);
            }
            // The last level needs no test: what matched the query but none of the levels before
            // it falls here.
            c += " ELSE " + std::to_string(levels.back().first) + " END";
            // The score of an entry is the sum over the groups, so one that matches several groups
            // in high ranking fields comes first.
            score += (score.empty() ? "" : " + ") + c;
        }
        if (!score.empty()) score += " DESC, ";
        std::string head = std::string("SELECT e.catno, ") + firsttitle + ", " + entrypath + ", count(*) OVER ()";
        std::string sql;
        if (!db.pg()) {
            sql = head + " FROM (SELECT rowid FROM search WHERE search MATCH $1) s JOIN entries e ON e.id = s.rowid"
                         " ORDER BY " + score + "e.disk, e.file, e.id LIMIT $2";
            // Inserting in front moves the score parameters to the places that their numbers in
            // the SQL already assume. The order here must follow $1 and $2 of the statement.
            params.insert(params.begin(), {ftsmatch(q, cols), lim});
        } else {
            // The index finds the entries that hold the words anywhere; with
            // --field, the vectors of those fields decide.
            std::string vec = "s.doc";
            if (!cols.empty()) {
                vec.clear();
                for (int c : cols) {
                    vec += std::string(vec.empty() ? "" : " || ") + "s." + searchfields[static_cast<std::size_t>(c)].column;
                }
                vec = "(" + vec + ")";
            }
            // Both conditions are needed: the first can use the index on the whole entry, the
            // second narrows the result to the chosen fields. Without chosen fields, vec is s.doc
            // itself.
            std::string hit = " WHERE s.doc @@ $1::tsquery AND " + vec + " @@ $2::tsquery";
            sql = head + " FROM search s JOIN entries e ON e.id = s.entry" + hit + " ORDER BY " + score +
                  "e.disk, e.file, e.id" + pglimit;
            params.insert(params.begin(), {tsquerytext(q, false), tsquerytext(q, true), lim});
        }
        rows = rowsof(db, -1, sql, params);
    }
    // The count stands in the fourth column of each row. It is read from the first and then taken
    // off all rows, so callers see three columns. Without rows there is no count to read and the
    // total is 0.
    total = rows.empty() ? 0 : std::atol(rows[0][3].c_str());
    for (dbrow& r : rows) r.pop_back();
    return rows;
}

// Returns one list of records per entry of the number, each record as its code and its listed
// bytes. If paths is given, it gets one path per entry, in the same order as the result.
std::vector<std::vector<dbrow>> storeshow(backend& db, const std::string& catno,
                                          std::vector<std::string>* paths) {
    std::vector<std::vector<dbrow>> out;
    std::string hex = db.pg() ? "encode(r.raw, 'hex')" : "hex(r.raw)";
    std::string last;
    db.query(S_SHOW,
             ("SELECT e.id, r.code, r.text, " + hex + ", " + entrypath +
              " FROM entries e JOIN records r ON r.entry = e.id WHERE e.catno = $1"
              " ORDER BY e.id, r.seq").c_str(),
             {catno}, [&](const dbrow& r) {
                 // The rows come sorted by entry id, so a change of id marks the start of the next
                 // entry.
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
    return rowsof(db, S_DISK,
                  std::string("SELECT e.catno, ") + firsttitle + ", " + entrypath +
                      " FROM entries e WHERE e.disk = $1 ORDER BY e.file, e.id",
                  {std::to_string(disk)});
}

// Every entry whose number occurs more than once, sorted so that the entries of one number stand
// together.
std::vector<dbrow> storedups(backend& db) {
    return rowsof(db, S_DUPS,
                  "SELECT e.catno, e.listfile, e.line, coalesce((SELECT r.text FROM records r"
                  " WHERE r.entry = e.id AND r.code = 11 ORDER BY r.seq LIMIT 1), ''), " + entrypath +
                  " FROM entries e WHERE e.catno IN"
                  " (SELECT catno FROM entries GROUP BY catno HAVING count(*) > 1)"
                  " ORDER BY e.disk, e.file, e.id",
                  {});
}

void storeall(backend& db, const rowfn& fn) {
    std::string hex = db.pg() ? "encode(r.raw, 'hex')" : "hex(r.raw)";
    // One row is used again for all records. It has eight columns: the first seven are copied as
    // they are, and text and hex are joined into the eighth. The callback must copy what it wants
    // to keep, as the next record overwrites it.
    dbrow out(8);
    db.query(S_ALL,
             ("SELECT e.catno, e.disk, e.file, e.id, r.seq, r.code, r.field, r.text, " + hex +
              " FROM entries e JOIN records r ON r.entry = e.id"
              " ORDER BY e.disk, e.file, e.id, r.seq").c_str(),
             {}, [&](const dbrow& r) {
                 for (std::size_t i = 0; i < 7; ++i) out[i] = r[i];
                 out[7] = listedbytes(r[7], r[8]);
                 fn(out);
             });
}

namespace {

// The statement that adds an entry's row to the search index.
std::string indexsql(bool pg) {
    std::string cols, vals;
    for (std::size_t i = 0; i < NFIELDS; ++i) {
        cols += std::string(", ") + searchfields[i].column;
        // The field columns start at $2 in SQLite, after the rowid, and at $3 in PostgreSQL, after
        // the entry and the vector of the whole document. The field with index 2 is thus $4 or $5.
        vals += ", $" + std::to_string(i + (pg ? 3 : 2)) + (pg ? "::tsvector" : "");
    }
    return pg ? "INSERT INTO search (entry, doc" + cols + ") VALUES ($1, $2::tsvector" + vals + ")"
                   : "INSERT INTO search (rowid" + cols + ") VALUES ($1" + vals + ")";
}

}  // namespace

// Adds the row of one entry to the search index, from e.words, so entrywords must have run before.
// The parameters are pushed in the order that indexsql numbers them: the id, for PostgreSQL the
// vector of all fields together, then one value per field.
void storeindex(backend& db, int slot, const std::string& id, const entry& e) {
    // Both statements are built once, at the first call, and picked by dialect below.
    static const std::string sql[2] = {indexsql(false), indexsql(true)};
    std::vector<std::string> params = {id};
    if (db.pg()) {
        std::string doc;
        for (std::size_t f = 0; f < NFIELDS; ++f) addfieldvector(e.words[f], f, doc);
        params.push_back(doc);
        for (std::size_t f = 0; f < NFIELDS; ++f) {
            std::string v;
            addfieldvector(e.words[f], f, v);
            params.push_back(v);
        }
    } else {
        for (std::size_t f = 0; f < NFIELDS; ++f) params.push_back(e.words[f]);
    }
    db.query(slot, sql[db.pg() ? 1 : 0].c_str(), params, [](const dbrow&) {});
}

// Empties the search index and builds it again from the stored records, in one transaction, so
// that a database error leaves the old index in place. Entries are read in ranges of ids, which
// keeps only one range in memory at a time.
void storereindex(backend& db) {
    constexpr long STEP = 2000;  // entries read at a time
    std::string hex = db.pg() ? "encode(r.raw, 'hex')" : "hex(r.raw)";
    db.exec("BEGIN");
    try {
        db.exec("DELETE FROM search");
        long last = 0;
        db.query(S_LAST, "SELECT coalesce(max(id), 0) FROM entries", {},
                 [&](const dbrow& r) { last = std::atol(r[0].c_str()); });
        // Each pass covers the ids above from and up to from + STEP. With a highest id of 4500 the
        // passes start at 0, 2000 and 4000. Gaps in the ids only make a pass smaller.
        for (long from = 0; from <= last; from += STEP) {
            std::vector<entry> got;
            std::vector<std::string> ids;
            db.query(S_RANGE,
                     ("SELECT r.entry, r.code, r.text, " + hex +
                      " FROM records r WHERE r.entry > $1 AND r.entry <= $2 ORDER BY r.entry, r.seq").c_str(),
                     {std::to_string(from), std::to_string(from + STEP)}, [&](const dbrow& r) {
                         // Rows are sorted by entry, so a new id opens a new entry; ids and got
                         // grow together and share their indexes.
                         if (ids.empty() || ids.back() != r[0]) {
                             ids.push_back(r[0]);
                             got.emplace_back();
                         }
                         listrecord rec;
                         rec.code = static_cast<std::int16_t>(std::atoi(r[1].c_str()));
                         rec.text = listedbytes(r[2], r[3]);
                         got.back().recs.push_back(std::move(rec));
                     });
            // The writes wait until the range query has finished, so no insert runs inside its
            // callback.
            for (std::size_t i = 0; i < got.size(); ++i) {
                entrywords(got[i]);
                storeindex(db, S_INDEX, ids[i], got[i]);
            }
        }
        db.exec("COMMIT");
    } catch (const dberror&) {
        try {
            db.exec("ROLLBACK");
        } catch (const dberror&) {
            // the failure that led here is the one to report
        }
        // Throws the first error again; one from the ROLLBACK has already been dropped by the
        // inner handler.
        throw;
    }
}

}  // namespace catadb

namespace catadb {

namespace {

// Decodes %XX where two hex digits follow; a percent sign without them is kept as it stands.
// "p%61th" becomes "path", since 61 in hex is the letter a.
std::string percentdecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// The target in a form fit for messages: a file path is returned unchanged, while a PostgreSQL URL
// loses the password, both between user and host and as a parameter.
std::string shown(const std::string& target) {
    if (!ispg(target)) return target;
    std::size_t start = target.find("://") + 3;
    std::size_t end = target.find_first_of("/?", start);
    if (end == std::string::npos) end = target.size();
    std::string authority = target.substr(start, end - start);
    // The last @ ends the user part, so a password that itself contains an @ is removed whole.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::size_t colon = authority.find(':');
        // The colon goes too, but the @ stays: "u:pw@h" becomes "u@h". In "u@h:5432" the first
        // colon stands after the @ and belongs to the port, so nothing is erased.
        if (colon < at) authority.erase(colon, at - colon);
    }
    std::string out = target.substr(0, start) + authority;
    std::size_t q = target.find('?', end);
    out += target.substr(end, q == std::string::npos ? std::string::npos : q - end);
    if (q == std::string::npos) return out;
    std::string params;
    std::size_t from = q + 1;
    while (from <= target.size()) {
        std::size_t amp = target.find('&', from);
        if (amp == std::string::npos) amp = target.size();
        std::string p = target.substr(from, amp - from);
        // The name is decoded before it is compared, so a password key written with percent codes
        // is caught as well. The parameters that stay are copied in their original spelling.
        std::string key = percentdecoded(p.substr(0, p.find('=')));
        if (key != "password" && !p.empty()) params += (params.empty() ? "" : "&") + p;
        from = amp + 1;
    }
    // If no parameter is left, the question mark is dropped too.
    return params.empty() ? out : out + "?" + params;
}

}  // namespace catadb
