// The PostgreSQL back end: one libpq connection, its prepared statements kept
// by their text, every value sent as a text parameter or through COPY. Text
// travels as UTF-8 (bytes that are not UTF-8 as Latin-1, with the bytes
// themselves kept beside). A load copies each list file into a staging table
// and moves it into the catalog with a few set-based statements, under a
// lock that lets one load run at a time; a scan stores each entry at once.
// Passwords are libpq's business: from the URI, PGPASSWORD or the password
// file; no message shows one. Built only when libpq is found; opened by
// openstore. In order: the schema and staging DDL, the COPY text, and the
// back end (queries, dialect answers, schema, load, scanned entries).
#include "db/store.h"

#ifdef CATADB_PG

#include <libpq-fe.h>

#include <unordered_map>

#include "lex/tokens.h"

namespace catadb {

namespace {

constexpr const char* schema = R"(
CREATE TABLE catadb_schema (version integer NOT NULL);
CREATE TABLE fields (
    code    integer PRIMARY KEY,
    name    text NOT NULL UNIQUE,
    keyword text NOT NULL);
CREATE TABLE entries (
    id       bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    catno    text NOT NULL,
    disk     integer NOT NULL,
    file     integer NOT NULL,
    listfile text NOT NULL,
    line     integer NOT NULL);
CREATE INDEX entries_catno ON entries (catno);
CREATE TABLE records (
    entry bigint NOT NULL,
    seq   integer NOT NULL,
    code  integer NOT NULL,
    field text NOT NULL,
    text  text NOT NULL,
    raw   bytea,
    PRIMARY KEY (entry, seq));
CREATE TABLE search (
    entry bigint PRIMARY KEY,
    doc   tsvector NOT NULL,
    title tsvector NOT NULL, version tsvector NOT NULL, date tsvector NOT NULL,
    description tsvector NOT NULL, keywords tsvector NOT NULL, system tsvector NOT NULL,
    filename tsvector NOT NULL, warnings tsvector NOT NULL, crc tsvector NOT NULL,
    seealso tsvector NOT NULL, authors tsvector NOT NULL, compilers tsvector NOT NULL,
    refs tsvector NOT NULL);
)";

// The rest of the schema above: the references of records and search and the
// indexes that a load does not read. A load that creates the catalog adds
// them at its end, each built in one pass over the rows; maintained row by
// row (a check per record of each reference, the text index entry by entry)
// they cost most of such a load. Nobody else sees the tables before the
// load commits.
constexpr const char* lateschema = R"(
ALTER TABLE records ADD FOREIGN KEY (entry) REFERENCES entries (id) ON DELETE CASCADE,
                    ADD FOREIGN KEY (code) REFERENCES fields (code);
ALTER TABLE search ADD FOREIGN KEY (entry) REFERENCES entries (id) ON DELETE CASCADE;
CREATE INDEX entries_disk ON entries (disk, file);
CREATE INDEX records_code ON records (code, entry);
CREATE INDEX search_doc ON search USING gin (doc);
)";

// What version 3 adds to version 2: the files a scan read, their findings,
// and the file of each scanned entry. Applied after the schema above to a new
// catalog, and alone to one of version 2.
constexpr const char* scanschema = R"(
CREATE TABLE files (
    id    bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    root  text NOT NULL,
    path  text NOT NULL,
    size  bigint NOT NULL,
    mtime bigint NOT NULL,
    dev   bigint NOT NULL,
    ino   bigint NOT NULL,
    UNIQUE (root, path));
CREATE TABLE findings (
    source  bigint NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    seq     integer NOT NULL,
    error   integer NOT NULL,
    message text NOT NULL,
    line    integer NOT NULL,
    col     integer NOT NULL,
    PRIMARY KEY (source, seq));
ALTER TABLE entries ADD COLUMN source bigint REFERENCES files (id);
CREATE INDEX entries_source ON entries (source);
)";

constexpr const char* stage = R"(
CREATE TEMP TABLE stage (
    line integer NOT NULL, seq integer NOT NULL,
    catno text, disk integer, file integer,
    code integer, field text, text text, raw bytea,
    doc tsvector, title tsvector, version tsvector, date tsvector, description tsvector,
    keywords tsvector, system tsvector, filename tsvector, warnings tsvector, crc tsvector,
    seealso tsvector, authors tsvector, compilers tsvector, refs tsvector) ON COMMIT DROP
)";

// The staged entries of one list file into the catalog: each entry row
// (seq 0) becomes an entry and its search row, each record row a record.
constexpr const char* move = R"(
WITH ins AS (
    INSERT INTO entries (catno, disk, file, listfile, line)
    SELECT catno, disk, file, $1, line FROM stage WHERE seq = 0 ORDER BY line
    RETURNING id, line),
rec AS (
    INSERT INTO records (entry, seq, code, field, text, raw)
    SELECT ins.id, s.seq, s.code, s.field, s.text, s.raw FROM stage s JOIN ins ON ins.line = s.line
    WHERE s.seq > 0)
INSERT INTO search (entry, doc, title, version, date, description, keywords, system, filename,
                    warnings, crc, seealso, authors, compilers, refs)
SELECT ins.id, s.doc, s.title, s.version, s.date, s.description, s.keywords, s.system, s.filename,
       s.warnings, s.crc, s.seealso, s.authors, s.compilers, s.refs
  FROM stage s JOIN ins ON ins.line = s.line WHERE s.seq = 0
)";

// Every load takes this transaction-scoped lock first ("cata").
constexpr const char* loadlock = "SELECT pg_advisory_xact_lock(1667331169)";

constexpr std::size_t COPYBUF = 1 << 18;
// A list file goes through the staging table in parts of about this many
// bytes of COPY text, so that the table stays within the session's buffers
// for temporary tables (8 MB unless the server says otherwise): a whole
// list file staged at once spills to disk and is read back three times.
constexpr std::size_t STAGEPART = 1 << 21;

void quiet(void*, const char*) {}  // notices are no failures

// text as a COPY text-format field.
void copytext(const std::string& s, std::string& out) {
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
}

void copybytea(const std::string& s, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    out += "\\\\x";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        out += hex[u >> 4];
        out += hex[u & 15];
    }
}

class pgdb final : public backend {
public:
    pgdb(const std::string& conninfo, access how) {
        // The password, if the URI holds one, so that no message repeats it.
        char* err = nullptr;
        PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
        PQfreemem(err);
        for (PQconninfoOption* o = opts; o != nullptr && o->keyword != nullptr; ++o) {
            if (std::string(o->keyword) == "password" && o->val != nullptr) secret = o->val;
        }
        PQconninfoFree(opts);
        conn = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn) != CONNECTION_OK) {
            std::string msg = message();
            PQfinish(conn);
            conn = nullptr;
            throw dberror{msg};
        }
        PQsetNoticeProcessor(conn, quiet, nullptr);
        try {
            if (PQsetClientEncoding(conn, "UTF8") != 0) throw dberror{message()};
            exec("SET client_min_messages = warning");
            if (how == access::read) exec("SET default_transaction_read_only = on");
            if (how != access::load) {
                std::string why = schemacheck(version(), shown(conninfo));
                if (!why.empty()) throw dberror{why};
            }
        } catch (...) {
            PQfinish(conn);
            conn = nullptr;
            throw;
        }
    }
    ~pgdb() override { PQfinish(conn); }

    void exec(const char* sql) override { check(PQexec(conn, sql)); }

    void query(const std::string& sql, const std::vector<std::string>& params, const rowfn& fn) override {
        run(sql, params, fn, true);
    }

    std::string hexof(const char* column) const override { return std::string("encode(") + column + ", 'hex')"; }
    std::string bytewise(const char* expr) const override { return std::string(expr) + " COLLATE \"C\""; }
    const char* searchkey() const override { return "entry"; }
    std::string stored(const std::string& text) const override { return toutf8(text); }
    void cachesize(long) override {}  // the server's buffers are the server's

    void find(const std::string& select, const catadb::query& q, const std::vector<int>& cols,
              const std::string& limit, const rowfn& fn) override {
        const std::string lim = " LIMIT CASE WHEN $3::bigint < 0 THEN NULL ELSE $3::bigint END";
        if (q.number && cols.empty()) {  // a catalog number alone: its entries
            query("SELECT " + select + ", count(*) OVER () FROM entries e WHERE e.disk = $1::int AND e.file = $2::int"
                  " ORDER BY e.id" + lim,
                  {std::to_string(q.disk), std::to_string(q.file), limit}, fn);
            return;
        }
        // The index finds the entries that hold the words anywhere; with
        // --field, the vectors of those fields decide.
        std::string vec;
        for (int c : cols) vec += std::string(vec.empty() ? "" : " || ") + "s." + searchfields[static_cast<std::size_t>(c)].column;
        vec = cols.empty() ? "s.doc" : "(" + vec + ")";
        // The ranking: whether a group matches in a level's fields, by the
        // vectors of those fields.
        std::vector<std::string> params = {tsquerytext(q, false), tsquerytext(q, true), limit};
        std::string score = rankscore(
            q, cols, 4,
            [](const catadb::query& g, const std::vector<int>& fields, const std::string& p, std::string& param) {
                param = tsquerytext(g, false);
                std::string v;
                for (int f : fields) v += std::string(v.empty() ? "" : " || ") + "s." + searchfields[static_cast<std::size_t>(f)].column;
                return "(" + v + ") @@ " + p + "::tsquery";
            },
            params);
        query("SELECT " + select + ", count(*) OVER () FROM search s JOIN entries e ON e.id = s.entry"
                  " WHERE s.doc @@ $1::tsquery AND " + vec + " @@ $2::tsquery"
                  " ORDER BY " + (score.empty() ? "" : score + " DESC, ") + "e.disk, e.file, e.id" + lim,
              params, fn);
    }

    void addsearch(const std::string& id, const entry& e) override {
        static const std::string sql = [] {
            std::string cols, vals;
            for (std::size_t i = 0; i < NFIELDS; ++i) {
                cols += std::string(", ") + searchfields[i].column;
                vals += ", $" + std::to_string(i + 3) + "::tsvector";
            }
            return "INSERT INTO search (entry, doc" + cols + ") VALUES ($1, $2::tsvector" + vals + ")";
        }();
        std::vector<std::string> params = {id};
        std::string doc;
        for (std::size_t f = 0; f < NFIELDS; ++f) addfieldvector(e.words[f], f, doc);
        params.push_back(doc);
        for (std::size_t f = 0; f < NFIELDS; ++f) {
            std::string v;
            addfieldvector(e.words[f], f, v);
            params.push_back(v);
        }
        query(sql, params, [](const dbrow&) {});
    }

    // The catalog's schema version, -1 for a database without a catalog.
    int version() override {
        int v = -1;
        std::string has, old;
        run("SELECT to_regclass('catadb_schema') IS NOT NULL, to_regclass('entries') IS NOT NULL", {},
            [&](const dbrow& r) {
                has = r[0];
                old = r[1];
            }, false);
        if (has == "t") {
            run("SELECT version FROM catadb_schema", {}, [&](const dbrow& r) { v = std::atoi(r[0].c_str()); }, false);
        } else if (old == "t") {
            v = 1;  // the first schema kept no version
        }
        return v;
    }
    const char* baseddl() const override { return schema; }
    const char* scanddl() const override { return scanschema; }
    std::string stampddl(bool created) const override {
        const std::string v = std::to_string(SCHEMA);
        return created ? "INSERT INTO catadb_schema (version) VALUES (" + v + ")"
                       : "UPDATE catadb_schema SET version = " + v;
    }
    std::string where() const override { return "the PostgreSQL database"; }

    void beginload() override {
        exec("BEGIN");
        try {
            exec(loadlock);
            fresh = upgrade(*this);
            exec(stage);
        } catch (...) {
            rollback();
            throw;
        }
    }

    void beginfile(const std::string& name) override {
        listfile = toutf8(name);
        replaced = 0;
        // Every entry stored before this file has an id up to this one; the
        // entries of this file, stored part by part, have greater ones.
        run("SELECT coalesce(max(id), 0) FROM entries", {}, [&](const dbrow& r) { before = r[0]; }, false);
        startcopy();
    }

    void addentry(const entry& e, bool) override {
        if (e.source > 0) {
            addscanned(e);
            return;
        }
        std::string& b = buf;
        const std::size_t at = b.size();
        b += std::to_string(e.line);
        b += "\t0\t";
        copytext(e.catno, b);
        b += '\t' + std::to_string(e.disk) + '\t' + std::to_string(e.file) + "\t\\N\t\\N\t\\N\t\\N\t";
        std::string doc;
        for (std::size_t f = 0; f < NFIELDS; ++f) addfieldvector(e.words[f], f, doc);
        copytext(doc, b);
        for (std::size_t f = 0; f < NFIELDS; ++f) {
            b += '\t';
            std::string v;
            addfieldvector(e.words[f], f, v);
            copytext(v, b);
        }
        b += '\n';
        int seq = 0;
        std::string utf8;
        const std::string line = std::to_string(e.line);
        for (const listrecord& r : e.recs) {
            b += line;
            b += '\t' + std::to_string(++seq) + "\t\\N\t\\N\t\\N\t" + std::to_string(r.code) + '\t';
            b += fieldof(r.code);
            b += '\t';
            if (notutf8(r.text, utf8)) {
                copytext(utf8, b);
                b += '\t';
                copybytea(r.text, b);
            } else {
                copytext(r.text, b);
                b += "\t\\N";
            }
            for (std::size_t f = 0; f <= NFIELDS; ++f) b += "\t\\N";
            b += '\n';
        }
        staged += b.size() - at;
        if (b.size() >= COPYBUF) flush();
        if (staged >= STAGEPART) {
            movepart();
            startcopy();
        }
    }

    long endfile() override {
        movepart();
        return replaced;
    }

    void commit() override {
        if (fresh) {
            exec(lateschema);
            fresh = false;
        }
        exec("COMMIT");
    }

    void rollback() override {
        fresh = false;
        if (copying) {
            PQputCopyEnd(conn, "load refused");
            while (PGresult* res = PQgetResult(conn)) PQclear(res);
            copying = false;
        }
        PGresult* res = PQexec(conn, "ROLLBACK");
        PQclear(res);  // the failure that led here is the one to report
    }

private:
    // query, prepared once (kept by its text) when prepare, else sent with
    // its parameters alone: a statement whose plan is to follow the data.
    void run(const std::string& sql, const std::vector<std::string>& params, const rowfn& fn, bool prepare) {
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        int n = static_cast<int>(values.size());
        int sent;
        if (prepare) {
            auto it = prepared.find(sql);
            if (it == prepared.end()) {
                std::string name = "catadb" + std::to_string(prepared.size());
                check(PQprepare(conn, name.c_str(), sql.c_str(), 0, nullptr));
                it = prepared.emplace(sql, std::move(name)).first;
            }
            sent = PQsendQueryPrepared(conn, it->second.c_str(), n, values.data(), nullptr, nullptr, 0);
        } else {
            sent = PQsendQueryParams(conn, sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
        }
        if (sent == 0) throw dberror{message()};
        PQsetSingleRowMode(conn);  // rows one at a time: an export of any size in little memory
        dbrow row;
        std::string failure;
        while (PGresult* res = PQgetResult(conn)) {
            ExecStatusType st = PQresultStatus(res);
            if (st == PGRES_SINGLE_TUPLE && failure.empty()) {
                int m = PQnfields(res);
                row.resize(static_cast<std::size_t>(m));
                for (int c = 0; c < m; ++c) {
                    row[static_cast<std::size_t>(c)].assign(PQgetvalue(res, 0, c),
                                                            static_cast<std::size_t>(PQgetlength(res, 0, c)));
                }
                try {
                    fn(row);
                } catch (...) {
                    PQclear(res);
                    while (PGresult* r = PQgetResult(conn)) PQclear(r);
                    throw;
                }
            } else if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && st != PGRES_SINGLE_TUPLE) {
                failure = scrub(PQresultErrorMessage(res));
            }
            PQclear(res);
        }
        if (!failure.empty()) throw dberror{failure};
    }

    std::string scrub(std::string msg) const {
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        if (!secret.empty()) {
            for (std::size_t p; (p = msg.find(secret)) != std::string::npos;) msg.replace(p, secret.size(), "***");
        }
        return msg;
    }
    std::string message() const { return scrub(PQerrorMessage(conn)); }

    void check(PGresult* res) {
        ExecStatusType st = PQresultStatus(res);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            std::string msg = scrub(res != nullptr ? PQresultErrorMessage(res) : PQerrorMessage(conn));
            PQclear(res);
            throw dberror{msg};
        }
        PQclear(res);
    }

    void startcopy() {
        PGresult* res = PQexec(conn, "COPY stage FROM STDIN");
        if (PQresultStatus(res) != PGRES_COPY_IN) check(res);
        PQclear(res);
        copying = true;
        staged = 0;
    }

    // The staged part of a list file into the catalog: first out go the
    // entries stored before the file that its entries replace, then in the
    // staged ones. Counts the replaced entries.
    void movepart() {
        flush();
        copying = false;
        if (PQputCopyEnd(conn, nullptr) != 1) throw dberror{message()};
        while (PGresult* res = PQgetResult(conn)) check(res);
        exec("ANALYZE stage (line, seq, catno)");  // what the joins read; vectors are dear to sample
        long n = 0;
        if (fresh) {
            // No references yet to cascade: the records and search rows of
            // the replaced entries go with them here.
            run("WITH d AS (DELETE FROM entries e USING (SELECT DISTINCT catno FROM stage WHERE seq = 0) s"
                " WHERE e.catno = s.catno AND e.source IS NULL AND e.id <= $1::bigint RETURNING e.id),"
                " r AS (DELETE FROM records WHERE entry IN (SELECT id FROM d)),"
                " x AS (DELETE FROM search WHERE entry IN (SELECT id FROM d))"
                " SELECT count(*) FROM d",
                {before}, [&](const dbrow& r) { n = std::atol(r[0].c_str()); }, false);
        } else {
            run("WITH d AS (DELETE FROM entries e USING (SELECT DISTINCT catno FROM stage WHERE seq = 0) s"
                " WHERE e.catno = s.catno AND e.source IS NULL AND e.id <= $1::bigint RETURNING e.id)"
                " SELECT count(*) FROM d",
                {before}, [&](const dbrow& r) { n = std::atol(r[0].c_str()); }, false);
        }
        replaced += n;
        run(move, {listfile}, [](const dbrow&) {}, false);
        exec("TRUNCATE stage");
    }

    void flush() {
        if (buf.empty()) return;
        if (PQputCopyData(conn, buf.data(), static_cast<int>(buf.size())) != 1) throw dberror{message()};
        buf.clear();
    }

    // A scanned entry, stored at once with its records and search row
    // (a scan writes no list file through the staging table).
    void addscanned(const entry& e) {
        std::string eid;
        query("INSERT INTO entries (catno, disk, file, listfile, line, source)"
              " VALUES ($1, $2, $3, '', 0, $4) RETURNING id",
              {e.catno, std::to_string(e.disk), std::to_string(e.file), std::to_string(e.source)},
              [&](const dbrow& row) { eid = row[0]; });
        std::string utf8, raw;
        long long seq = 0;
        for (const listrecord& rec : e.recs) {
            bool odd = notutf8(rec.text, utf8);
            raw.clear();
            if (odd) {
                static const char hex[] = "0123456789abcdef";
                for (unsigned char ch : rec.text) {
                    raw += hex[ch >> 4];
                    raw += hex[ch & 15];
                }
            }
            query("INSERT INTO records (entry, seq, code, field, text, raw)"
                  " VALUES ($1, $2, $3, $4, $5, CASE WHEN $6 = '' THEN NULL ELSE decode($6, 'hex') END)",
                  {eid, std::to_string(++seq), std::to_string(rec.code), fieldof(rec.code), odd ? utf8 : rec.text, raw},
                  [](const dbrow&) {});
        }
        addsearch(eid, e);
    }

    PGconn* conn = nullptr;
    std::unordered_map<std::string, std::string> prepared;  // statement names by their text
    std::string secret, listfile, buf;
    bool copying = false;
    bool fresh = false;  // this load created the catalog: lateschema at its end
    std::string before;  // the highest entry id before this list file
    std::size_t staged = 0;  // bytes of COPY text in the staging table's part
    long replaced = 0;   // stored entries that this list file replaced so far
};

}  // namespace

bool haspg() { return true; }

std::unique_ptr<backend> openpg(const std::string& conninfo, access how) {
    return std::make_unique<pgdb>(conninfo, how);
}

}  // namespace catadb

#else

namespace catadb {

bool haspg() { return false; }
std::unique_ptr<backend> openpg(const std::string&, access) { return nullptr; }

}  // namespace catadb

#endif
