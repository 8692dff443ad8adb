// What catadb's commands print through: the exit statuses, the console
// helpers (results on standard output, "catadb: ..." messages on standard
// error) and the header renderer that show and site share. Below the
// commands, the scan and the site; above the store.
#pragma once

#include <string>
#include <vector>

#include "db/store/store.h"

namespace catadb {

inline constexpr int DB_OK = 0;     // success
inline constexpr int DB_EMPTY = 1;  // find, show, disk or dups found nothing
inline constexpr int DB_USAGE = 2;  // bad usage, bad input, or a database failure

// Writes s to standard output as it is (a progress line on the same
// terminal is put aside for it, progress.h).
void put(const std::string& s);

// Flushes standard output, then writes "catadb: " msg and a line end to
// standard error, with a progress line put aside for it.
void say(const std::string& msg);

// Erases a progress line, say(msg), then returns DB_USAGE: a command that
// fails with msg.
int failed(const std::string& msg);

// The header of an entry in the syntax catalist reads, from its records
// (code, text) in order: reading it back lists the same records.
std::string showheader(const std::string& catno, const std::vector<dbrow>& recs);

}  // namespace catadb
