// The SQLite back end: one connection to a database file, in WAL mode while
// a load writes so that reads go on beside it, and every write folded back
// into the file before the command ends; its prepared statements kept by
// their text, $N placeholders read as ?N; full-text search with FTS5.
// Only load, scan and reindex open the file to write, and only load and
// scan create it.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "db/store/store.h"
#include "lex/tokens.h"

namespace catadb {

namespace {

constexpr const char* schema = R"(
CREATE TABLE fields (
    code    INTEGER PRIMARY KEY,
    name    TEXT NOT NULL UNIQUE,
    keyword TEXT NOT NULL);
CREATE TABLE entries (
    id       INTEGER PRIMARY KEY,
    catno    TEXT NOT NULL,
    disk     INTEGER NOT NULL,
    file     INTEGER NOT NULL,
    listfile TEXT NOT NULL,
    line     INTEGER NOT NULL);
CREATE INDEX entries_catno ON entries (catno);
CREATE INDEX entries_disk ON entries (disk, file);
CREATE TABLE records (
    entry INTEGER NOT NULL REFERENCES entries (id) ON DELETE CASCADE,
    seq   INTEGER NOT NULL,
    code  INTEGER NOT NULL REFERENCES fields (code),
    field TEXT NOT NULL,
    text  TEXT NOT NULL,
    raw   BLOB,
    PRIMARY KEY (entry, seq)) WITHOUT ROWID;
CREATE VIRTUAL TABLE search USING fts5 (
    title, version, date, description, keywords, system, filename, warnings, crc, seealso,
    authors, compilers, refs, tokenize = 'unicode61');
)";

// What versions 3 and 4 add to version 2: the files a scan read, their
// findings, and the file of each scanned entry. Applied after the schema
// above to a new catalog, and alone to one of version 2.
constexpr const char* scanschema = R"(
CREATE TABLE files (
    id    INTEGER PRIMARY KEY,
    root  TEXT NOT NULL,
    path  TEXT NOT NULL,
    size  INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    ctime INTEGER NOT NULL,
    dev   INTEGER NOT NULL,
    ino   INTEGER NOT NULL,
    UNIQUE (root, path));
CREATE TABLE findings (
    source  INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    seq     INTEGER NOT NULL,
    error   INTEGER NOT NULL,
    message TEXT NOT NULL,
    line    INTEGER NOT NULL,
    col     INTEGER NOT NULL,
    PRIMARY KEY (source, seq)) WITHOUT ROWID;
ALTER TABLE entries ADD COLUMN source INTEGER REFERENCES files (id);
CREATE INDEX entries_source ON entries (source);
)";

// What version 4 adds to version 3: the change time of each scanned file.
// Files scanned before have none, so the next scan reads them again.
constexpr const char* ctimeschema = "ALTER TABLE files ADD COLUMN ctime INTEGER NOT NULL DEFAULT -1";

// The indexes of a new catalog that its load does not read: dropped when
// the load has made the schema, and built when its rows are in.
constexpr const char* const lateindexes[] = {
    "DROP INDEX entries_disk; DROP INDEX entries_source",
    "CREATE INDEX entries_disk ON entries (disk, file); CREATE INDEX entries_source ON entries (source)",
};

// An index that catalogs made before had and no query reads.
constexpr const char* dropunread = "DROP INDEX IF EXISTS records_code";

// Statements of the load.
constexpr const char* KNOWN = "SELECT id FROM entries WHERE catno = ?1 AND source IS NULL";
constexpr const char* const UNLOAD[] = {
    "DELETE FROM search WHERE rowid = ?1",
    "DELETE FROM records WHERE entry = ?1",
    "DELETE FROM entries WHERE id = ?1",
};
constexpr const char* ENTRY =
    "INSERT INTO entries (catno, disk, file, listfile, line, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* RECORD =
    "INSERT INTO records (entry, seq, code, field, text, raw) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* INDEX =
    "INSERT INTO search (rowid, title, version, date, description, keywords, system, filename,"
    " warnings, crc, seealso, authors, compilers, refs)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// Why the file path cannot hold a catalog, found before SQLite tries it
// (SQLite says "disk I/O error" for a directory, and "unable to open
// database file" for a name in a folder that does not exist): "" when it
// may. A read of a file that does not exist finds no catalog.
std::string unfit(const std::string& path, access how) {
    if (path == ":memory:") return "";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "is a directory, not a catalog file" : "";
    if (errno != ENOENT && errno != ENOTDIR) return "";  // SQLite's own message says it
    // The outermost folder of path that is missing; or a file that stands
    // where one of its folders should.
    std::string dir = path, missing;
    for (std::size_t slash; (slash = dir.find_last_of('/')) != std::string::npos;) {
        dir.erase(slash == 0 ? 1 : slash);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (::stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) return "";
        missing = dir;
        if (dir == "/") break;
    }
    if (!missing.empty()) return "no folder " + missing + " (a load creates the catalog file, not its folder)";
    return how == access::load ? "" : schemacheck(-1);
}

class sqlitedb final : public backend {
public:
    sqlitedb(const std::string& file, access how) : path(file) {
        if (std::string why = unfit(path, how); !why.empty()) throw dberror{path + ": " + why};
        int flags = how == access::read   ? SQLITE_OPEN_READONLY
                    : how == access::load ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX
                                          : SQLITE_OPEN_READWRITE;
        if (sqlite3_open_v2(path.c_str(), &conn, flags, nullptr) != SQLITE_OK) {
            int code = sqlite3_errcode(conn);
            std::string msg = sqlite3_errmsg(conn);
            sqlite3_close(conn);
            conn = nullptr;
            if (code == SQLITE_CANTOPEN && how != access::load) throw dberror{path + ": " + schemacheck(-1)};
            throw dberror{path + ": " + msg};
        }
        // A load and a reindex write: each waits for the one before it.
        const bool writes = how != access::read;
        if (writes) {
            sqlite3_busy_handler(conn, waitturn, nullptr);
        } else {
            sqlite3_busy_timeout(conn, 10000);
        }
        try {
            exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -32768");
            if (writes) {
                waitexec("PRAGMA journal_mode = WAL");
                exec("PRAGMA synchronous = NORMAL");
            }
            if (how != access::load) {
                int v = version();
                std::string why = schemacheck(v);
                if (v < 0 && path == ":memory:") {
                    why =
                        "no catalog here: one in memory is empty until a scan or load fills it, and"
                        " gone when that command ends, so scan and read it in one command (scan --check)";
                }
                if (!why.empty()) throw dberror{path + ": " + why};
            }
        } catch (...) {
            close();
            throw;
        }
    }
    ~sqlitedb() override { close(); }

    std::string hexof(const char* column) const override { return std::string("hex(") + column + ")"; }
    std::string bytewise(const char* expr) const override { return expr; }  // BINARY, the default
    const char* searchkey() const override { return "rowid"; }
    std::string stored(const std::string& text) const override { return text; }
    void cachesize(long kib) override { exec(("PRAGMA cache_size = -" + std::to_string(kib)).c_str()); }

    void find(const std::string& select, const catadb::query& q, const std::vector<int>& cols, const std::string& limit,
              const rowfn& fn) override {
        if (q.number && cols.empty()) {  // a catalog number alone: its entries
            query("SELECT " + select +
                      ", 0, count(*) OVER () FROM entries e WHERE e.disk = $1 AND e.file = $2"
                      " ORDER BY e.id LIMIT $3",
                  {std::to_string(q.disk), std::to_string(q.file), limit}, fn);
            return;
        }
        // The ranking: whether a group matches in a level's fields, by a
        // match of the index in those columns.
        std::vector<std::string> params = {ftsmatch(q, cols), limit};
        std::string score = rankscore(
            q, cols, 3,
            [](const catadb::query& g, const std::vector<int>& fields, const std::string& p, std::string& param) {
                param = ftsmatch(g, fields);
                return "s.rowid IN (SELECT rowid FROM search WHERE search MATCH " + p + ")";
            },
            params);
        query("SELECT " + select + ", " + (score.empty() ? flatscore(q, cols) : score) +
                  " AS score, count(*) OVER () FROM (SELECT rowid FROM search WHERE search MATCH $1) s"
                  " JOIN entries e ON e.id = s.rowid ORDER BY " +
                  (score.empty() ? "" : "score DESC, ") + "e.disk, e.file, e.id LIMIT $2",
              params, fn);
    }

    // One MATCH of the whole query and of each cut: a group in its fields,
    // NOT in those above.
    std::string matches(const catadb::query& q, const std::vector<int>& cols, const std::vector<rankcut>& cuts,
                        std::vector<std::string>& params) const override {
        const std::size_t at = params.size() + 1;
        if (q.number && cols.empty()) {
            params.push_back(std::to_string(q.disk));
            params.push_back(std::to_string(q.file));
            return "SELECT id FROM entries WHERE disk = $" + std::to_string(at) + " AND file = $" +
                   std::to_string(at + 1);
        }
        std::string m = "(" + ftsmatch(q, cols) + ")";
        for (const rankcut& c : cuts) {
            catadb::query one;
            one.all = {q.all[c.group]};
            if (!c.in.empty()) m += " AND (" + ftsmatch(one, c.in) + ")";
            if (!c.out.empty()) m = "(" + m + ") NOT (" + ftsmatch(one, c.out) + ")";
        }
        params.push_back(m);
        return "SELECT rowid AS id FROM search WHERE search MATCH $" + std::to_string(at);
    }

    void addsearch(const std::string& id, const entry& e) override { index(std::atoll(id.c_str()), e); }

    // The catalog's schema version, -1 for a database without a catalog.
    int version() override {
        int v = 0, tables = 0;
        query("PRAGMA user_version", {}, [&](const dbrow& r) { v = std::atoi(r[0].c_str()); });
        query("SELECT count(*) FROM sqlite_schema WHERE name = 'entries'", {},
              [&](const dbrow& r) { tables = std::atoi(r[0].c_str()); });
        if (tables == 0) return -1;
        return v == 0 ? 1 : v;  // the first schema set no version
    }
    const char* baseddl() const override { return schema; }
    const char* scanddl() const override { return scanschema; }
    const char* ctimeddl() const override { return ctimeschema; }
    // A catalog before this version: its search rows made again from the
    // records, the words folded as this catadb folds them.
    void upgraded(int) override {
        exec("DELETE FROM search");
        refillsearch(*this);
    }
    std::string stampddl(bool) const override { return "PRAGMA user_version = " + std::to_string(SCHEMA); }
    std::string where() const override { return path; }

    void exec(const char* sql) override {
        char* msg = nullptr;
        if (sqlite3_exec(conn, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            dberror e{msg != nullptr ? msg : sqlite3_errmsg(conn)};
            sqlite3_free(msg);
            throw e;
        }
    }

    void query(const std::string& sql, const std::vector<std::string>& params, const rowfn& fn) override {
        std::string text = sql;
        for (char& c : text) {
            if (c == '$') c = '?';
        }
        sqlite3_stmt* st = stmt(text);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                                  SQLITE_STATIC) != SQLITE_OK) {
                fail();
            }
        }
        dbrow row;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            int n = sqlite3_column_count(st);
            row.resize(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                int len = sqlite3_column_bytes(st, c);
                row[static_cast<std::size_t>(c)].assign(t != nullptr ? reinterpret_cast<const char*>(t) : "",
                                                        static_cast<std::size_t>(len));
            }
            fn(row);
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE) fail();
    }

    void beginload() override {
        // No foreign-key checks during the load: each would be a lookup per
        // record. The load's own statements keep the references whole (an
        // entry's records and search row go in right after it, with codes
        // of the fields table, and a replaced entry's rows go before it).
        // The pragma holds only outside a transaction.
        exec("PRAGMA foreign_keys = OFF");
        exec("BEGIN IMMEDIATE");
        try {
            fresh = upgrade(*this);
            listfiles = 0;
            // A catalog made here gets the indexes that the load does not
            // read once its rows are in, each in one pass.
            if (fresh) exec(lateindexes[0]);
            // Catalogs made before kept an index of the records by code,
            // which no query reads and every record written kept up.
            exec(dropunread);
        } catch (...) {
            rollback();
            throw;
        }
    }

    void beginfile(const std::string& name) override {
        listfile = name;
        ++listfiles;
    }

    void addentry(const entry& e, bool first) override {
        // In a catalog made by this load, the first list file replaces no
        // stored entry.
        if (first && !(fresh && listfiles == 1)) {
            sqlite3_stmt* known = stmt(KNOWN);
            bindtext(known, 1, e.catno);
            std::vector<sqlite3_int64> ids;
            int rc;
            while ((rc = sqlite3_step(known)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(known, 0));
            sqlite3_reset(known);
            if (rc != SQLITE_DONE) fail();
            for (sqlite3_int64 id : ids) {
                for (const char* sql : UNLOAD) {
                    sqlite3_stmt* st = stmt(sql);
                    sqlite3_bind_int64(st, 1, id);
                    step(st);
                }
            }
            replaced += static_cast<long>(ids.size());
        }
        sqlite3_stmt* ent = stmt(ENTRY);
        bindtext(ent, 1, e.catno);
        sqlite3_bind_int(ent, 2, e.disk);
        sqlite3_bind_int(ent, 3, e.file);
        bindtext(ent, 4, e.source > 0 ? none : listfile);  // a scanned entry is of no list file
        sqlite3_bind_int64(ent, 5, e.line);
        if (e.source > 0) {
            sqlite3_bind_int64(ent, 6, e.source);
        } else {
            sqlite3_bind_null(ent, 6);
        }
        step(ent);
        sqlite3_int64 id = sqlite3_last_insert_rowid(conn);
        sqlite3_stmt* rec = stmt(RECORD);
        int seq = 0;
        std::string utf8;
        for (const listrecord& r : e.recs) {
            sqlite3_bind_int64(rec, 1, id);
            sqlite3_bind_int(rec, 2, ++seq);
            sqlite3_bind_int(rec, 3, r.code);
            sqlite3_bind_text(rec, 4, fieldof(r.code), -1, SQLITE_STATIC);
            if (notutf8(r.text, utf8)) {
                bindtext(rec, 5, utf8);
                sqlite3_bind_blob(rec, 6, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
            } else {
                bindtext(rec, 5, r.text);
                sqlite3_bind_null(rec, 6);
            }
            step(rec);
        }
        index(id, e);
    }

    long endfile() override {
        long n = replaced;
        replaced = 0;
        return n;
    }

    void commit() override {
        if (fresh) exec(lateindexes[1]);
        fresh = false;
        exec("COMMIT");
        exec("PRAGMA foreign_keys = ON");
        // Back to a rollback journal once the load is done, so that a file
        // nobody may write (nor its directory) still reads: a WAL file needs
        // its shared-memory file. The change folds the WAL into the file.
        // Readers that hold the file keep it in WAL mode until the next load;
        // then a checkpoint folds it in once they are done.
        sqlite3_busy_timeout(conn, 0);
        if (!rollbackjournal()) {
            sqlite3_busy_handler(conn, waitturn, nullptr);
            checkpoint();
            sqlite3_busy_timeout(conn, 1000);
            rollbackjournal();
        }
    }

    void rollback() override {
        fresh = false;
        try {
            if (sqlite3_get_autocommit(conn) == 0) exec("ROLLBACK");
            exec("PRAGMA foreign_keys = ON");
        } catch (const dberror&) {
            // the failure that led here is the one to report
        }
    }

    // SQLite's online backup in one step: the pages of one read
    // transaction, which a write beside it neither waits for nor changes,
    // committed into the copy with a full sync; the copy then in the
    // rollback journal's mode, a file that reads alone.
    void copyto(const std::string& to) override {
        sqlite3* out = nullptr;
        std::string why;
        if (sqlite3_open_v2(to.c_str(), &out, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_handler(out, waitturn, nullptr);
            sqlite3_backup* b = sqlite3_backup_init(out, "main", conn, "main");
            int rc = SQLITE_ERROR;
            if (b != nullptr) {
                for (int tries = 0; (rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED; ++tries) {
                    waitturn(nullptr, tries);
                }
                int done = sqlite3_backup_finish(b);
                if (rc == SQLITE_DONE && done != SQLITE_OK) rc = done;
            }
            if (rc == SQLITE_DONE) rc = sqlite3_exec(out, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) why = sqlite3_errmsg(out);
        } else {
            why = sqlite3_errmsg(out);
        }
        if (sqlite3_close(out) != SQLITE_OK && why.empty()) why = sqlite3_errmsg(out);
        if (!why.empty()) throw dberror{to + ": " + why};
    }

private:
    // What the write committed into the database file itself, with the WAL
    // file emptied: a copy of that file alone (cp, a file backup) then holds
    // the catalog as committed. Readers that began before the commit read
    // the old pages of the file, and readers of the WAL keep it, so this
    // waits for them as a load waits for the load before it. A checkpoint
    // that another write runs has the lock that this one needs: it is
    // taken when that one is done, so that the write ends only when its own
    // pages are in the file.
    void checkpoint() {
        for (int tries = 0;; ++tries) {
            int rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            if (rc == SQLITE_OK) return;
            if ((rc & 0xFF) != SQLITE_BUSY) fail();
            waitturn(nullptr, tries);
        }
    }

    // Whether the file is in the rollback journal's mode now ("memory" for a
    // database in memory: nothing to fold in either). Busy: it stays in WAL
    // mode, which reads as well where it may be written.
    bool rollbackjournal() {
        std::string mode;
        try {
            query("PRAGMA journal_mode = DELETE", {}, [&](const dbrow& r) { mode = r[0]; });
        } catch (const dberror&) {
            return false;
        }
        return mode == "delete" || mode == "memory";
    }

    // The search row of the entry id.
    void index(sqlite3_int64 id, const entry& e) {
        sqlite3_stmt* idx = stmt(INDEX);
        sqlite3_bind_int64(idx, 1, id);
        for (std::size_t f = 0; f < NFIELDS; ++f) bindtext(idx, static_cast<int>(f + 2), e.words[f]);
        step(idx);
    }

    [[noreturn]] void fail() { throw dberror{sqlite3_errmsg(conn)}; }

    // A load or scan waits for the one before it however long that takes, as
    // on PostgreSQL: the lock goes with the process that holds it.
    static int waitturn(void*, int tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(tries < 10 ? 1 : tries < 100 ? 5 : 20));
        return 1;
    }

    // A change of the journal mode runs inside a read of the file, so SQLite
    // gives up at once rather than call the busy handler (waiting there could
    // deadlock with another load that holds the read and wants the write).
    // Taken again until the other load has let go.
    void waitexec(const char* sql) {
        for (int tries = 0;; ++tries) {
            int rc = sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) return;
            if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) fail();
            waitturn(nullptr, tries);
        }
    }

    // The statement of sql (with ?N placeholders), prepared on its first use.
    sqlite3_stmt* stmt(const std::string& sql) {
        sqlite3_stmt*& st = stmts[sql];
        if (st == nullptr &&
            sqlite3_prepare_v3(conn, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
            stmts.erase(sql);
            fail();
        }
        return st;
    }

    void bindtext(sqlite3_stmt* st, int i, const std::string& s) {
        if (sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC) != SQLITE_OK) fail();
    }

    void step(sqlite3_stmt* st) {
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail();
    }

    void close() {
        for (auto& [sql, st] : stmts) sqlite3_finalize(st);
        stmts.clear();
        sqlite3_close(conn);
        conn = nullptr;
    }

    std::string path, listfile;
    const std::string none;  // the list file of a scanned entry
    sqlite3* conn = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> stmts;  // by their text
    long replaced = 0;
    bool fresh = false;  // the load made the catalog
    long listfiles = 0;  // the list files of the load begun so far
};

}  // namespace

std::unique_ptr<backend> opensqlite(const std::string& path, access how) {
    return std::make_unique<sqlitedb>(path, how);
}

}  // namespace catadb
