// The entry point of catadb, the catalog database program.
#include "db/cmd.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // A closed descriptor 0, 1 or 2 would otherwise be taken by the first
    // file or connection opened (a page of the site, the PostgreSQL server's
    // socket), and the results or messages would go into it; with nothing to
    // put there, nothing is opened.
    if (catalist::dguardstd() != 0) return 2;  // DB_USAGE: the command fails
    return catadb::run(argc, argv);
}
