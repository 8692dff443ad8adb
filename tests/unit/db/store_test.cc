// The --db target: which back end a text names, a connection string read by
// libpq's rules, and the target as messages show it, without its password.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/store/store.h"

namespace catadb {
namespace {

// The first word settles most rows: a libpq keyword in its exact case, followed by '=' with or
// without blanks, makes a connection string whatever comes after, so "sslmode=require nonsense" is
// still pg. A URI needs its "://", but its scheme may be in any case. Other text is a file name,
// unless "password" and '=' occur in it in any case: "HOST=h PASSWORD=x" is refused rather than
// taken for a file, while "password.db" has no '=' and stays one.
TEST(kindof, backendofatarget) {
    struct row {
        const char* name;
        std::string target;
        targetkind kind;
    };
    const row rows[] = {
        {"file name", "catalog.db", targetkind::sqlite},
        {"in memory", ":memory:", targetkind::sqlite},
        {"path", "/srv/lib/catalog.db", targetkind::sqlite},
        {"nothing", "", targetkind::empty},
        {"URI", "postgresql://h/db", targetkind::pg},
        {"short scheme", "postgres://h/db", targetkind::pg},
        {"scheme in upper case", "POSTGRESQL://u:pw@h/db", targetkind::pg},
        {"scheme in mixed case", "Postgres:///db?host=/run", targetkind::pg},
        {"scheme without slashes", "postgresql:db", targetkind::sqlite},
        {"keyword string", "host=h password=SECRETpw", targetkind::pg},
        {"one keyword", "dbname=catalog", targetkind::pg},
        {"blanks around '='", "  dbname = catalog host=h", targetkind::pg},
        {"service", "service=library", targetkind::pg},
        {"first keyword settles it", "sslmode=require nonsense", targetkind::pg},
        {"keyword without '='", "host", targetkind::sqlite},
        {"not a keyword", "x=y.db", targetkind::sqlite},
        {"keyword with a folder", "./host=x.db", targetkind::sqlite},
        {"keyword in upper case, a password", "HOST=h PASSWORD=x", targetkind::refused},
        {"file name with a password", "./x password=SECRETpw", targetkind::refused},
        {"password in any case, blanks", "lib/Password = x", targetkind::refused},
        {"password without '='", "password.db", targetkind::sqlite},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(kindof(r.target)));
        // ispg has to agree with kindof on each row: true for pg alone, so false for an empty or
        // refused target too.
        EXPECT_EQ(r.kind == targetkind::pg, ispg(r.target));
    }
}

TEST(pgkeyword, libpqsown) {
    for (const char* k : {"host", "hostaddr", "port", "dbname", "user", "password", "passfile", "connect_timeout",
                          "options", "sslmode", "service", "application_name"}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(pgkeyword(k));
    }
    // The match is exact: upper case, a misspelling, the empty string and a trailing blank all
    // fail.
    for (const char* k : {"HOST", "pasword", "catalog", "", "host "}) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(pgkeyword(k));
    }
    for (const std::string& k : pgkeywords()) {  // what the libpq linked in knows
        SCOPED_TRACE(k);
        EXPECT_TRUE(pgkeyword(k));
    }
}

TEST(kvpairs, libpqsrules) {
    struct row {
        const char* name;
        std::string in;
        std::vector<std::pair<std::string, std::string>> pairs;
        // Where reading ended: the length of the text if all of it was read, otherwise the offset
        // of the word that made no pair. In "host=h password=my secret" that is 19, the start of
        // "secret"; an unterminated quote gives the start of its keyword, 7, and drops that pair.
        std::size_t stop;
    };
    const row rows[] = {
        {"plain", "host=h port=5432", {{"host", "h"}, {"port", "5432"}}, 16},
        {"blanks around '=' and at the end", " host = h \t", {{"host", "h"}}, 11},
        {"quoted, with an escaped quote", "password='a\\'b c' x=y", {{"password", "a'b c"}, {"x", "y"}}, 21},
        {"escaped blank outside quotes", "password=a\\ b", {{"password", "a b"}}, 13},
        {"empty quoted value", "password='' host=h", {{"password", ""}, {"host", "h"}}, 18},
        {"missing '=' after a word", "host=h password=my secret", {{"host", "h"}, {"password", "my"}}, 19},
        {"unterminated quote", "host=h password='abc", {{"host", "h"}}, 7},
        {"backslash at the end of a quote", "password='abc\\", {}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Beyond the length of any row, so a stop that kvpairs leaves unset can't pass.
        std::size_t stop = 99;
        std::vector<kvpair> got = kvpairs(r.in, stop);
        // Ends the test on a mismatch, since the loop below indexes r.pairs by the size of got.
        ASSERT_EQ(r.pairs.size(), got.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(r.pairs[i].first, got[i].key);
            EXPECT_EQ(r.pairs[i].second, got[i].value);
        }
        EXPECT_EQ(r.stop, stop);
    }
}

// Pairs that stay keep their own spelling, blanks around '=' included, with one blank between
// them. A key libpq doesn't know goes as well, since it may be a misspelt password, and an
// unreadable rest becomes "..." because it may be the password's second half. A URI loses just the
// password and its separator; the case of its scheme stays.
TEST(shown, withoutthepassword) {
    struct row {
        const char* name;
        std::string target, shown;
    };
    const row rows[] = {
        {"file name as it is", "catalog.db", "catalog.db"},
        {"keyword string", "host=h password=SECRETpw", "host=h"},
        {"password first, quoted", "password='SE CRET' host=h  dbname = cat", "host=h dbname = cat"},
        {"misspelt password", "host=h pasword=SECRETpw", "host=h"},
        {"rest that libpq cannot read", "host=h password=SECRET pw", "host=h ..."},
        {"nothing readable", "dbname", "dbname"},
        {"upper-case URI, user's password", "POSTGRESQL://u:SECRETpw@h/db", "POSTGRESQL://u@h/db"},
        {"mixed-case URI, parameter", "Postgres://h/db?password=SECRETpw&port=1", "Postgres://h/db?port=1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.shown, shown(r.target));
    }
}

// What libpq may say about each target: nothing of the password survives.
TEST(secrets, maskedinlibpqsmessages) {
    struct row {
        const char* name;
        std::string target, message, masked;
    };
    const row rows[] = {
        {"password value", "host=h password=SECRETpw", "password SECRETpw refused", "password *** refused"},
        {"quoted, as written and as read", "host=h password='SE\\'CRET'", "'SE\\'CRET' or SE'CRET", "*** or ***"},
        {"the word libpq stopped at", "host=h password=SECRET pw2", "missing \"=\" after \"pw2\" in connection info",
         "missing \"=\" after \"***\" in connection info"},
        {"misspelt password", "host=h pasword=SECRETpw", "SECRETpw", "***"},
        {"no password, nothing masked", "host=h dbname x", "missing \"=\" after \"x\"", "missing \"=\" after \"x\""},
        {"upper-case URI", "POSTGRESQL://u:SECRETpw@h/db", "missing \"=\" after \"POSTGRESQL://u:SECRETpw@h/db\"",
         "missing \"=\" after \"POSTGRESQL://u:***@h/db\""},
    };
    // secrets collects from the target what must not be seen, and redacted puts *** for each
    // occurrence in the message. A quoted password counts both as written, quotes and backslash
    // included, and as read. The stray "pw2" is masked because it follows a password; "x" after
    // "dbname" isn't, as that target has none.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.masked, redacted(r.message, secrets(r.target)));
    }
}

// libpq knows its URI schemes in lower case only, while kindof takes them in any case, so the
// scheme is lowered before libpq gets the text. User, password, host and database keep their case,
// as it can matter there.
TEST(pgconninfo, schemeinlowercase) {
    EXPECT_EQ("postgresql://U:PW@H/DB", pgconninfo("POSTGRESQL://U:PW@H/DB"));
    EXPECT_EQ("postgres://h/db", pgconninfo("PostGres://h/db"));
    // Without a scheme nothing changes, not even a key in upper case.
    EXPECT_EQ("host=H PASSWORD=x", pgconninfo("host=H PASSWORD=x"));
}

}  // namespace
}  // namespace catadb
