// Inputs that once made the header check fail, and the fuzzing seeds: each
// goes through scanheader with a list file open, with and without -d, and
// must come back with 0 or -1 and nothing thrown past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

void checkall(const char* sub) {
    for (const std::filesystem::path& p : treefiles(sub)) {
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
    ASSERT_FALSE(treefiles("tests/fuzz/corpus").empty());
    checkall("tests/fuzz/corpus");
}

}  // namespace
}  // namespace catalist
