// Test support: the fixture base of the unit tests, run-wide state reset
// before and after every case.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/testsrc.h"

namespace catalist {

// The files of the source tree's folder sub (README files left out), sorted:
// the saved inputs that the replay tests run again.
inline std::vector<std::filesystem::path> treefiles(const char* sub) {
    std::vector<std::filesystem::path> found;
    std::filesystem::path dir = std::filesystem::path(CATALIST_SOURCE_DIR) / sub;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind("README", 0) != 0) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

class fresh : public ::testing::Test {
protected:
    void SetUp() override { resetglobals(); }
    void TearDown() override { resetglobals(); }
};

}  // namespace catalist
