// The entry point: runs catalist and turns a run-ending report into status 255.
#include <unistd.h>
#include <cstdio>

#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
    // A closed console would otherwise be the list file's descriptor, and the
    // report would go into the list; with nothing to put there, nothing is opened.
    if (catalist::dguardstd() != 0) return 255;
    if (::isatty(1) == 0) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    try {
        return catalist::run(argc, argv);
    } catch (const catalist::runend& e) {
        catalist::closeall();
        return e.status;
    }
}
