// The entry point of catadb, the catalog database program.
#include "db/cmd.h"

int main(int argc, char** argv) { return catadb::run(argc, argv); }
