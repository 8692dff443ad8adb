// The SQLite backend: one connection to a database file, its prepared
// statements by slot, $N placeholders read as ?N. Opened by openstore.
#include <sqlite3.h>

#include <array>

#include "db/store.h"

namespace catalist {

namespace {

// The one connection that the functions here share: opensqlite sets it and sqclose sets it back to
// null.
sqlite3* conn = nullptr;
std::array<sqlite3_stmt*, SLOTS> stmts{};

[[noreturn]] void fail() { throw dberror{sqlite3_errmsg(conn)}; }

void sqexec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(conn, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        dberror e{msg != nullptr ? msg : sqlite3_errmsg(conn)};
        sqlite3_free(msg);
        throw e;
    }
}

// The first call for a slot prepares its statement and keeps it; later calls with that slot run
// the kept statement and do not look at sql again.
void sqrun(int slot, const char* sql, const std::vector<std::string>& params,
           std::vector<dbrow>* rows) {
    sqlite3_stmt*& st = stmts.at(static_cast<std::size_t>(slot));
    if (st == nullptr) {
        std::string text = sql;
        for (char& c : text) {
            if (c == '$') c = '?';
        }
        if (sqlite3_prepare_v3(conn, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
            SQLITE_OK) {
            fail();
        }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1. SQLITE_STATIC makes it read the caller's bytes in
        // place, so params must stay unchanged until the stepping is done.
        if (sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(),
                              static_cast<int>(params[i].size()), SQLITE_STATIC) != SQLITE_OK) {
            fail();
        }
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (rows == nullptr) continue;
        dbrow row;
        int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            // The text is asked for before its length, because sqlite3_column_text may convert the
            // value and so change the byte count. A NULL column becomes an empty string.
            const unsigned char* t = sqlite3_column_text(st, c);
            int len = sqlite3_column_bytes(st, c);
            row.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "",
                             static_cast<std::size_t>(len));
        }
        rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        dberror e{sqlite3_errmsg(conn)};
        sqlite3_reset(st);
        throw e;
    }
    sqlite3_reset(st);
}

void sqclose() {
    // Statements go before the connection, since sqlite3_close refuses to close while one is left.
    // Finalizing a null slot does nothing.
    for (sqlite3_stmt*& st : stmts) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    sqlite3_close(conn);
    conn = nullptr;
}

const backend sqliteback = {"SQLite", false, sqexec, sqrun, sqclose};

}  // namespace

const backend* opensqlite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        dberror e{path + ": " + sqlite3_errmsg(conn)};
        // A failed open can still leave a handle, which must be closed, but only after its error
        // text is read.
        sqlite3_close(conn);
        conn = nullptr;
        throw e;
    }
    sqlite3_busy_timeout(conn, 10000);
    try {
        sqexec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536");
    } catch (const dberror&) {
        sqclose();
        throw;
    }
    return &sqliteback;
}

}  // namespace catalist
