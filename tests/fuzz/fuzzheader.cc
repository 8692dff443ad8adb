// libFuzzer target for the whole header check: the input bytes become a
// source file, read through the real DOS text stream, and scanheader judges
// it with a list file open so that every accepted value is written as a
// record. A quarter of the inputs (by the sum of their bytes) run with the -d
// traces on, including the dump of the file's first characters and the
// rewind that follows it, as the driver does. The console goes to /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/runwide.h"
#include "check/check.h"
#include "support/testsrc.h"

namespace {

constexpr int DUMPCHARS = 159;  // the characters the driver shows under -d

bool wantdebug(const std::uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum % 4 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace catalist;
    resetglobals();
    openlisttemp();
    opensrc(std::string(reinterpret_cast<const char*>(data), size));
    if (wantdebug(data, size)) {
        debug = 1;
        sayc('\n');
        for (int i = 0; i < DUMPCHARS; ++i) sayc(dgetc(srcfile));
        drewind(srcfile);
    }
    try {
        scanheader();
    } catch (const runend& e) {
        std::fprintf(stderr, "the header check threw runend{%d}\n", e.status);
        std::abort();
    }
    dclose(srcfile);
    dclose(listfile);
    return 0;
}
