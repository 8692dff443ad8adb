// The catalog schema and every statement catadb runs, in the two dialects
// where they differ. Owns the field-name table; called by the commands.
#include "db/store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "lex/tokens.h"

namespace catalist {

const std::vector<fieldname> fields = {
    {T_TITLE, "title", keywordof(T_TITLE)},
    {T_VERSION, "version", keywordof(T_VERSION)},
    {T_DATE, "date", keywordof(T_DATE)},
    {T_DESCRIPTION, "description", keywordof(T_DESCRIPTION)},
    {T_KEYWORDS, "keywords", keywordof(T_KEYWORDS)},
    {T_SYSTEM, "system", keywordof(T_SYSTEM)},
    {T_FILENAME, "filename", keywordof(T_FILENAME)},
    {T_WARNINGS, "warnings", keywordof(T_WARNINGS)},
    {T_CRC, "crc", keywordof(T_CRC)},
    {T_SEEALSO, "see-also", keywordof(T_SEEALSO)},
    {T_AUTHORS, "authors", keywordof(T_AUTHORS)},
    {T_COMPILERS, "compilers", keywordof(T_COMPILERS)},
    {T_REFAUTHORS, "refauthors", keywordof(T_REFAUTHORS)},
    {T_REFTITLE, "reftitle", keywordof(T_REFTITLE)},
    {T_CITETEXT, "citation", keywordof(T_CITETEXT)},
};

const std::vector<searchcol> searchcols = {
    {"title", "title"},
    {"description", "description"},
    {"keywords", "keywords"},
    {"authors", "authors"},
    {"references", "refs"},
};

const char* fieldof(std::int16_t code) {
    for (const fieldname& f : fields) {
        if (f.code == code) return f.name;
    }
    return "";
}

namespace {

// Statement slots, one per statement text.
enum : int {
    S_FIELD, S_KNOWN, S_UNSEARCH, S_DELRECS, S_DELENTRY, S_ENTRY, S_RECORD, S_SEARCH,
    S_INDEX, S_FIND, S_SHOW, S_DISK, S_ALL, S_ENTRIES,
};

constexpr const char* sqliteschema = R"(
CREATE TABLE IF NOT EXISTS fields (
    code    INTEGER PRIMARY KEY,
    name    TEXT NOT NULL UNIQUE,
    keyword TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS entries (
    id       INTEGER PRIMARY KEY,
    catno    TEXT NOT NULL UNIQUE,
    disk     INTEGER NOT NULL,
    file     INTEGER NOT NULL,
    listfile TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS entries_disk ON entries (disk, file);
CREATE TABLE IF NOT EXISTS records (
    catno TEXT NOT NULL REFERENCES entries (catno),
    seq   INTEGER NOT NULL,
    code  INTEGER NOT NULL REFERENCES fields (code),
    field TEXT NOT NULL,
    text  TEXT NOT NULL,
    PRIMARY KEY (catno, seq)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS records_code ON records (code, catno);
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5 (
    catno UNINDEXED, title, description, keywords, authors, refs,
    tokenize = 'unicode61 remove_diacritics 2');
)";

constexpr const char* pgschema = R"(
CREATE TABLE IF NOT EXISTS fields (
    code    integer PRIMARY KEY,
    name    text NOT NULL UNIQUE,
    keyword text NOT NULL);
CREATE TABLE IF NOT EXISTS entries (
    id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    catno    text NOT NULL UNIQUE,
    disk     integer NOT NULL,
    file     integer NOT NULL,
    listfile text NOT NULL);
CREATE INDEX IF NOT EXISTS entries_disk ON entries (disk, file);
CREATE TABLE IF NOT EXISTS records (
    catno text NOT NULL REFERENCES entries (catno),
    seq   integer NOT NULL,
    code  integer NOT NULL REFERENCES fields (code),
    field text NOT NULL,
    text  text NOT NULL,
    PRIMARY KEY (catno, seq));
CREATE INDEX IF NOT EXISTS records_code ON records (code, catno);
CREATE TABLE IF NOT EXISTS search (
    catno       text PRIMARY KEY REFERENCES entries (catno),
    title       text NOT NULL,
    description text NOT NULL,
    keywords    text NOT NULL,
    authors     text NOT NULL,
    refs        text NOT NULL);
)";

// The search row of one entry: the texts of its searched records, by column.
constexpr const char* searchcolumns = R"(
    coalesce(group_concat(CASE WHEN r.code = 5 THEN r.text END, ' '), ''),
    coalesce(group_concat(CASE WHEN r.code = 8 THEN r.text END, ' '), ''),
    coalesce(group_concat(CASE WHEN r.code = 9 THEN r.text END, ' '), ''),
    coalesce(group_concat(CASE WHEN r.code = 15 THEN r.text END, ' '), ''),
    coalesce(group_concat(CASE WHEN r.code IN (20, 21, 23) THEN r.text END, ' '), '')
  FROM entries e JOIN records r ON r.catno = e.catno
  WHERE e.catno = $1 GROUP BY e.id, e.catno)";

std::string sqlsearch(bool pg) {
    std::string cols = searchcolumns;
    if (pg) {
        for (std::size_t p; (p = cols.find("group_concat")) != std::string::npos;) {
            cols.replace(p, 12, "string_agg");
        }
        return std::string("INSERT INTO search (catno, title, description, keywords, authors, refs)\n"
                           "  SELECT e.catno,") + cols;
    }
    return std::string("INSERT INTO search (rowid, catno, title, description, keywords, authors, refs)\n"
                       "  SELECT e.id, e.catno,") + cols;
}

constexpr const char* firsttitle =
    "coalesce((SELECT r.text FROM records r WHERE r.catno = e.catno AND r.code = 5"
    " ORDER BY r.seq LIMIT 1), '')";

// The column of searchcols that holds a record code's texts, or -1.
int searchcolof(std::int16_t code) {
    if (code == T_TITLE) return 0;
    if (code == T_DESCRIPTION) return 1;
    if (code == T_KEYWORDS) return 2;
    if (code == T_AUTHORS) return 3;
    if (code == T_REFAUTHORS || code == T_REFTITLE || code == T_CITETEXT) return 4;
    return -1;
}

void rollback(const backend* db) {
    try {
        db->exec("ROLLBACK");
    } catch (const dberror&) {
        // the failure that led here is the one to report
    }
}

void begin(const backend* db) { db->exec(db->pg ? "BEGIN" : "BEGIN IMMEDIATE"); }

}  // namespace

const backend* openstore(const std::string& target) {
    bool pg = target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
    const backend* db = pg ? openpg(target) : opensqlite(target);
    if (db == nullptr) throw dberror{"built without PostgreSQL support"};
    try {
        begin(db);
        db->exec(pg ? pgschema : sqliteschema);
        for (const fieldname& f : fields) {
            db->run(S_FIELD,
                    "INSERT INTO fields (code, name, keyword) VALUES ($1, $2, $3)"
                    " ON CONFLICT (code) DO NOTHING",
                    {std::to_string(f.code), f.name, f.keyword}, nullptr);
        }
        db->exec("COMMIT");
    } catch (const dberror&) {
        rollback(db);
        db->close();
        throw;
    }
    return db;
}

namespace {

// One list file's part of a load: its entries in order of first appearance,
// each with its records and its searched texts.
struct loadentry {
    std::string catno;
    std::int16_t disk = 0, file = 0;
    std::vector<const listrecord*> recs;
    std::array<std::string, 5> doc;
};

std::vector<loadentry> entriesof(const std::vector<listrecord>& recs) {
    std::vector<loadentry> out;
    std::map<std::string, std::size_t> at;
    for (const listrecord& r : recs) {
        auto [it, fresh] = at.try_emplace(r.catno, out.size());
        if (fresh) out.push_back({r.catno, r.disk, r.file, {}, {}});
        loadentry& e = out[it->second];
        e.recs.push_back(&r);
        int col = searchcolof(r.code);
        if (col >= 0) {
            std::string& t = e.doc[static_cast<std::size_t>(col)];
            if (!t.empty()) t += ' ';
            t += r.text;
        }
    }
    return out;
}

// SQLite: prepared statements row by row, which SQLite runs in process.
void sqliteload(const backend* db, const std::vector<loadentry>& entries, const std::string& name) {
    for (const loadentry& e : entries) {
        std::vector<dbrow> known;
        db->run(S_KNOWN, "SELECT 1 FROM entries WHERE catno = $1", {e.catno}, &known);
        if (!known.empty()) {
            db->run(S_UNSEARCH,
                    "DELETE FROM search WHERE rowid = (SELECT id FROM entries WHERE catno = $1)",
                    {e.catno}, nullptr);
            db->run(S_DELRECS, "DELETE FROM records WHERE catno = $1", {e.catno}, nullptr);
            db->run(S_DELENTRY, "DELETE FROM entries WHERE catno = $1", {e.catno}, nullptr);
        }
        db->run(S_ENTRY, "INSERT INTO entries (catno, disk, file, listfile) VALUES ($1, $2, $3, $4)",
                {e.catno, std::to_string(e.disk), std::to_string(e.file), name}, nullptr);
        long seq = 0;
        for (const listrecord* r : e.recs) {
            db->run(S_RECORD,
                    "INSERT INTO records (catno, seq, code, field, text) VALUES ($1, $2, $3, $4, $5)",
                    {e.catno, std::to_string(++seq), std::to_string(r->code), fieldof(r->code), r->text},
                    nullptr);
        }
        db->run(S_INDEX,
                "INSERT INTO search (rowid, catno, title, description, keywords, authors, refs)"
                " VALUES ((SELECT id FROM entries WHERE catno = $1), $1, $2, $3, $4, $5, $6)",
                {e.catno, e.doc[0], e.doc[1], e.doc[2], e.doc[3], e.doc[4]}, nullptr);
    }
}

// A PostgreSQL array literal of texts, itself sent as one bound parameter.
struct pgarray {
    std::string text = "{";
    void add(const std::string& v) {
        if (text.size() > 1) text += ',';
        text += '"';
        for (char c : v) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    std::string done() const { return text + "}"; }
};

constexpr std::size_t PGBATCH = 5000;  // entries a round trip carries

// PostgreSQL: the same rows in batches, each statement taking arrays, so that
// a load costs a few round trips to the server, not one per record.
void pgload(const backend* db, const std::vector<loadentry>& entries, const std::string& name) {
    for (std::size_t from = 0; from < entries.size(); from += PGBATCH) {
        std::size_t to = std::min(entries.size(), from + PGBATCH);
        pgarray cats, disks, files, rcats, seqs, codes, names, texts;
        std::array<pgarray, 5> docs;
        for (std::size_t i = from; i < to; ++i) {
            const loadentry& e = entries[i];
            cats.add(e.catno);
            disks.add(std::to_string(e.disk));
            files.add(std::to_string(e.file));
            for (std::size_t c = 0; c < docs.size(); ++c) docs[c].add(e.doc[c]);
            long seq = 0;
            for (const listrecord* r : e.recs) {
                rcats.add(e.catno);
                seqs.add(std::to_string(++seq));
                codes.add(std::to_string(r->code));
                names.add(fieldof(r->code));
                texts.add(r->text);
            }
        }
        const std::string c = cats.done();
        db->run(S_UNSEARCH, "DELETE FROM search WHERE catno = ANY ($1::text[])", {c}, nullptr);
        db->run(S_DELRECS, "DELETE FROM records WHERE catno = ANY ($1::text[])", {c}, nullptr);
        db->run(S_DELENTRY, "DELETE FROM entries WHERE catno = ANY ($1::text[])", {c}, nullptr);
        db->run(S_ENTRY,
                "INSERT INTO entries (catno, disk, file, listfile)"
                " SELECT c, d, f, $4 FROM unnest($1::text[], $2::integer[], $3::integer[]) AS u (c, d, f)",
                {c, disks.done(), files.done(), name}, nullptr);
        db->run(S_RECORD,
                "INSERT INTO records (catno, seq, code, field, text)"
                " SELECT * FROM unnest($1::text[], $2::integer[], $3::integer[], $4::text[], $5::text[])",
                {rcats.done(), seqs.done(), codes.done(), names.done(), texts.done()}, nullptr);
        db->run(S_INDEX,
                "INSERT INTO search (catno, title, description, keywords, authors, refs)"
                " SELECT * FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[],"
                " $6::text[])",
                {c, docs[0].done(), docs[1].done(), docs[2].done(), docs[3].done(), docs[4].done()},
                nullptr);
    }
}

}  // namespace

void storeload(const backend* db, const std::vector<std::vector<listrecord>>& files,
               const std::vector<std::string>& names, long& entries, long& records) {
    std::set<std::string> stored;
    records = 0;
    begin(db);
    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::vector<loadentry> got = entriesof(files[i]);
            if (db->pg) {
                pgload(db, got, names[i]);
            } else {
                sqliteload(db, got, names[i]);
            }
            for (const loadentry& e : got) stored.insert(e.catno);
            records += static_cast<long>(files[i].size());
        }
        db->exec("COMMIT");
        entries = static_cast<long>(stored.size());
    } catch (const dberror&) {
        rollback(db);
        throw;
    }
}

std::string ftsquery(const std::vector<std::string>& words, const std::vector<std::string>& cols) {
    std::string q;
    for (const std::string& w : words) {
        bool token = false;  // a letter, digit or non-ASCII byte: something the tokenizer keeps
        for (char c : w) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
                token = true;
            }
        }
        if (!token) continue;
        if (!q.empty()) q += ' ';
        q += '"';
        for (char c : w) {
            if (c == '"') q += '"';
            q += c;
        }
        q += '"';
    }
    if (q.empty() || cols.empty()) return q;
    std::string colspec = "{";
    for (const std::string& c : cols) {
        if (colspec.size() > 1) colspec += ' ';
        colspec += c;
    }
    return colspec + "} : (" + q + ")";
}

std::vector<dbrow> storefind(const backend* db, const std::vector<std::string>& words,
                             const std::vector<std::string>& cols) {
    std::vector<dbrow> rows;
    if (!db->pg) {
        std::string q = ftsquery(words, cols);
        if (q.empty()) return rows;
        db->run(S_FIND,
                (std::string("SELECT e.catno, ") + firsttitle +
                 " FROM search s JOIN entries e ON e.id = s.rowid WHERE search MATCH $1"
                 " ORDER BY bm25(search, 0.0, 10.0, 1.0, 5.0, 2.0, 1.0), e.disk, e.file")
                    .c_str(),
                {q}, &rows);
        return rows;
    }
    std::string text;
    for (const std::string& w : words) text += w + " ";
    std::vector<std::string> params = {text};
    for (const searchcol& c : searchcols) {
        bool on = cols.empty();
        for (const std::string& want : cols) on = on || want == c.column;
        params.push_back(on ? "true" : "false");
    }
    db->run(S_FIND,
            (std::string("SELECT e.catno, ") + firsttitle +
             " FROM search s JOIN entries e ON e.catno = s.catno,"
             " plainto_tsquery('simple', $1) q,"
             " LATERAL (SELECT"
             " setweight(to_tsvector('simple', CASE WHEN $2 THEN s.title ELSE '' END), 'A') ||"
             " setweight(to_tsvector('simple', CASE WHEN $3 THEN s.description ELSE '' END), 'D') ||"
             " setweight(to_tsvector('simple', CASE WHEN $4 THEN s.keywords ELSE '' END), 'B') ||"
             " setweight(to_tsvector('simple', CASE WHEN $5 THEN s.authors ELSE '' END), 'C') ||"
             " setweight(to_tsvector('simple', CASE WHEN $6 THEN s.refs ELSE '' END), 'D') AS doc) d"
             " WHERE d.doc @@ q"
             " ORDER BY ts_rank(d.doc, q) DESC, e.disk, e.file")
                .c_str(),
            params, &rows);
    return rows;
}

std::vector<dbrow> storeshow(const backend* db, const std::string& catno) {
    std::vector<dbrow> rows;
    db->run(S_SHOW, "SELECT code, text FROM records WHERE catno = $1 ORDER BY seq", {catno}, &rows);
    return rows;
}

std::vector<dbrow> storedisk(const backend* db, std::int16_t disk) {
    std::vector<dbrow> rows;
    db->run(S_DISK,
            (std::string("SELECT e.catno, ") + firsttitle +
             " FROM entries e WHERE e.disk = $1 ORDER BY e.file")
                .c_str(),
            {std::to_string(disk)}, &rows);
    return rows;
}

std::vector<dbrow> storeall(const backend* db) {
    std::vector<dbrow> rows;
    db->run(S_ALL,
            "SELECT e.catno, e.disk, e.file, r.seq, r.code, r.field, r.text"
            " FROM entries e JOIN records r ON r.catno = e.catno"
            " ORDER BY e.disk, e.file, r.seq",
            {}, &rows);
    return rows;
}

void storereindex(const backend* db) {
    const std::string search = sqlsearch(db->pg);
    begin(db);
    try {
        db->exec("DELETE FROM search");
        std::vector<dbrow> cats;
        db->run(S_ENTRIES, "SELECT catno FROM entries ORDER BY catno", {}, &cats);
        for (const dbrow& c : cats) db->run(S_SEARCH, search.c_str(), {c[0]}, nullptr);
        db->exec("COMMIT");
    } catch (const dberror&) {
        rollback(db);
        throw;
    }
}

}  // namespace catalist
