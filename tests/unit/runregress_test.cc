// Inputs of the whole-run fuzz target, replayed: the seeds and every input
// that once made a whole run fail its checks. Each builds its scratch
// directory, runs catalist there and must pass every check of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/testsrc.h"
#include "support/wholerun.h"

namespace catalist {
namespace {

void replay(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& p : files) {
        SCOPED_TRACE(p.filename().string());
        std::string bytes = readfile(p.string());
        EXPECT_EQ("", wholerun(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
}

TEST(runregress, regressions) { replay(treefiles("tests/fuzz/runregressions")); }

TEST(runregress, seeds) {
    std::vector<std::filesystem::path> seeds = treefiles("tests/fuzz/runcorpus");
    ASSERT_FALSE(seeds.empty());
    replay(seeds);
}

}  // namespace
}  // namespace catalist
