// The --db target: what it names, a connection string as libpq reads it,
// and the target as messages show it, its secrets masked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace catadb {

// What a --db target names. PostgreSQL: a URI of the scheme postgresql://
// or postgres:// in any case, or a connection string of libpq whose first
// keyword is one libpq knows (host=... dbname=..., blanks around '='
// allowed). Empty: nothing. Refused: a text that holds "password=" (in any
// case) and is neither, never taken for a file name. SQLite: any other
// text, a file name or :memory:.
enum class targetkind { sqlite, pg, empty, refused };
targetkind kindof(const std::string& target);
bool ispg(const std::string& target);  // kindof(target) == targetkind::pg
// A PostgreSQL target as libpq reads it: the URI's scheme in lower case.
std::string pgconninfo(const std::string& target);
// Whether word is a keyword of libpq's connection strings: as the libpq
// linked in lists them, or as libpq 15 to 17 know them without libpq.
bool pgkeyword(const std::string& word);
std::vector<std::string> pgkeywords();  // libpq's own list; empty without libpq

// One keyword = value pair of a connection string: the keyword, the value
// as libpq reads it (quotes and backslashes undone), and where the pair and
// its value begin in the string and where the pair ends.
struct kvpair {
    std::string key, value;
    std::size_t from = 0, valuefrom = 0, to = 0;
};
// The pairs of s by libpq's rules, up to the first that libpq cannot read;
// stop gets where that one begins (s.size() when every pair reads).
std::vector<kvpair> kvpairs(const std::string& s, std::size_t& stop);

// target as it may be shown: a URI without the password of its user part
// or of its parameters; a connection string without its password pair and
// without pairs of keywords that libpq does not know (a misspelt password),
// its pairs as written, "..." for a rest that libpq cannot read. Other
// targets are shown as they are.
std::string shown(const std::string& target);

// Every text of target that may be its password or a piece of it as libpq
// quotes it back, longest first, for redacted: of a URI raw and
// percent-decoded; of a connection string as written and as libpq reads it,
// with the words of a rest that libpq cannot read after a password.
std::vector<std::string> secrets(const std::string& target);
// msg with every one of hidden replaced by "***".
std::string redacted(std::string msg, const std::vector<std::string>& hidden);

}  // namespace catadb
