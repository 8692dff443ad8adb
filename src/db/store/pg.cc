// The PostgreSQL back end: one libpq connection, the statements it prepares
// kept by their text, every value sent as a text parameter or through COPY. Text travels as
// UTF-8 (bytes that are not UTF-8 as Latin-1, with the bytes themselves kept
// beside). A load or scan sends its rows in parts by COPY straight into the
// final tables (entry ids taken from the sequence in blocks, the search
// vectors in COPY's binary form), a part's COPY running on the server while
// the next part is made; a catalog that the load creates gets its keys and
// indexes once its rows are in. Loads run one at a time, scans of other
// roots beside each other. Passwords are libpq's business: from the URI or
// connection string, PGPASSWORD or the password file; no message shows one.
// Built only when libpq is found; opened by openstore.
#include "db/store/store.h"

#ifdef CATADB_PG

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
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
    raw   bytea);
CREATE TABLE search (
    entry bigint NOT NULL,
    doc   tsvector NOT NULL);
)";

// The rest of the schema above: the keys of records and search, the indexes
// that a load does not read, and the references of records and search to
// entries and fields. A load that creates the catalog adds them at its end,
// each built in one pass over the rows, and the statistics that the next
// load's deletes are planned by (the vectors are dear to sample, and the
// search rows are found by their key); nobody sees the tables before the
// load commits.
//
// The references are statement triggers, not foreign keys: a foreign key
// checks each record as it goes in (a lookup per record and reference, most
// of a load into a catalog), a statement trigger checks the records of a
// statement at once, and deletes what belonged to deleted entries.
constexpr const char* lateschema = R"(
SET LOCAL maintenance_work_mem = '256MB';
SET LOCAL max_parallel_maintenance_workers = 4;
ALTER TABLE records ADD PRIMARY KEY (entry, seq);
ALTER TABLE search ADD PRIMARY KEY (entry);
CREATE INDEX entries_disk ON entries (disk, file);
CREATE INDEX search_doc ON search USING gin (doc);
ANALYZE entries;
ANALYZE records;
)";

// Written so that it may run again over itself.
constexpr const char* references = R"(
CREATE OR REPLACE FUNCTION catadb_entries_gone() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM records WHERE entry IN (SELECT id FROM gone);
    DELETE FROM search WHERE entry IN (SELECT id FROM gone);
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS entries_gone ON entries;
CREATE TRIGGER entries_gone AFTER DELETE ON entries REFERENCING OLD TABLE AS gone
    FOR EACH STATEMENT EXECUTE FUNCTION catadb_entries_gone();
CREATE OR REPLACE FUNCTION catadb_search_added() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM (SELECT DISTINCT entry FROM added) a
               WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.id = a.entry)) THEN
        RAISE foreign_key_violation USING MESSAGE = TG_TABLE_NAME || ': a row of no entry';
    END IF;
    RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION catadb_records_added() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM (SELECT DISTINCT entry FROM added) a
               WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.id = a.entry)) THEN
        RAISE foreign_key_violation USING MESSAGE = 'records: a row of no entry';
    END IF;
    IF EXISTS (SELECT 1 FROM (SELECT DISTINCT code FROM added) a
               WHERE NOT EXISTS (SELECT 1 FROM fields f WHERE f.code = a.code)) THEN
        RAISE foreign_key_violation USING MESSAGE = 'records: a record of no field';
    END IF;
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS records_added ON records;
CREATE TRIGGER records_added AFTER INSERT ON records REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION catadb_records_added();
DROP TRIGGER IF EXISTS records_changed ON records;
CREATE TRIGGER records_changed AFTER UPDATE ON records REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION catadb_records_added();
DROP TRIGGER IF EXISTS search_added ON search;
CREATE TRIGGER search_added AFTER INSERT ON search REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION catadb_search_added();
DROP TRIGGER IF EXISTS search_changed ON search;
CREATE TRIGGER search_changed AFTER UPDATE ON search REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION catadb_search_added();
)";

// A new catalog as a load builds it: its three large tables beside, under
// names that no reader opens, each filled by COPY in the transaction that
// creates it (FREEZE: the rows go in frozen, with no second pass over
// them later), and committed; then their keys and indexes, built on
// several connections at once (SHARE locks, which do not wait for each
// other: the keys as unique indexes, made keys at the swap); then the
// swap, one short transaction that creates the rest of the catalog and
// gives the tables their names. The search table is in eight parts by a
// hash of the entry, so that its GIN index, whose build is one process
// and the longest of a load, is built as eight at once (a search reads
// the eight; a later load's rows go each to its part). Readers find no
// catalog until the swap
// commits, and all of it after. What a load killed on the way leaves under
// these names, the next load drops.
constexpr const char* besideschema = R"(
DROP TABLE IF EXISTS catadb_new_entries, catadb_new_records, catadb_new_search;
CREATE TABLE catadb_new_entries (
    id       bigint GENERATED ALWAYS AS IDENTITY,
    catno    text NOT NULL,
    disk     integer NOT NULL,
    file     integer NOT NULL,
    listfile text NOT NULL,
    line     integer NOT NULL,
    source   bigint);
CREATE TABLE catadb_new_records (
    entry bigint NOT NULL,
    seq   integer NOT NULL,
    code  integer NOT NULL,
    field text NOT NULL,
    text  text NOT NULL,
    raw   bytea);
CREATE TABLE catadb_new_search (
    entry bigint NOT NULL,
    doc   tsvector NOT NULL) PARTITION BY HASH (entry);
CREATE TABLE catadb_new_search_0 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 0);
CREATE TABLE catadb_new_search_1 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 1);
CREATE TABLE catadb_new_search_2 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 2);
CREATE TABLE catadb_new_search_3 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 3);
CREATE TABLE catadb_new_search_4 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 4);
CREATE TABLE catadb_new_search_5 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 5);
CREATE TABLE catadb_new_search_6 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 6);
CREATE TABLE catadb_new_search_7 PARTITION OF catadb_new_search FOR VALUES WITH (MODULUS 8, REMAINDER 7);
)";

constexpr int SEARCHPARTS = 8;  // the parts of the search table in besideschema

// The index builds, one connection each, the longest first; the last runs
// on the load's own connection.
constexpr const char* const besideindexes[] = {
#define CATADB_SEARCHPART(n)                                              \
    "SET maintenance_work_mem = '128MB';"                                 \
    " CREATE INDEX catadb_new_search_" #n "_doc ON catadb_new_search_" #n \
    " USING gin (doc);"                                                   \
    " CREATE UNIQUE INDEX catadb_new_search_" #n "_pkey ON catadb_new_search_" #n " (entry)"
    CATADB_SEARCHPART(0),
    CATADB_SEARCHPART(1),
    CATADB_SEARCHPART(2),
    CATADB_SEARCHPART(3),
    CATADB_SEARCHPART(4),
    CATADB_SEARCHPART(5),
    CATADB_SEARCHPART(6),
    CATADB_SEARCHPART(7),
#undef CATADB_SEARCHPART
    "SET maintenance_work_mem = '256MB'; SET max_parallel_maintenance_workers = 4;"
    " CREATE UNIQUE INDEX catadb_new_records_pkey ON catadb_new_records (entry, seq);"
    " ANALYZE catadb_new_records",
    "SET maintenance_work_mem = '128MB';"
    " CREATE UNIQUE INDEX catadb_new_entries_pkey ON catadb_new_entries (id);"
    " CREATE INDEX catadb_new_entries_catno ON catadb_new_entries (catno);"
    " CREATE INDEX catadb_new_entries_disk ON catadb_new_entries (disk, file);"
    " CREATE INDEX catadb_new_entries_source ON catadb_new_entries (source);"
    " ANALYZE catadb_new_entries;"
    " RESET maintenance_work_mem",
};

// The swap, after upgrade has made the rest of a new catalog in the same
// transaction: its three empty tables give way to the ones built beside.
constexpr const char* swapschema = R"(
DROP TABLE entries, records, search;
ALTER TABLE catadb_new_entries RENAME TO entries;
ALTER SEQUENCE catadb_new_entries_id_seq RENAME TO entries_id_seq;
ALTER TABLE catadb_new_records RENAME TO records;
ALTER TABLE catadb_new_search RENAME TO search;
ALTER TABLE entries ADD CONSTRAINT entries_pkey PRIMARY KEY USING INDEX catadb_new_entries_pkey;
ALTER TABLE records ADD CONSTRAINT records_pkey PRIMARY KEY USING INDEX catadb_new_records_pkey;
ALTER INDEX catadb_new_entries_catno RENAME TO entries_catno;
ALTER INDEX catadb_new_entries_disk RENAME TO entries_disk;
ALTER INDEX catadb_new_entries_source RENAME TO entries_source;
ALTER TABLE entries ADD CONSTRAINT entries_source_fkey FOREIGN KEY (source) REFERENCES files (id);
CREATE INDEX search_doc ON ONLY search USING gin (doc);
ALTER TABLE ONLY search ADD CONSTRAINT search_pkey PRIMARY KEY (entry);
)";

// What a catalog rebuilt beside keeps of the one it replaces: every entry
// that no entry of the load replaced (catadb_gone), with its records and
// search row, by the ids it has.
constexpr const char* keptrows = R"(
INSERT INTO catadb_new_entries (id, catno, disk, file, listfile, line, source) OVERRIDING SYSTEM VALUE
    SELECT id, catno, disk, file, listfile, line, source FROM entries o
    WHERE NOT EXISTS (SELECT 1 FROM catadb_gone g WHERE g.id = o.id);
INSERT INTO catadb_new_records (entry, seq, code, field, text, raw)
    SELECT entry, seq, code, field, text, raw FROM records r
    WHERE NOT EXISTS (SELECT 1 FROM catadb_gone g WHERE g.id = r.entry);
INSERT INTO catadb_new_search (entry, doc)
    SELECT entry, doc FROM search s
    WHERE NOT EXISTS (SELECT 1 FROM catadb_gone g WHERE g.id = s.entry);
)";

// The privileges on the replaced tables and their sequence, given again on
// the ones that take their names (the tables' owner is the loading role).
constexpr const char* swapgrants = R"(
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN
        SELECT c.relname, c.relkind, a.privilege_type,
               CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_get_userbyid(a.grantee)) END AS who
        FROM pg_class c CROSS JOIN LATERAL aclexplode(c.relacl) a
        WHERE c.oid IN ('entries'::regclass, 'records'::regclass, 'search'::regclass,
                        pg_get_serial_sequence('entries', 'id')::regclass)
          AND a.grantee <> c.relowner
    LOOP
        IF g.relkind = 'S' THEN
            EXECUTE format('GRANT %s ON SEQUENCE %I TO %s', g.privilege_type,
                           pg_get_serial_sequence('catadb_new_entries', 'id')::regclass::text, g.who);
        ELSE
            EXECUTE format('GRANT %s ON TABLE %I TO %s', g.privilege_type, 'catadb_new_' || g.relname, g.who);
        END IF;
    END LOOP;
END $$;
)";

// The sequence of a rebuilt catalog goes on from that of the one it
// replaces, whose ids its entries have.
constexpr const char* swapids =
    "SELECT setval(pg_get_serial_sequence('catadb_new_entries', 'id'),"
    " coalesce(pg_sequence_last_value(pg_get_serial_sequence('entries', 'id')::regclass), 1))";

// The swap of part n of the search table: its name, its key, and its
// indexes as parts of the search table's.
std::string swappart(int n) {
    const std::string p = "search_" + std::to_string(n), was = "catadb_new_" + p;
    return "ALTER TABLE " + was + " RENAME TO " + p +
           ";"
           " ALTER TABLE " +
           p + " ADD CONSTRAINT " + p + "_pkey PRIMARY KEY USING INDEX " + was +
           "_pkey;"
           " ALTER INDEX " +
           was + "_doc RENAME TO " + p +
           "_doc;"
           " ALTER INDEX search_doc ATTACH PARTITION " +
           p +
           "_doc;"
           " ALTER INDEX search_pkey ATTACH PARTITION " +
           p + "_pkey;";
}

// What versions 3 and 4 add to version 2: the files a scan read, their
// findings, and the file of each scanned entry. Applied after the schema
// above to a new catalog, and alone to one of version 2.
constexpr const char* scanschema = R"(
CREATE TABLE files (
    id    bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    root  text NOT NULL,
    path  text NOT NULL,
    size  bigint NOT NULL,
    mtime bigint NOT NULL,
    ctime bigint NOT NULL,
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

// What version 4 adds to version 3: the change time of each scanned file
// (files scanned before have none, so the next scan reads them again).
constexpr const char* ctimeschema = "ALTER TABLE files ADD COLUMN ctime bigint NOT NULL DEFAULT -1";

// What version 4 changes in versions 2 and 3: one search vector of tagged
// words for the 13 of each field, and the references as triggers. The new
// vectors are made from the records.
constexpr const char* searchschema = R"(
ALTER TABLE records DROP CONSTRAINT IF EXISTS records_entry_fkey,
                    DROP CONSTRAINT IF EXISTS records_code_fkey;
DROP TABLE search;
CREATE TABLE search (
    entry bigint PRIMARY KEY,
    doc   tsvector NOT NULL);
CREATE INDEX search_doc ON search USING gin (doc);
)";

// Every load takes this transaction-scoped lock first ("cata"): alone; a
// scan shares it with other scans, and takes one of its root alone.
constexpr const char* loadlock = "SELECT pg_advisory_xact_lock(1667331169)";
constexpr const char* scanlock = "SELECT pg_advisory_xact_lock_shared(1667331169)";
constexpr const char* rootlock = "SELECT pg_advisory_xact_lock(1667331169, hashtext($1))";
// A load that builds beside holds the lock across its transactions: the
// same lock, taken for the session.
constexpr const char* sessionlock = "SELECT pg_advisory_lock(1667331169)";
constexpr const char* sessionunlock = "SELECT pg_advisory_unlock(1667331169)";

constexpr std::size_t COPYBUF = 1 << 18;  // bytes handed to libpq at a time
// The rows of a part, in bytes of COPY data: a few megabytes, so that the
// memory of a load stays small and the server has work while the next part
// is made.
constexpr std::size_t PART = 1 << 22;
constexpr long IDBLOCK = 4096;  // ids taken from a sequence at a time

void quiet(void*, const char*) {}  // notices are no failures

// text as a COPY text-format field.
void copytext(const std::string& s, std::string& out) {
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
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
        // The password, if the target holds one, so that no message repeats
        // it: as libpq reads it, and as the text of the target may hold it
        // when libpq cannot read the target (it then quotes the part it
        // stopped at, or the whole URI).
        hidden = secrets(conninfo);
        char* err = nullptr;
        PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
        PQfreemem(err);
        for (PQconninfoOption* o = opts; o != nullptr && o->keyword != nullptr; ++o) {
            if (std::string(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') {
                hidden.insert(hidden.begin(), o->val);
            }
        }
        PQconninfoFree(opts);
        info = conninfo;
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
                std::string why = schemacheck(version());
                if (!why.empty()) throw dberror{why};
            }
        } catch (...) {
            PQfinish(conn);
            conn = nullptr;
            throw;
        }
    }
    ~pgdb() override { PQfinish(conn); }

    void exec(const char* sql) override {
        settle();
        check(PQexec(conn, sql));
    }

    void query(const std::string& sql, const std::vector<std::string>& params, const rowfn& fn) override {
        run(sql, params, fn, true);
    }

    std::string hexof(const char* column) const override { return std::string("encode(") + column + ", 'hex')"; }
    std::string bytewise(const char* expr) const override { return std::string(expr) + " COLLATE \"C\""; }
    const char* searchkey() const override { return "entry"; }
    std::string stored(const std::string& text) const override { return toutf8(text); }
    void cachesize(long) override {}  // the server's buffers are the server's

    void find(const std::string& select, const catadb::query& q, const std::vector<int>& cols, const std::string& limit,
              const rowfn& fn) override {
        // At most limit rows, the parameter at that place ("-1": all).
        auto lim = [](const char* at) {
            return std::string(" LIMIT CASE WHEN ") + at + "::bigint < 0 THEN NULL ELSE " + at + "::bigint END";
        };
        if (q.number && cols.empty()) {  // a catalog number alone: its entries
            query("SELECT " + select +
                      ", 0, count(*) OVER () FROM entries e WHERE e.disk = $1::int AND e.file = $2::int"
                      " ORDER BY e.id" +
                      lim("$3"),
                  {std::to_string(q.disk), std::to_string(q.file), limit}, fn);
            return;
        }
        // Each word of the vector is tagged with its field, so the query of
        // the words in the fields asked for finds them; the ranking asks the
        // same of each group in the fields of a level.
        std::vector<std::string> params = {tsquerytext(q, cols, true), limit};
        std::string score = rankscore(
            q, cols, 3,
            [](const catadb::query& g, const std::vector<int>& fields, const std::string& p, std::string& param) {
                param = tsquerytext(g, fields, false);
                return "s.doc @@ " + p + "::tsquery";
            },
            params);
        query("SELECT " + select + ", " + (score.empty() ? flatscore(q, cols) : score) +
                  " AS score, count(*) OVER () FROM search s JOIN entries e ON e.id = s.entry"
                  " WHERE s.doc @@ $1::tsquery"
                  " ORDER BY " +
                  (score.empty() ? "" : "score DESC, ") + "e.disk, e.file, e.id" + lim("$2"),
              params, fn);
    }

    bool testsbykey() const override { return true; }

    // The matches of a common word would be read from the whole table,
    // testing every vector, where the index gives the same rows in a third
    // of the time: the table is read only where nothing else can be.
    void byindex(const std::function<void()>& fn) override {
        exec("SET enable_seqscan = off");
        try {
            fn();
        } catch (...) {
            exec("RESET enable_seqscan");
            throw;
        }
        exec("RESET enable_seqscan");
    }

    // One tsquery of the whole query and of each cut: a group in its
    // fields, and not in those above.
    std::string matches(const catadb::query& q, const std::vector<int>& cols, const std::vector<rankcut>& cuts,
                        std::vector<std::string>& params) const override {
        const std::size_t at = params.size() + 1;
        if (q.number && cols.empty()) {
            params.push_back(std::to_string(q.disk));
            params.push_back(std::to_string(q.file));
            return "SELECT id FROM entries WHERE disk = $" + std::to_string(at) + "::int AND file = $" +
                   std::to_string(at + 1) + "::int";
        }
        std::string m = "(" + tsquerytext(q, cols, true) + ")";
        for (const rankcut& c : cuts) {
            catadb::query one;
            one.all = {q.all[c.group]};
            if (!c.in.empty()) m += " & (" + tsquerytext(one, c.in, false) + ")";
            if (!c.out.empty()) m += " & !(" + tsquerytext(one, c.out, false) + ")";
        }
        params.push_back(m);
        return "SELECT entry AS id FROM search WHERE doc @@ $" + std::to_string(at) + "::tsquery";
    }

    // One entry's search row by INSERT, for reindex: its vector as text.
    void addsearch(const std::string& id, const entry& e) override {
        std::vector<vecword> v;
        entryvector(e.words.data(), e.words.size(), v);
        std::string doc;
        vectortext(v, doc);
        query("INSERT INTO search (entry, doc) VALUES ($1, $2::tsvector)", {id, doc}, [](const dbrow&) {});
    }

    const char* baseddl() const override { return schema; }
    const char* scanddl() const override { return scanschema; }
    const char* ctimeddl() const override { return ctimeschema; }
    // A catalog of version 2 or 3: one vector of tagged words for the 13 of
    // each field, and the references as triggers; the vectors of every
    // catalog before this version made again from the records.
    void upgraded(int from) override {
        if (from < 4) {
            exec(searchschema);
            exec(references);
        } else {
            exec("DELETE FROM search");
        }
        refill();
    }
    std::string stampddl(bool created) const override {
        const std::string v = std::to_string(SCHEMA);
        return created ? "INSERT INTO catadb_schema (version) VALUES (" + v + ")"
                       : "UPDATE catadb_schema SET version = " + v;
    }
    std::string where() const override { return "the PostgreSQL database"; }

    // A load into a database without a catalog builds it beside
    // (besideschema); a scan that creates one, and every other load, write
    // in one transaction.
    void beginload() override {
        settle();
        const bool alone = !scanning;
        scanning = false;
        listfiles = 0;
        lastid = 0;
        if (alone) {
            exec(sessionlock);
            locked = true;
        }
        try {
            exec("BEGIN");
            exec(loadlock);
            const int v = alone ? version() : SCHEMA;
            if (v < 0 || (v == SCHEMA && alone && large())) {
                exec(besideschema);
                beside = true;
                rebuild = v >= 0;
                pre = "catadb_new_";
                if (rebuild) exec("CREATE TEMPORARY TABLE catadb_gone (id bigint PRIMARY KEY) ON COMMIT DROP");
            } else {
                fresh = upgrade(*this);
                // Catalogs made before kept an index of the records by
                // code, which no query reads and every record written kept up.
                exec("DROP INDEX IF EXISTS records_code");
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // A scan shares the lock with other scans (of other roots: lockroot);
    // one that finds no catalog of this version creates or upgrades it
    // alone, as a load does.
    void beginscan() override {
        settle();
        exec("BEGIN");
        try {
            exec(scanlock);
            if (version() != SCHEMA) {
                exec("ROLLBACK");
                scanning = true;
                beginload();
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    void lockroot(const std::string& root) override {
        run(rootlock, {toutf8(root)}, [](const dbrow&) {});
    }

    void beginfile(const std::string& name) override {
        flush();
        listfile.clear();
        copytext(toutf8(name), listfile);
        replaced = 0;
        ++listfiles;
        // Every entry stored before this file has a smaller id than its
        // entries, which come from the sequence after it.
        firstid = takeid(ids, nextid, entriestable());
        --nextid;
    }

    void addentry(const entry& e, bool first) override {
        if (first) firsts.push_back(e.catno);
        const long long num = takeid(ids, nextid, entriestable());
        const std::string id = std::to_string(num);
        std::string& b = ebuf;
        b += id;
        b += '\t';
        copytext(e.catno, b);
        b += '\t' + std::to_string(e.disk) + '\t' + std::to_string(e.file) + '\t';
        b += listfile;
        b += '\t' + std::to_string(e.line) + '\t';
        b += e.source > 0 ? std::to_string(e.source) : "\\N";
        b += '\n';
        int seq = 0;
        std::string& r = rbuf;
        for (const listrecord& rec : e.recs) {
            r += id;
            r += '\t' + std::to_string(++seq) + '\t' + std::to_string(rec.code) + '\t';
            r += fieldof(rec.code);
            r += '\t';
            if (notutf8(rec.text, utf8)) {
                copytext(utf8, r);
                r += '\t';
                copybytea(rec.text, r);
            } else {
                copytext(rec.text, r);
                r += "\t\\N";
            }
            r += '\n';
        }
        entryvector(e.words.data(), e.words.size(), vec);
        addsearch(num);
        // The two large streams go each when it is full, so that each runs
        // on the server while the client makes the rows that follow.
        if (rbuf.size() >= PART) {
            send(false, true);
        } else if (sbuf.size() >= PART) {
            send(true, false);
        } else if (streaming && (++made & 7) == 0) {
            PQflush(conn);  // what the socket takes of the COPY going on
        }
    }

    std::string addfile(const dbrow& f) override {
        const std::string id = std::to_string(takeid(fids, nextfid, "files"));
        fbuf += id;
        for (const std::string& v : f) {
            fbuf += '\t';
            copytext(toutf8(v), fbuf);
        }
        fbuf += '\n';
        return id;
    }

    void addfinding(const dbrow& x) override {
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) xbuf += '\t';
            copytext(toutf8(x[i]), xbuf);
        }
        xbuf += '\n';
    }

    long endfile() override {
        flush();
        settle();
        if (rebuild) {
            // The stored entries of a list file that this one's entries
            // replace, and that no list file before it in this load did.
            run("WITH g AS (INSERT INTO catadb_gone SELECT o.id FROM entries o WHERE o.source IS NULL"
                " AND o.catno IN (SELECT catno FROM catadb_new_entries WHERE id >= $1::bigint)"
                " ON CONFLICT DO NOTHING RETURNING id) SELECT count(*) FROM g",
                {std::to_string(firstid)}, [&](const dbrow& r) { replaced += std::atol(r[0].c_str()); });
        }
        long n = replaced;
        replaced = 0;
        return n;
    }

    void commit() override {
        flush();
        settle();
        if (fresh) {
            exec(lateschema);
            exec(references);
            fresh = false;
        }
        if (rebuild) {
            bool kept = false;
            run("SELECT EXISTS (SELECT 1 FROM entries o WHERE NOT EXISTS (SELECT 1 FROM catadb_gone g WHERE g.id = "
                "o.id))",
                {}, [&](const dbrow& r) { kept = r[0] == "t"; });
            if (kept) exec(keptrows);
        }
        exec("COMMIT");
        if (beside) {
            buildbeside();
            if (rebuild) {
                swaplock();
                exec(swapgrants);
                exec(swapids);
            } else {
                exec("BEGIN");
                exec(loadlock);
                if (!upgrade(*this)) throw dberror{"a catalog appeared beside the load that builds one"};
            }
            exec(swapschema);
            for (int n = 0; n < SEARCHPARTS; ++n) exec(swappart(n).c_str());
            if (!rebuild && lastid > 0) {
                run("SELECT setval(pg_get_serial_sequence('entries', 'id'), $1::bigint)", {std::to_string(lastid)},
                    [](const dbrow&) {});
            }
            exec(references);
            exec("COMMIT");
            beside = rebuild = false;
            pre.clear();
        }
        unlock();
    }

    void rollback() override {
        const bool built = beside;
        beside = rebuild = false;
        pre.clear();
        fresh = false;
        ebuf.clear();
        rbuf.clear();
        sbuf.clear();
        fbuf.clear();
        xbuf.clear();
        firsts.clear();
        ids.clear();
        fids.clear();
        nextid = nextfid = 0;
        while (pending) {
            pending = false;
            while (PGresult* res = PQgetResult(conn)) PQclear(res);
        }
        if (streaming) {
            streaming = false;
            PQsetnonblocking(conn, 0);
        }
        PGresult* res = PQexec(conn, "ROLLBACK");
        PQclear(res);  // the failure that led here is the one to report
        if (built)
            PQclear(PQexec(conn, "DROP TABLE IF EXISTS catadb_new_entries, catadb_new_records, catadb_new_search"));
        unlock();
    }

public:
    void loadsize(double b) override { bytes = b; }

private:
    // Whether the load about to begin is large beside the catalog: its
    // records (about one line of a list file each, 32 bytes on average)
    // at least REBUILD of those stored. Such a load rebuilds the catalog
    // beside and swaps it in (a copy of what it keeps, and the indexes
    // built in one pass each, at once); a smaller one changes the catalog
    // row by row, which costs about three times as much per record but
    // nothing for the records it keeps.
    bool large() {
        constexpr double REBUILD = 0.3, LINE = 32;
        double stored = -1;
        run("SELECT reltuples FROM pg_class WHERE oid = 'records'::regclass", {},
            [&](const dbrow& r) { stored = std::atof(r[0].c_str()); });
        if (stored < 0) {  // never counted by ANALYZE or VACUUM
            run("SELECT count(*) FROM records", {}, [&](const dbrow& r) { stored = std::atof(r[0].c_str()); });
        }
        return bytes / LINE >= REBUILD * stored && bytes > 0;
    }

    // Begins the swap of a rebuilt catalog: its tables locked against
    // readers, taken only when no reader holds one of them (a lock timeout,
    // then again), so that the swap never waits with a table held while a
    // reader waits for it.
    void swaplock() {
        for (;;) {
            exec("BEGIN");
            exec(loadlock);
            exec("SET LOCAL lock_timeout = '200ms'");
            PGresult* res = PQexec(conn, "LOCK TABLE entries, records, search IN ACCESS EXCLUSIVE MODE");
            const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
            const bool timedout = state != nullptr && std::string(state) == "55P03";
            if (!timedout) {
                check(res);
                return;
            }
            PQclear(res);
            exec("ROLLBACK");
        }
    }

    void unlock() {
        if (!locked) return;
        locked = false;
        PQclear(PQexec(conn, sessionunlock));
    }

    // The keys and indexes of the tables built beside, on connections of
    // their own and this one at once; throws the first failure, having
    // waited for every build.
    void buildbeside() {
        constexpr std::size_t N = sizeof besideindexes / sizeof besideindexes[0];
        std::array<PGconn*, N - 1> others{};
        std::string failure;
        for (std::size_t i = 0; i + 1 < N; ++i) {
            others[i] = PQconnectdb(info.c_str());
            if (PQstatus(others[i]) != CONNECTION_OK) {
                failure = scrub(PQerrorMessage(others[i]));
                break;
            }
            PQsetNoticeProcessor(others[i], quiet, nullptr);
            if (PQsendQuery(others[i], besideindexes[i]) == 0) {
                failure = scrub(PQerrorMessage(others[i]));
                break;
            }
        }
        if (failure.empty()) {
            PGresult* res = PQexec(conn, besideindexes[N - 1]);
            if (PQresultStatus(res) != PGRES_COMMAND_OK) failure = scrub(PQresultErrorMessage(res));
            PQclear(res);
        }
        for (PGconn* c : others) {
            if (c == nullptr) continue;
            if (PQstatus(c) == CONNECTION_OK) {
                while (PGresult* res = PQgetResult(c)) {
                    if (PQresultStatus(res) != PGRES_COMMAND_OK && failure.empty()) {
                        failure = scrub(PQresultErrorMessage(res));
                    }
                    PQclear(res);
                }
            }
            PQfinish(c);
        }
        if (!failure.empty()) throw dberror{failure};
    }

    // query, prepared once (kept by its text) when prepare, else sent with
    // its parameters alone: a statement whose plan is to follow the data.
    void run(const std::string& sql, const std::vector<std::string>& params, const rowfn& fn, bool prepare = false) {
        settle();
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
        return redacted(std::move(msg), hidden);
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

    // The search vectors of every entry made again from its records, after
    // an upgrade.
    void refill() {
        constexpr long STEP = 2000;  // entries read at a time
        long last = 0;
        run("SELECT coalesce(max(id), 0) FROM entries", {}, [&](const dbrow& r) { last = std::atol(r[0].c_str()); });
        for (long from = 0; from <= last; from += STEP) {
            entry e;
            long long id = 0;
            auto put = [&]() {
                if (id == 0) return;
                entrywords(e);
                entryvector(e.words.data(), e.words.size(), vec);
                addsearch(id);
                e.recs.clear();
            };
            run("SELECT r.entry, r.code, r.text, encode(r.raw, 'hex') FROM records r"
                " WHERE r.entry > $1 AND r.entry <= $2 ORDER BY r.entry, r.seq",
                {std::to_string(from), std::to_string(from + STEP)}, [&](const dbrow& r) {
                    long long at = std::atoll(r[0].c_str());
                    if (at != id) {
                        put();
                        id = at;
                    }
                    listrecord rec;
                    rec.code = static_cast<std::int16_t>(std::atoi(r[1].c_str()));
                    rec.text = listedbytes(r[2], r[3]);
                    e.recs.push_back(std::move(rec));
                });
            put();
            flush();
        }
        settle();
    }

    // The next id of table from the block taken from its sequence (blocks of
    // IDBLOCK: a round trip for thousands of rows; the ids a load leaves
    // unused are gaps, as a sequence has anyway).
    // A catalog built beside is the load's alone: its entry ids are counted
    // here from 1, and its sequence set past them at the swap.
    long long takeid(std::vector<long long>& pool, std::size_t& next, const std::string& table) {
        if (beside && !rebuild && &pool == &ids) return ++lastid;
        if (next == pool.size()) {
            flush();
            settle();
            pool.clear();
            next = 0;
            run(("SELECT nextval(pg_get_serial_sequence('" + table + "', 'id')) FROM generate_series(1, " +
                 std::to_string(IDBLOCK) + ")")
                    .c_str(),
                {}, [&](const dbrow& r) { pool.push_back(std::atoll(r[0].c_str())); });
        }
        return pool.at(next++);
    }

    // The rows made so far into the catalog: out first go the stored entries
    // that this part's entries replace (with their records and search rows),
    // then in by COPY the files, entries, findings, search rows and records,
    // in the order of their references. The records' COPY is left to run on
    // the server while the next part is made.
    void flush() { send(true, true); }

    // The same for the search rows and the records only when asked for: the
    // last COPY sent is left running.
    void send(bool search, bool records) {
        if (ebuf.empty() && rbuf.empty() && sbuf.empty() && fbuf.empty() && xbuf.empty() && firsts.empty()) return;
        settle();
        // A catalog built beside holds only this load's entries: those of
        // its first list file replace none.
        if (beside && listfiles <= 1) firsts.clear();
        if (!firsts.empty()) {
            std::string list = "{";
            for (const std::string& c : firsts) {
                if (list.size() > 1) list += ',';
                list += '"';
                list += c;  // a catalog number in normal form: nothing to escape
                list += '"';
            }
            list += "}";
            firsts.clear();
            long n = 0;
            // In a catalog the trigger deletes the records and search rows of
            // the deleted entries; in one this load creates there is none yet.
            const std::string sql =
                fresh || beside ? "WITH d AS (DELETE FROM " + pre +
                                      "entries WHERE catno = ANY ($1::text[]) AND source IS NULL"
                                      " AND id < $2::bigint RETURNING id),"
                                      " r AS (DELETE FROM " +
                                      pre +
                                      "records WHERE entry IN (SELECT id FROM d)),"
                                      " x AS (DELETE FROM " +
                                      pre +
                                      "search WHERE entry IN (SELECT id FROM d))"
                                      " SELECT count(*) FROM d"
                                : "WITH d AS (DELETE FROM entries WHERE catno = ANY ($1::text[]) AND source IS NULL"
                                  " AND id < $2::bigint RETURNING id)"
                                  " SELECT count(*) FROM d";
            run(sql, {list, std::to_string(firstid)}, [&](const dbrow& r) { n = std::atol(r[0].c_str()); });
            replaced += n;
        }
        // Tables built beside take their rows frozen (but for the search
        // table in parts, whose rows the server places).
        const char* freeze = beside ? " (FREEZE)" : "";
        copyin("COPY files (id, root, path, size, mtime, ctime, dev, ino) FROM STDIN", fbuf, true);
        copyin("COPY " + pre + "entries (id, catno, disk, file, listfile, line, source) FROM STDIN" + freeze, ebuf,
               true);
        copyin("COPY findings (source, seq, error, message, line, col) FROM STDIN", xbuf, true);
        if (search && !sbuf.empty()) {
            put16(sbuf, 0xFFFF);
            copyin("COPY " + pre + "search (entry, doc) FROM STDIN (FORMAT binary)", sbuf, records && !rbuf.empty());
        }
        if (records) {
            copyin("COPY " + pre + "records (entry, seq, code, field, text, raw) FROM STDIN" + freeze, rbuf, false);
        }
    }

    // A search row of entry id with its vector, in COPY's binary form; the
    // first of a COPY after its header.
    void addsearch(long long id) {
        vbuf.clear();
        vectorbinary(vec, vbuf);
        if (sbuf.empty()) {
            static const char header[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
            sbuf.assign(header, sizeof header - 1);
        }
        put16(sbuf, 2);
        put32(sbuf, 8);
        put32(sbuf, static_cast<std::uint32_t>(static_cast<unsigned long long>(id) >> 32));
        put32(sbuf, static_cast<std::uint32_t>(id & 0xFFFFFFFF));
        put32(sbuf, static_cast<std::uint32_t>(vbuf.size()));
        sbuf += vbuf;
    }

    // One COPY of data into the table of sql; its result read now, or by
    // settle before the connection is used again.
    void copyin(const std::string& sql, std::string& data, bool wait) {
        if (data.empty()) return;
        PGresult* res = PQexec(conn, sql.c_str());
        if (PQresultStatus(res) != PGRES_COPY_IN) check(res);
        PQclear(res);
        // A COPY left running is queued whole in libpq and sent as the
        // socket takes it, between the entries that follow (addentry), so
        // that the client makes the next part while the server reads this
        // one; settle sends the rest.
        if (!wait && PQsetnonblocking(conn, 1) == 0) streaming = true;
        bool sent = true;
        for (std::size_t at = 0; sent && at < data.size(); at += COPYBUF) {
            std::size_t n = std::min(data.size() - at, COPYBUF);
            sent = PQputCopyData(conn, data.data() + at, static_cast<int>(n)) == 1;
        }
        data.clear();
        pending = true;
        if (!sent) {
            std::string msg = message();
            PQputCopyEnd(conn, "not sent");
            settle();  // the server's own failure, if it has one
            throw dberror{msg};
        }
        if (PQputCopyEnd(conn, nullptr) != 1) throw dberror{message()};
        if (wait) settle();
    }

    // Reads the result of a COPY left running; throws its failure.
    void settle() {
        if (!pending) return;
        pending = false;
        std::string failure;
        if (streaming) {
            streaming = false;
            int left;
            while ((left = PQflush(conn)) == 1) {
                pollfd p{PQsocket(conn), POLLIN | POLLOUT, 0};
                ::poll(&p, 1, -1);
            }
            if (left < 0 || PQsetnonblocking(conn, 0) != 0) failure = message();
        }
        while (PGresult* res = PQgetResult(conn)) {
            ExecStatusType st = PQresultStatus(res);
            if (st != PGRES_COMMAND_OK && failure.empty()) failure = scrub(PQresultErrorMessage(res));
            PQclear(res);
        }
        if (!failure.empty()) throw dberror{failure};
    }

    static void put16(std::string& b, std::uint32_t x) {
        b += static_cast<char>((x >> 8) & 0xFF);
        b += static_cast<char>(x & 0xFF);
    }
    static void put32(std::string& b, std::uint32_t x) {
        put16(b, x >> 16);
        put16(b, x & 0xFFFF);
    }

    // The catalog's schema version, -1 for a database without a catalog.
    int version() override {
        int v = -1;
        std::string has, old;
        // Read through pg_class, whose lock makes the server take in what
        // other sessions committed to the catalog meanwhile: a load that
        // waited for another one that created the catalog sees it then.
        run("SELECT to_regclass('catadb_schema') IS NOT NULL, to_regclass('entries') IS NOT NULL"
            " FROM pg_catalog.pg_class LIMIT 1",
            {}, [&](const dbrow& r) {
                has = r[0];
                old = r[1];
            });
        if (has == "t") {
            run("SELECT version FROM catadb_schema", {}, [&](const dbrow& r) { v = std::atoi(r[0].c_str()); });
        } else if (old == "t") {
            v = 1;  // the first schema kept no version
        }
        return v;
    }

    PGconn* conn = nullptr;
    std::unordered_map<std::string, std::string> prepared;  // statement names by their text
    std::vector<std::string> hidden;                        // texts that no message may hold
    bool fresh = false;                                     // this load created the catalog: lateschema at its end
    bool beside = false;                                    // this load builds a new catalog beside (besideschema)
    bool rebuild = false;   // and it replaces a catalog: the entries it keeps go with it
    double bytes = 0;       // of the list files of the load about to begin
    bool scanning = false;  // the load that beginload begins is a scan's
    bool locked = false;    // the load lock is held for the session
    std::string pre;        // the prefix of the tables being written: "catadb_new_" beside
    std::string info;       // the connection string, for the connections of the index builds
    long listfiles = 0;     // the list files of this load begun so far
    long long lastid = 0;   // the last entry id given beside
    // The table whose sequence gives the entry ids: a catalog rebuilt
    // beside goes on with the ids of the one it replaces.
    std::string entriestable() const { return rebuild ? "entries" : pre + "entries"; }
    bool pending = false;              // a COPY whose result is not read yet
    bool streaming = false;            // and its data partly unsent: the connection is nonblocking
    unsigned made = 0;                 // entries made, for the pace of the flushes
    std::string listfile;              // the list file's name as a COPY field
    long long firstid = 0;             // the id of this list file's first entry
    std::vector<long long> ids, fids;  // entry and file ids taken from the sequences
    std::size_t nextid = 0, nextfid = 0;
    // The part being made: COPY text of files, entries, records and findings,
    // the search rows in binary, and the catalog numbers whose stored entries
    // this part's entries replace.
    std::string fbuf, ebuf, rbuf, xbuf, sbuf;
    std::vector<std::string> firsts;
    long replaced = 0;       // stored entries that this list file replaced so far
    std::string utf8, vbuf;  // room used again entry by entry
    std::vector<vecword> vec;
};

}  // namespace

bool haspg() { return true; }

std::vector<std::string> pgkeywords() {
    std::vector<std::string> out;
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse("", &err);  // every option, none set
    PQfreemem(err);
    for (PQconninfoOption* o = opts; o != nullptr && o->keyword != nullptr; ++o) out.emplace_back(o->keyword);
    PQconninfoFree(opts);
    return out;
}

std::unique_ptr<backend> openpg(const std::string& conninfo, access how) {
    return std::make_unique<pgdb>(conninfo, how);
}

}  // namespace catadb

#else

namespace catadb {

bool haspg() { return false; }
std::vector<std::string> pgkeywords() { return {}; }
std::unique_ptr<backend> openpg(const std::string&, access) { return nullptr; }

}  // namespace catadb

#endif
