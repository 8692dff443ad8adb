// The search index of a site: the places of a word of many entries, which
// go to its part through a file rather than memory, come out as those of any
// other part would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/siteindex.h"
#include "lex/tokens.h"
#include "support/testsrc.h"

namespace catadb {
namespace {

namespace fs = std::filesystem;

std::string base64(const std::string& in) {
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (i + 1 < in.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        o += b64[(v >> 18) & 63];
        o += b64[(v >> 12) & 63];
        o += i + 1 < in.size() ? b64[(v >> 6) & 63] : '=';
        o += i + 2 < in.size() ? b64[v & 63] : '=';
    }
    return o;
}

TEST(searchindex, placesofawordofmanyentries) {
    catalist::scratchdir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const fs::path dir = scratch.path;
    fs::create_directory(dir / "i");
    std::map<std::string, std::string> whole;
    std::vector<std::string> noted;
    long bytes = 0;
    {
        searchindex index(
            dir.string(), [&](const std::string& name, const std::string& data) { whole[name] = data; },
            [&](const std::string& name) { noted.push_back(name); });
        // 20,000 entries of "tick" twice in the title (40,000 places, many
        // more bytes than a part of words beside each other holds), and in
        // the keywords of every seventh, listed before the title.
        for (int e = 0; e < 20000; ++e) {
            std::vector<std::int16_t> codes;
            std::vector<std::string> texts;
            if (e % 7 == 0) {
                codes.push_back(catalist::T_KEYWORDS);
                texts.push_back("tick");
            }
            codes.push_back(catalist::T_TITLE);
            texts.push_back(e == 5 ? "tick" : "tick tock tick");
            index.add(static_cast<std::int16_t>(1 + e / 100), static_cast<std::int16_t>(e % 100), "ZEB001.01", 0,
                      "Title", codes, texts);
        }
        bytes = index.finish();
    }
    // The places, field by field (title, then keywords): for each entry
    // their count, then each after the one before.
    std::string title, keywords;
    for (int e = 0; e < 20000; ++e) {
        title += e == 5 ? std::string("\x01\x00", 2) : std::string("\x02\x00\x02", 3);
        if (e % 7 == 0) keywords += std::string("\x01\x00", 2);
    }
    const std::string want = "catadbPart(\"x-ti.0\",{\"pos\":\"" + base64(title + keywords) + "\"});\n";
    EXPECT_EQ(want, catalist::readfile((dir / "i/x-ti.0.js").string()));
    EXPECT_EQ(1, std::count(noted.begin(), noted.end(), "i/x-ti.0.js"));
    EXPECT_EQ(1, std::count(noted.begin(), noted.end(), "i/x-to.0.js"));
    EXPECT_EQ(0u, whole.count("i/x-ti.0.js"));
    EXPECT_EQ(1u, whole.count("i/w-ti.0.js"));
    // Every byte of the index counted, and nothing left in the folder but i.
    long sum = 0;
    for (const auto& [name, data] : whole) sum += static_cast<long>(data.size());
    for (const std::string& name : noted) sum += static_cast<long>(fs::file_size(dir / name));
    EXPECT_EQ(sum, bytes);
    EXPECT_EQ(std::vector<std::string>{"i"}, scratch.names());
}

}  // namespace
}  // namespace catadb
