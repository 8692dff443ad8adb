// The entry point of catadb, the catalog database program.
#include <cstdio>
#include <cstring>

#include "db/cmd.h"
#include "platform/platform.h"

#ifndef CATALIST_VERSION
#error "the build names the version (project() in CMakeLists.txt)"
#endif

int main(int argc, char** argv) {
    // A closed descriptor 0, 1 or 2 would otherwise be taken by the first
    // file or connection opened (a page of the site, the PostgreSQL server's
    // socket), and the results or messages would go into it; with nothing to
    // put there, nothing is opened.
    if (catalist::dguardstd() != 0) return 2;  // DB_USAGE: the command fails
    // catadb --version: the version of catalist that this catadb belongs to.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("catadb (catalist) %s\n", CATALIST_VERSION);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 2;
    }
    return catadb::run(argc, argv);
}
