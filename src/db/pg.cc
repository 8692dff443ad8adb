// The PostgreSQL backend: one libpq connection, its prepared statements by
// slot, every value sent as a text parameter. Text travels as LATIN1, so
// every byte of a list file comes back as it went in, whatever the server's
// encoding. Built only when libpq is found; opened by openstore.
#include "db/store.h"

#ifdef CATADB_PG

#include <libpq-fe.h>

#include <array>

namespace catalist {

namespace {

PGconn* conn = nullptr;
std::array<bool, SLOTS> prepared{};

void quiet(void*, const char*) {}  // notices (an empty text-search query) are no failures

[[noreturn]] void fail(PGresult* res) {
    std::string msg = PQerrorMessage(conn);
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    PQclear(res);
    throw dberror{msg};
}

void pgexec(const char* sql) {
    PGresult* res = PQexec(conn, sql);
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(res);
    PQclear(res);
}

void pgrun(int slot, const char* sql, const std::vector<std::string>& params,
           std::vector<dbrow>* rows) {
    std::string name = "catadb" + std::to_string(slot);
    std::size_t at = static_cast<std::size_t>(slot);
    if (!prepared.at(at)) {
        PGresult* res = PQprepare(conn, name.c_str(), sql, 0, nullptr);
        if (PQresultStatus(res) != PGRES_COMMAND_OK) fail(res);
        PQclear(res);
        prepared[at] = true;
    }
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    PGresult* res = PQexecPrepared(conn, name.c_str(), static_cast<int>(values.size()),
                                   values.data(), nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(res);
    if (rows != nullptr) {
        int n = PQntuples(res), m = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            dbrow row;
            for (int c = 0; c < m; ++c) {
                row.emplace_back(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
            }
            rows->push_back(std::move(row));
        }
    }
    PQclear(res);
}

void pgclose() {
    PQfinish(conn);
    conn = nullptr;
    prepared.fill(false);
}

const backend pgback = {"PostgreSQL", true, pgexec, pgrun, pgclose};

}  // namespace

bool haspg() { return true; }

const backend* openpg(const std::string& conninfo) {
    conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(conn);
        while (!msg.empty() && msg.back() == '\n') msg.pop_back();
        pgclose();
        throw dberror{msg};
    }
    PQsetNoticeProcessor(conn, quiet, nullptr);
    if (PQsetClientEncoding(conn, "LATIN1") != 0) {
        std::string msg = PQerrorMessage(conn);
        pgclose();
        throw dberror{msg};
    }
    try {
        pgexec("SET client_min_messages = warning");
    } catch (const dberror&) {
        pgclose();
        throw;
    }
    return &pgback;
}

}  // namespace catalist

#else

namespace catalist {

bool haspg() { return false; }
const backend* openpg(const std::string&) { return nullptr; }

}  // namespace catalist

#endif
