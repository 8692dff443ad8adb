// libFuzzer target for the whole run: each input describes the arguments and
// the files of a scratch directory (see support/wholerun.h for its form), the
// run goes through catalist::run in that directory, and the checks that every
// run must pass follow. A failed check is printed and aborts, so that
// libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/wholerun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why = catalist::wholerun(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "whole run: %s\n", why.c_str());
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}
