// The text of catadb: the UTF-8 and Latin-1 reading of bytes, the words both
// back ends index, and the query language of find with its two translations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/text.h"

namespace catadb {
namespace {

TEST(toutf8, validkeptotherslatin1) {
    EXPECT_EQ("plain", toutf8("plain"));
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", toutf8("\xc3\xa9t\xc3\xa9"));       // UTF-8 as it is
    EXPECT_EQ("Caf\xc3\xa9", toutf8("Caf\xe9"));                       // Latin-1 e acute
    EXPECT_EQ("\xc3\xbf\xc2\x80 \xc3\xa9", toutf8("\xff\x80 \xc3\xa9"));  // both in one value
    EXPECT_EQ("\xc3\xa0\xc2\xa0", toutf8("\xe0\xa0"));                // a cut sequence
    EXPECT_EQ("\xc3\xad\xc2\xa0\xc2\x80", toutf8("\xed\xa0\x80"));    // a surrogate is no UTF-8
    std::string u;
    EXPECT_FALSE(notutf8("\xc3\xa9", u));
    EXPECT_TRUE(notutf8("\xe9", u));
    EXPECT_EQ("\xc3\xa9", u);
}

TEST(addwords, wordsasbothbackendsindex) {
    struct row {
        const char* in;
        const char* words;
    };
    const row rows[] = {
        {"Line sorter", "line sorter"},
        {"MS-DOS, CP/M", "ms dos cp m"},
        {"SORT.C", "sort c"},
        {"\xc3\xa9t\xc3\xa9", "ete"},              // UTF-8
        {"\xe9t\xe9", "ete"},                      // the same word in Latin-1
        {"Stra\xc3\x9f" "e \xc3\x86gir", "strasse aegir"},
        {"2\xc3\x97" "3", "2 3"},                  // the multiplication sign separates
        {"\xce\xbb\xcf\x8c", "u3bbu3cc"},          // other letters spelt as code points
        {"a\xe2\x80\x94" "b", "a b"},              // an em dash separates
        {"  ", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        std::string out;
        addwords(r.in, out);
        EXPECT_EQ(r.words, out);
    }
    std::string out = "first";
    addwords("second", out);
    EXPECT_EQ("first second", out);
}

TEST(parsequery, translations) {
    struct row {
        std::vector<std::string> args;
        const char* fts;
        const char* ts;
    };
    const row rows[] = {
        {{"sort"}, "(\"sort\")", "('sort')"},
        {{"sort text"}, "(\"sort\") AND (\"text\")", "('sort') & ('text')"},
        {{"sort", "OR", "merge"}, "(\"sort\" OR \"merge\")", "('sort' | 'merge')"},
        {{"sort", "-bubble"}, "((\"sort\")) NOT (\"bubble\")", "('sort') & !'bubble'"},
        {{"\"line sorter\""}, "(\"line sorter\")", "(('line' <-> 'sorter'))"},
        {{"sor*"}, "(\"sor\" *)", "('sor':*)"},
        {{"\"line sor\"*"}, "(\"line sor\" *)", "(('line' <-> 'sor':*))"},
        {{"MS-DOS"}, "(\"ms dos\")", "(('ms' <-> 'dos'))"},
        {{"OR", "sort"}, "(\"or\") AND (\"sort\")", "('or') & ('sort')"},  // OR not between terms
        {{"sort", "OR"}, "(\"sort\") AND (\"or\")", "('sort') & ('or')"},
        {{"title:sort", "{title}", "NEAR(x"}, "(\"title sort\") AND (\"title\") AND (\"near x\")",
         "(('title' <-> 'sort')) & ('title') & (('near' <-> 'x'))"},
        {{"'; DROP TABLE records; --"}, "(\"drop\") AND (\"table\") AND (\"records\")",
         "('drop') & ('table') & ('records')"},
        {{"\xe9t\xe9"}, "(\"ete\")", "('ete')"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        query q;
        std::string why;
        ASSERT_EQ(-1, parsequery(r.args, q, why)) << why;
        EXPECT_EQ(r.fts, ftsmatch(q, {}));
        EXPECT_EQ(r.ts, tsquerytext(q, true));
    }
    query q;
    std::string why;
    ASSERT_EQ(-1, parsequery({"sort", "-bubble"}, q, why));
    EXPECT_EQ("{title keywords} : (((\"sort\")) NOT (\"bubble\"))", ftsmatch(q, {0, 4}));
    EXPECT_EQ("('sort')", tsquerytext(q, false));
}

TEST(parsequery, catalognumberalone) {
    struct row {
        std::vector<std::string> args;
        bool number;
        std::int16_t disk, file;
    };
    const row rows[] = {
        {{"ZEB100.03"}, true, 100, 3},
        {{"zeb100.3"}, true, 100, 3},
        {{" ZEB-5.07 "}, true, -5, 7},
        {{"ZEB32767.32767"}, true, 32767, 32767},
        {{"ZEB32768.01"}, false, 0, 0},
        {{"ZEB100.32768"}, false, 0, 0},
        {{"ZEB100.03", "sort"}, false, 0, 0},
        {{"ZEB100.03x"}, false, 0, 0},
        {{"ZEB100."}, false, 0, 0},
        {{"ZEB.03"}, false, 0, 0},
        {{"\"ZEB100.03\""}, false, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        query q;
        std::string why;
        EXPECT_EQ(-1, parsequery(r.args, q, why));
        EXPECT_EQ(r.number, q.number);
        if (r.number) {
            EXPECT_EQ(r.disk, q.disk);
            EXPECT_EQ(r.file, q.file);
        }
    }
}

TEST(ranklevels, bestfirstamongthefieldssearched) {
    auto all = ranklevels({});
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(10, all[0].first);
    EXPECT_EQ(std::vector<int>{0}, all[0].second);  // title
    EXPECT_EQ(5, all[1].first);
    EXPECT_EQ(2, all[2].first);
    EXPECT_EQ(1, all[3].first);
    EXPECT_EQ(10u, all[3].second.size());
    auto two = ranklevels({3, 4});  // description, keywords
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(5, two[0].first);
    EXPECT_EQ(std::vector<int>{3}, two[1].second);
}

TEST(parsequery, nothingtosearch) {
    struct row {
        std::vector<std::string> args;
        const char* why;
    };
    const row rows[] = {
        {{""}, "no word to search for"},
        {{"\""}, "no word to search for"},
        {{"*", "^-+", "--"}, "no word to search for"},
        {{"-sort"}, "only words with '-': no word to search for"},
        {{"sort", "OR", "-bubble"}, "a word with '-' cannot stand beside OR"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        query q;
        std::string why;
        EXPECT_EQ(0, parsequery(r.args, q, why));
        EXPECT_EQ(r.why, why);
    }
}

TEST(addfieldvector, bandsandweights) {
    std::string v;
    addfieldvector("line sorter", 0, v);
    addfieldvector("sort", 4, v);
    EXPECT_EQ("'line':1A 'sorter':2A 'sort':4801B", v);
}

TEST(jsonstr, escapes) {
    EXPECT_EQ("\"a\\\"b\\\\c\\nd\\u0001\"", jsonstr("a\"b\\c\nd\x01"));
    EXPECT_EQ("\"Caf\\u00e9 \xc3\xa9\"", jsonstr("Caf\xe9 \xc3\xa9"));
}

}  // namespace
}  // namespace catadb
