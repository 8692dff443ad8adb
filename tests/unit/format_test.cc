// The catalog number's printed form, which catalist's list and catadb's
// pages and commands share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "list/format.h"

namespace catalist {
namespace {

// Runs each disk and file pair through catnotext and compares the text up to its NUL. The widths,
// 3 and 2, are minimums that count a sign: -12 fills three places. The longest text, 3 + 6 + 1 + 6
// = 16 characters, still leaves the NUL inside the 20 bytes.
TEST(catnotext, printedform) {
    struct row {
        const char* name;
        std::int16_t disk, file;
        const char* want;
    };
    const row rows[] = {
        {"three and two digits", 101, 7, "ZEB101.07"},
        {"leading zeros", 1, 2, "ZEB001.02"},
        {"wider numbers are not cut", 12345, 678, "ZEB12345.678"},
        {"zero", 0, 0, "ZEB000.00"},
        {"signs count in the width", -12, -3, "ZEB-12.-3"},
        {"the longest: 16 characters", -32768, -32768, "ZEB-32768.-32768"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::array<char, 20> got = catnotext(r.disk, r.file);
        EXPECT_EQ(std::string(r.want), got.data());
        EXPECT_LT(std::strlen(got.data()), got.size());
    }
}

}  // namespace
}  // namespace catalist
