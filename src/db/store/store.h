// The catalog database: the back-end interface that the SQLite and
// PostgreSQL modules fill, the load of list files into it, and the queries
// the commands ask. Every value goes to the database as a bound parameter or
// through the COPY protocol, never inside the text of a statement.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/store/listfile.h"
#include "db/store/target.h"
#include "db/store/text.h"

namespace catadb {

// A database failure: the back end's message. Caught by the commands.
struct dberror {
    std::string msg;
};

// The version of the schema this catadb reads and writes: SQLite's
// user_version, PostgreSQL's catadb_schema table.
// Version 3 added the scanned files (files, findings, entries.source),
// version 4 their change time (files.ctime) and, on PostgreSQL, one search
// vector of field-tagged words, version 5 the words of every script folded
// (text.h's addwords); a load or scan upgrades a catalog of version 2, 3 or
// 4 in place, its search made again from its records.
inline constexpr int SCHEMA = 5;

using dbrow = std::vector<std::string>;
using rowfn = std::function<void(const dbrow&)>;

// Where one group of a query stands in the ranking: the group (an index
// into query::all) matches in one of the fields in (any, when empty) and in
// none of out (indexes into searchfields).
struct rankcut {
    std::size_t group;
    std::vector<int> in, out;
};

inline constexpr std::size_t NFIELDS = 13;  // searchfields.size()

// One header of a list file as the load stores it: its records in order,
// with the words of each searched field.
struct entry {
    std::string catno;
    std::int16_t disk = 0, file = 0;
    long line = 0;         // the list file's line of its first record (0 for a scanned file)
    long long source = 0;  // the scanned file it came from (files.id); 0 for none
    std::vector<listrecord> recs;
    std::array<std::string, NFIELDS> words;
};

// Whether rec begins a new entry after e, the entry being read: a
// numbering-mode header line always does, a record of another catalog
// number too. Load and scan split the records into entries by it.
bool startsentry(const entry& e, const listrecord& rec);

// How a database is opened: to read only, or for load (which creates the
// schema) and reindex (which needs it).
enum class access { read, load, reindex };

class backend {
public:
    virtual ~backend() = default;

    // Runs sql, written with $1, $2 ... placeholders, with text parameters,
    // and hands each result row to fn in turn (NULL reads as the empty text).
    // A statement is prepared on its first run and kept by its text.
    virtual void query(const std::string& sql, const std::vector<std::string>& params, const rowfn& fn) = 0;
    virtual void exec(const char* sql) = 0;  // statements without parameters

    // The dialect, in the SQL of callers:
    // the bytes of the blob column in lower- or upper-case hex ("" for NULL);
    virtual std::string hexof(const char* column) const = 0;
    // expr as an ORDER BY term that compares byte by byte;
    virtual std::string bytewise(const char* expr) const = 0;
    // the column of the search table that holds an entry's id.
    virtual const char* searchkey() const = 0;
    // Text (a path, a message) as the database holds it: PostgreSQL in UTF-8.
    virtual std::string stored(const std::string& text) const = 0;
    // The database's page cache for the rest of the connection, in KiB
    // (where it has one that a command sets).
    virtual void cachesize(long kib) = 0;

    // The search: the rows of select (a list of columns over the entries e)
    // for the entries that match q, with --field's columns cols, best first,
    // at most limit ("-1": all), each ending with its score and the count of
    // all matches.
    virtual void find(const std::string& select, const catadb::query& q, const std::vector<int>& cols,
                      const std::string& limit, const rowfn& fn) = 0;
    // The ids of the entries that match q with --field's columns cols (for
    // a catalog number alone without fields: the entries of that number) and
    // each of cuts, as an SQL query of one column, id, in no order. Its
    // parameters are appended to params, numbered on from those there.
    virtual std::string matches(const catadb::query& q, const std::vector<int>& cols, const std::vector<rankcut>& cuts,
                                std::vector<std::string>& params) const = 0;
    // Whether the matches() of one entry are found by its key, so that a
    // walk of the first entries in catalog order, each tested, is cheap
    // (PostgreSQL); else matches() reads every match first (SQLite's MATCH).
    virtual bool testsbykey() const { return false; }
    // Runs fn, whose statements read the matches of a query, with the
    // planner told to read them through the search index wherever it can.
    // Throws what fn throws.
    virtual void byindex(const std::function<void()>& fn) { fn(); }
    // Adds the search row of the stored entry id, from e.words.
    virtual void addsearch(const std::string& id, const entry& e) = 0;

    // The schema: the catalog's version (-1 for a database without one),
    // the DDL of the tables of version 2, of what versions 3 and 4 add to
    // them, and of what version 4 adds to 3, what else an upgrade from
    // version from does (after that DDL, before the stamp: at least the
    // search made again from the records, folded as this catadb folds), the statement
    // that records SCHEMA (created: in a catalog just made), and the name of
    // the database in messages. upgrade() applies them.
    virtual int version() = 0;
    virtual const char* baseddl() const = 0;
    virtual const char* scanddl() const = 0;
    virtual const char* ctimeddl() const = 0;
    virtual void upgraded(int) {}
    virtual std::string stampddl(bool created) const = 0;
    virtual std::string where() const = 0;

    // The bytes of the list files that the load about to begin reads: a
    // back end may write a load that replaces much of its catalog otherwise
    // than one that changes a little of it.
    virtual void loadsize(double) {}
    // A load: a write transaction that no other load runs beside, with the
    // schema created when the database has none.
    virtual void beginload() = 0;
    // A scan: as a load, but scans of other roots may run beside it, each
    // having called lockroot for its root first.
    virtual void beginscan() { beginload(); }
    virtual void lockroot(const std::string&) {}
    virtual void beginfile(const std::string& name) = 0;
    // Stores e (of the file source when that is set: a scanned entry, of no
    // list file); first is false when this list file held its catalog
    // number before, and always for a scan. The first entry of a number in
    // a list file replaces every entry that a list file stored for that
    // number before it (the entries of scanned files stay: they go with
    // their files). A scan stores its entries outside beginfile and endfile.
    virtual void addentry(const entry& e, bool first) = 0;
    // A scanned file (root, path, size, mtime, ctime, dev, ino), stored with
    // the entries added after it: its id. And a finding of a stored file
    // (source, seq, error, message, line, col).
    virtual std::string addfile(const dbrow& f);
    virtual void addfinding(const dbrow& x);
    // The end of a list file: how many stored entries its entries replaced.
    virtual long endfile() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // Copies the catalog as committed, in one snapshot while others read and
    // write it, into the SQLite file at path, which exists and is empty; the
    // copy is durable when this returns. Throws dberror, also where the back
    // end makes no such copy (PostgreSQL: pg_dump does).
    virtual void copyto(const std::string& path);
};

// Brings the catalog of db to SCHEMA inside the transaction of a load:
// creates it (with the fields table) in a database without one, adds the
// scan's tables to one of version 2 and the change times to one of version
// 3, makes the search of one of version 2 to 4 again (upgraded), leaves one
// of SCHEMA as it is, and throws dberror for any other version. Returns
// whether it created the catalog.
bool upgrade(backend& db);

// Adds the search row of every entry, made from its records through
// addsearch, to an empty search table; inside the caller's transaction.
void refillsearch(backend& db);

// Opens target (a PostgreSQL target of kindof, else an SQLite file).
// Throws dberror when it cannot, also when a read finds no catalog there or
// one of another schema version; a message about the target itself (that
// it holds no catalog, or cannot be opened) names it, if at all, as the
// back end names it (SQLite: the file's name; PostgreSQL: not at all).
std::unique_ptr<backend> openstore(const std::string& target, access how);
std::unique_ptr<backend> opensqlite(const std::string& path, access how);
std::unique_ptr<backend> openpg(const std::string& conninfo, access how);  // nullptr without libpq
bool haspg();

// A record code's field: code, lower-case name (records.field).
struct recordfield {
    std::int16_t code;
    const char* name;
};
extern const std::vector<recordfield> recordfields;
const char* fieldof(std::int16_t code);  // "" for a code without a field

// The version check of a database opened to read: "" when it holds a
// catalog of SCHEMA, else why not (without the database's name). version
// is -1 when it holds no catalog.
std::string schemacheck(int version);

// A list file that the load refuses.
struct loadrefused {
    listerror err;
};

// What a load did.
struct loadsummary {
    long entries = 0, records = 0;  // stored by this load
    long replaced = 0;              // entries stored before the load, replaced
    long superseded = 0;            // entries of this load replaced by a later list file
    std::size_t files = 0;
};

// Loads the list files at paths ("-": standard input, listfile.h's
// listname) in one transaction. Warnings, repeated
// numbers, replacements within the load and progress go to messages (one
// line each, without "catadb: "); progress is the text of a line that the
// next replaces, or "" at the end. Throws loadrefused or dberror, having
// rolled back.
void storeload(backend& db, const std::vector<std::string>& paths, loadsummary& sum,
               const std::function<void(const std::string&)>& message,
               const std::function<void(const std::string&)>& progress);

// The score of every entry that q matches in the fields cols when the
// ranking tells none apart (one level of fields, or a catalog number alone),
// as SQL: the level's rank times the groups, or 0.
std::string flatscore(const query& q, const std::vector<int>& cols);

// How many entries match q in the fields cols.
long storecount(backend& db, const query& q, const std::vector<int>& cols);

// The entries that match q, best first, ties in catalog order (disk, file,
// entry): catalog number, first title, the path of the scanned file it came
// from ("" for a loaded entry), score, and, when positions is set, the
// entry's place among the entries of its catalog number (1, 2, ...; else
// ""). The first offset are passed over, then at most limit (0: all) given;
// total gets the number of matches. With a limit, the best are found group
// profile by profile in catalog order, so that the cost follows offset +
// limit rather than the number of matches.
std::vector<dbrow> storefind(backend& db, const query& q, const std::vector<int>& cols, long limit, long offset,
                             bool positions, long& total);

// The entries that match q counted by the values of a field (facetfields):
// value, count, highest count first, ties by value (numbers by number).
// An entry with no value is not counted; one with several counts once for
// each.
inline constexpr const char* facetfields[] = {"disk", "year", "system", "keyword", "author"};
std::vector<dbrow> storefacet(backend& db, const query& q, const std::vector<int>& cols, const std::string& field);

// The entries of one catalog number in order of their list file and line,
// each as its records: code, text (the bytes as listed). paths, when given,
// gets the path of each entry's scanned file in the same order ("" if none).
std::vector<std::vector<dbrow>> storeshow(backend& db, const std::string& catno,
                                          std::vector<std::string>* paths = nullptr);

// A disk's entries by file number: catalog number, first title, path.
std::vector<dbrow> storedisk(backend& db, std::int16_t disk);

// The catalog numbers that begin with prefix (a text of catalog-number
// characters), each once with the first title of its first entry, by disk
// and file number; at most limit of them.
std::vector<dbrow> storecatnos(backend& db, const std::string& prefix, long limit);

// Every entry of a catalog number that more than one entry has: catalog
// number, list file, line, file name (the first FILENAME, "" if none), path
// of its scanned file ("" for a loaded entry), one row at a time to fn, by
// disk, file and entry, without holding them.
void storedups(backend& db, const rowfn& fn);

// The path of a scanned file as the commands show it, from its scan root and
// its path below the root (the path alone for the root ".").
std::string shownpath(const std::string& root, const std::string& path);
// The same in SQL, over the columns root and path of the files table f.
inline constexpr const char* SHOWNPATH =
    "(CASE WHEN f.root = '.' THEN f.path WHEN f.root = '/' THEN '/' || f.path"
    " ELSE f.root || '/' || f.path END)";

// Every record by disk, file, entry and order: catno, disk, file, entry, seq,
// code, field, text (the bytes as listed), one row at a time.
void storeall(backend& db, const rowfn& fn);

// Copies the catalog of db into file, a new SQLite catalog, by way of a file
// beside it that takes the name only when the copy is whole and durable: ""
// then, else why not (file or a journal of that name exists; nothing is
// ever replaced). Throws dberror, having removed the file beside it.
std::string storebackup(backend& db, const std::string& file);

// Rebuilds the whole full-text index from the records, in one transaction
// that waits for a load or scan before it, and that loads wait for.
void storereindex(backend& db);

// The bytes of a record as listed from its stored text and its raw bytes
// (given in hex when the text alone does not hold them).
std::string listedbytes(const std::string& text, const std::string& rawhex);

// The words of each searched field of e's records into e.words.
void entrywords(entry& e);

}  // namespace catadb
