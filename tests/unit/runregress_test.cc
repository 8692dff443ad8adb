// Inputs of the whole-run fuzz target, replayed: the seeds and every input
// that once made a whole run fail its checks. Each builds its scratch
// directory, runs catalist there and must pass every check of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/wholerun.h"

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

void replay(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& p : files) {
        SCOPED_TRACE(p.filename().string());
        std::ifstream in(p, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("", wholerun(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
}

TEST(runregress, regressions) { replay(inputs("tests/fuzz/runregressions")); }

TEST(runregress, seeds) {
    std::vector<std::filesystem::path> seeds = inputs("tests/fuzz/runcorpus");
    ASSERT_FALSE(seeds.empty());
    replay(seeds);
}

}  // namespace
}  // namespace catalist
