// The commands of catadb: the command line, load, find, show, disk, dups,
// export and reindex, their help texts and exit statuses. Called by main.
#pragma once

#include <string>
#include <vector>

#include "db/store.h"

namespace catadb {

inline constexpr int DB_OK = 0;      // success
inline constexpr int DB_EMPTY = 1;   // find, show, disk or dups found nothing
inline constexpr int DB_USAGE = 2;   // bad usage, bad input, or a database failure

// The whole program: reads argv, runs one command, returns the exit status.
// Results go to standard output, messages ("catadb: ...") to standard error.
int run(int argc, char** argv);

// The header of an entry in the syntax catalist reads, from its records
// (code, text) in order: reading it back lists the same records.
std::string showheader(const std::string& catno, const std::vector<dbrow>& recs);

}  // namespace catadb
