// catadb's command line: the table of its commands (name, help, options,
// operand rule, whether it writes, handler) and the dispatch that reads a
// row. Included by main and the command table (cmd.cc) only.
#pragma once

namespace catadb {

// The whole program: reads argv, runs one command, returns the exit status
// (DB_OK, DB_EMPTY, DB_USAGE of db/out/output.h). Results go to standard
// output, messages ("catadb: ...") to standard error.
int run(int argc, char** argv);

}  // namespace catadb
