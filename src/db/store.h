// The catalog database: its schema, the backend interface that the SQLite and
// PostgreSQL modules fill, and the queries the commands ask. Every value goes
// to the database as a bound parameter of a prepared statement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/listfile.h"

namespace catalist {

// A database failure: the backend's message. Caught by the commands.
struct dberror {
    std::string msg;
};

using dbrow = std::vector<std::string>;

// A connection. SQL is written with $1, $2 ... placeholders; every parameter
// and every result column travels as text (NULL reads as the empty text).
struct backend {
    const char* name;  // "SQLite" or "PostgreSQL"
    bool pg;           // picks the dialect of the statements that differ
    void (*exec)(const char* sql);  // statements without parameters
    // Prepares sql once under slot (0 .. SLOTS-1), then runs it with params;
    // each result row goes to rows when rows is given.
    void (*run)(int slot, const char* sql, const std::vector<std::string>& params,
                std::vector<dbrow>* rows);
    void (*close)();
};

inline constexpr int SLOTS = 32;

// The backends; each throws dberror when it cannot open target.
const backend* opensqlite(const std::string& path);
const backend* openpg(const std::string& conninfo);  // nullptr when built without libpq
bool haspg();

// A record code's field: code, lower-case name, header keyword.
struct fieldname {
    std::int16_t code;
    const char* name;
    const char* keyword;
};
extern const std::vector<fieldname> fields;
const char* fieldof(std::int16_t code);  // "" for a code without a field

// The columns of the full-text index and the record codes each holds.
struct searchcol {
    const char* name;  // as --field takes it
    const char* column;
};
extern const std::vector<searchcol> searchcols;

// Opens target (a postgresql:// or postgres:// URI, else an SQLite file) and
// creates the schema when it is missing.
const backend* openstore(const std::string& target);

// Stores the records of one load in one transaction: for each list file in
// turn, a catalog number it holds replaces whatever the database held for it
// before (also from an earlier file of the same load). Counts what it stored.
void storeload(const backend* db, const std::vector<std::vector<listrecord>>& files,
               const std::vector<std::string>& names, long& entries, long& records);

// Catalog number and first title of the entries that match words (each word
// must occur), best match first; cols restricts the search to those columns
// of searchcols (empty: all).
std::vector<dbrow> storefind(const backend* db, const std::vector<std::string>& words,
                             const std::vector<std::string>& cols);

// The records of one entry in order: code, text. Empty when it is unknown.
std::vector<dbrow> storeshow(const backend* db, const std::string& catno);

// A disk's entries by file number: catalog number, first title.
std::vector<dbrow> storedisk(const backend* db, std::int16_t disk);

// Every record by disk, file and order: catno, disk, file, seq, code, field, text.
std::vector<dbrow> storeall(const backend* db);

// Rebuilds the whole full-text index from the records.
void storereindex(const backend* db);

// The FTS5 query of words: each word quoted as one phrase, so that no
// punctuation can act as query syntax; "" when no word is left.
std::string ftsquery(const std::vector<std::string>& words, const std::vector<std::string>& cols);

}  // namespace catalist
