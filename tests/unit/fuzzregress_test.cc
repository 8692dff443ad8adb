// Inputs that once made the header check fail, and the fuzzing seeds: each
// goes through scanheader with a list file open, with and without -d, and
// must come back with 0 or -1 and nothing thrown past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "check/check.h"
#include "run/run.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

std::vector<std::filesystem::path> inputs(const char* sub) {
    std::vector<std::filesystem::path> found;
    std::filesystem::path dir = std::filesystem::path(CATALIST_SOURCE_DIR) / sub;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind("README", 0) != 0)
            found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

void checkall(const char* sub) {
    for (const std::filesystem::path& p : inputs(sub)) {
        std::string bytes = readfile(p.string());
        for (std::int16_t d : {0, 1}) {
            SCOPED_TRACE(p.filename().string() + (d != 0 ? " with -d" : ""));
            resetglobals();
            openlisttemp();
            opensrc(bytes);
            debug = d;
            startcapture();
            std::int16_t got = 0;
            bool escaped = false;
            try {
                got = scanheader();
            } catch (const hdrabort&) {
                escaped = true;
            } catch (const runend&) {
                escaped = true;
            }
            stopcapture();
            EXPECT_FALSE(escaped);
            EXPECT_TRUE(got == 0 || got == -1) << got;
            std::string list = listbytes();
            dclose(srcfile);
            debug = 0;
        }
    }
}

TEST(fuzzregress, regressions) { checkall("tests/fuzz/regressions"); }

TEST(fuzzregress, seeds) {
    ASSERT_FALSE(inputs("tests/fuzz/corpus").empty());
    checkall("tests/fuzz/corpus");
}

}  // namespace
}  // namespace catalist
