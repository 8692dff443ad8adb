// The text of catadb: the UTF-8 and Latin-1 reading of bytes, the words both
// back ends index, and the query language of find with its two translations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/store/text.h"

namespace catadb {
namespace {

// Compares the text functions with literal expected strings, for the most part through tables
// whose rows each start from fresh output. Three paths are followed: bytes through addwords into
// index words, arguments through parsequery into a query that ftsmatch and tsquerytext then print
// for the two back ends, and field texts through entryvector into a word list that vectortext and
// vectorbinary print. The parser answers -1 when it takes a query and 0 with a reason when it
// refuses. The expected strings are exact down to brackets and spaces, so a harmless change in how
// a translation is bracketed shows up here too.
TEST(toutf8, validkeptotherslatin1) {
    EXPECT_EQ("plain", toutf8("plain"));
    EXPECT_EQ("\xc3\xa9t\xc3\xa9", toutf8("\xc3\xa9t\xc3\xa9"));          // UTF-8 as it is
    EXPECT_EQ("Caf\xc3\xa9", toutf8("Caf\xe9"));                          // Latin-1 e acute
    EXPECT_EQ("\xc3\xbf\xc2\x80 \xc3\xa9", toutf8("\xff\x80 \xc3\xa9"));  // both in one value
    // E0 announces three bytes but only one more follows, so each byte is read alone as Latin-1:
    // E0 becomes C3 A0 and A0 becomes C2 A0.
    EXPECT_EQ("\xc3\xa0\xc2\xa0", toutf8("\xe0\xa0"));                    // a cut sequence
    // Decoded as three bytes this would be U+D800. It is therefore read byte by byte, ED to C3 AD,
    // A0 to C2 A0 and 80 to C2 80.
    EXPECT_EQ("\xc3\xad\xc2\xa0\xc2\x80", toutf8("\xed\xa0\x80"));        // a surrogate is no UTF-8
    std::string u;
    // The result says whether a conversion was needed. Only after true is the string looked at
    // here, where it holds the converted text.
    EXPECT_FALSE(notutf8("\xc3\xa9", u));
    EXPECT_TRUE(notutf8("\xe9", u));
    EXPECT_EQ("\xc3\xa9", u);
}

TEST(addwords, wordsasbothbackendsindex) {
    struct row {
        const char* in;
        const char* words;
    };
    // A letter without a decomposition is spelt as 'u', its folded code point in hex and a closing
    // 'u': sharp s, U+00DF, gives "udfu", so the first word is "stra" + "udfu" + "e". The closing
    // 'u' keeps the digit in "u434u1" from being read as part of the number. Some literals are cut
    // in two because a hex escape takes in every hex digit behind it, and "\x9fe" would be one
    // escape too large for a char.
    const row rows[] = {
        {"Line sorter", "line sorter"},
        {"MS-DOS, CP/M", "ms dos cp m"},
        {"SORT.C", "sort c"},
        {"\xc3\xa9t\xc3\xa9", "ete"},  // UTF-8
        {"\xe9t\xe9", "ete"},          // the same word in Latin-1
        {"Stra\xc3\x9f"
         "e \xc3\x86gir",
         "straudfue ue6ugir"},  // no decomposition: spelt as code points
        {"2\xc3\x97"
         "3",
         "2 3"},                             // the multiplication sign separates
        {"\xce\xbb\xcf\x8c", "u3bbuu3bfu"},  // folded, then spelt as code points
        {"\xd0\x94"
         "1",
         "u434u1"},  // a spelling ends before the digit after it
        {"\xcc\x81"
         "a\xcc\x81"
         "b",
         "ab"},                                // a mark drops out, inside a word or before it
        {"x\xc2\xb2 \xc2\xaa", "xub2u uaau"},  // numbers and letters of Latin-1 stay as they are
        {"a\xe2\x80\x94"
         "b",
         "a b"},  // an em dash separates
        {"  ", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        // It has to be empty for each row, since addwords appends to what is already there.
        std::string out;
        addwords(r.in, out);
        EXPECT_EQ(r.words, out);
    }
    // Appending to text that isn't empty puts one space before the new word, so the fields of an
    // entry can be gathered into one string.
    std::string out = "first";
    addwords("second", out);
    EXPECT_EQ("first second", out);
}

// The cases of tests/support/foldcases.txt, which find on both back ends and
// a site's search are asked too: the words of the query against the words
// of the text, a word of the query ending in '*' as a prefix.
TEST(addwords, foldsasthecasessay) {
    // The macro has to expand to a string literal, as the path is joined to it by the compiler.
    std::FILE* f = std::fopen(CATALIST_SOURCE_DIR "/tests/support/foldcases.txt", "rb");
    ASSERT_NE(nullptr, f);
    // Turns \xHH into one byte, so that the case file can stay readable while it holds Latin-1 and
    // broken sequences.
    auto unescape = [](const std::string& s) {
        std::string o;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // All four characters of the escape must be present; a shorter tail such as "\x4" at
            // the end is copied as it stands.
            if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
                o += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
                // Three here and one from the loop step over the escape: with "\xe9t" the index
                // goes from 0 to 4, the 't'.
                i += 3;
            } else {
                o += s[i];
            }
        }
        return o;
    };
    // A line with its newline has to fit in 511 characters. fgets hands over a longer one in
    // pieces, and each piece would be split into columns by itself.
    char line[512];
    int cases = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        // A blank line is not skipped: it still holds its newline here, ends up as a single empty
        // column and fails the count below. Use '#' lines to space out the cases.
        if (l.empty() || l[0] == '#') continue;
        if (l.back() == '\n') l.pop_back();
        std::vector<std::string> col;
        // Splits at each tab and keeps empty columns; the last column runs to the end of the line.
        for (std::size_t from = 0;;) {
            std::size_t to = l.find('\t', from);
            col.push_back(l.substr(from, to == std::string::npos ? std::string::npos : to - from));
            if (to == std::string::npos) break;
            from = to + 1;
        }
        // The columns are the text, the query, '+' when the query should find the text, and a name
        // for the case.
        ASSERT_EQ(4u, col.size()) << l;
        SCOPED_TRACE(col[3]);
        std::string words;
        addwords(unescape(col[0]), words);
        // With a space at both ends, the first and last words can be matched as whole words like
        // those in the middle.
        words = " " + words + " ";
        query q;
        std::string why;
        ASSERT_EQ(-1, parsequery({unescape(col[1])}, q, why)) << why;
        bool found = true;
        // Each group has to be found. The case file may hold only plain words, since alternatives
        // and phrases would need more than the substring test below.
        for (const std::vector<term>& g : q.all) {
            ASSERT_EQ(1u, g.size());
            ASSERT_EQ(1u, g[0].words.size());
            // A whole word is sought with spaces on both sides, a prefix only with the one in
            // front: in " line sorter " the prefix " sor" is found, the word " sor " is not.
            found = found && words.find(" " + g[0].words[0] + (g[0].prefix ? "" : " ")) != std::string::npos;
        }
        EXPECT_EQ(col[2] == "+", found) << words;
        ++cases;
    }
    std::fclose(f);
    // A file with nothing but '#' lines would otherwise pass without testing anything.
    EXPECT_GT(cases, 0);
}

TEST(parsequery, translations) {
    struct row {
        std::vector<std::string> args;
        const char* fts;
        const char* ts;
    };
    // Words in one argument are separate terms joined by AND, but a single piece broken by
    // punctuation, such as MS-DOS, becomes a phrase. Pieces without a letter or digit vanish, as
    // "';" and "--" do. Column filters, braces and NEAR mean something in FTS5 queries, so they
    // must come out as lower-case quoted words and never as syntax.
    const row rows[] = {
        {{"sort"}, "(\"sort\")", "('Tsort')"},
        {{"sort text"}, "(\"sort\") AND (\"text\")", "('Tsort') & ('Ttext')"},
        {{"sort", "OR", "merge"}, "(\"sort\" OR \"merge\")", "('Tsort' | 'Tmerge')"},
        {{"sort", "-bubble"}, "((\"sort\")) NOT (\"bubble\")", "('Tsort') & !'Tbubble'"},
        {{"\"line sorter\""}, "(\"line sorter\")", "(('Tline' <-> 'Tsorter'))"},
        {{"sor*"}, "(\"sor\" *)", "('Tsor':*)"},
        {{"\"line sor\"*"}, "(\"line sor\" *)", "(('Tline' <-> 'Tsor':*))"},
        {{"MS-DOS"}, "(\"ms dos\")", "(('Tms' <-> 'Tdos'))"},
        {{"OR", "sort"}, "(\"or\") AND (\"sort\")", "('Tor') & ('Tsort')"},  // OR not between terms
        {{"sort", "OR"}, "(\"sort\") AND (\"or\")", "('Tsort') & ('Tor')"},
        {{"title:sort", "{title}", "NEAR(x"},
         "(\"title sort\") AND (\"title\") AND (\"near x\")",
         "(('Ttitle' <-> 'Tsort')) & ('Ttitle') & (('Tnear' <-> 'Tx'))"},
        {{"'; DROP TABLE records; --"},
         "(\"drop\") AND (\"table\") AND (\"records\")",
         "('Tdrop') & ('Ttable') & ('Trecords')"},
        {{"\xe9t\xe9"}, "(\"ete\")", "('Tete')"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        query q;
        std::string why;
        ASSERT_EQ(-1, parsequery(r.args, q, why)) << why;
        EXPECT_EQ(r.fts, ftsmatch(q, {}));
        EXPECT_EQ(r.ts, tsquerytext(q, {0}, true));  // the title: T
    }
    query q;
    std::string why;
    ASSERT_EQ(-1, parsequery({"sort", "-bubble"}, q, why));
    // An empty field list, as in the rows above, puts no column filter in front; fields 0 and 4
    // become the named columns, and the brackets make the filter cover the NOT part as well.
    EXPECT_EQ("{title keywords} : (((\"sort\")) NOT (\"bubble\"))", ftsmatch(q, {0, 4}));
    // With false the excluded words are left out and the rest is unchanged; with true they follow
    // as "& !".
    EXPECT_EQ("(('Tsort' | 'Ksort'))", tsquerytext(q, {0, 4}, false));
    EXPECT_EQ("(('Tsort' | 'Ksort')) & !('Tbubble' | 'Kbubble')", tsquerytext(q, {0, 4}, true));
    // Every field: a phrase within one field, a prefix in each.
    query phrase;
    ASSERT_EQ(-1, parsequery({"\"line sor\"*"}, phrase, why));
    std::string all;
    // Each field gives a phrase of its own, for tag T ('Tline' <-> 'Tsor':*). Were the tags mixed,
    // "line" in one field and "sorter" in another could count as a phrase.
    for (const searchfield& f : searchfields) {
        all += std::string(all.empty() ? "" : " | ") + "('" + f.tag + "line' <-> '" + f.tag + "sor':*)";
    }
    EXPECT_EQ("((" + all + "))", tsquerytext(phrase, {}, true));
}

TEST(parsequery, catalognumberalone) {
    struct row {
        std::vector<std::string> args;
        bool number;
        std::int16_t disk, file;
    };
    // Both parts have to fit in 16 bits, so 32767 is taken and 32768 is not. Leading zeros and
    // case don't matter and spaces around the number are dropped, but a second argument, quotes, a
    // missing part or a letter behind it make it ordinary text.
    const row rows[] = {
        {{"ZEB100.03"}, true, 100, 3},        {{"zeb100.3"}, true, 100, 3},
        {{" ZEB-5.07 "}, true, -5, 7},        {{"ZEB32767.32767"}, true, 32767, 32767},
        {{"ZEB32768.01"}, false, 0, 0},       {{"ZEB100.32768"}, false, 0, 0},
        {{"ZEB100.03", "sort"}, false, 0, 0}, {{"ZEB100.03x"}, false, 0, 0},
        {{"ZEB100."}, false, 0, 0},           {{"ZEB.03"}, false, 0, 0},
        {{"\"ZEB100.03\""}, false, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0]);
        query q;
        std::string why;
        // The rows that are no catalog number must still be accepted, as word queries.
        EXPECT_EQ(-1, parsequery(r.args, q, why));
        EXPECT_EQ(r.number, q.number);
        // The zeros in the other rows only fill the columns and promise nothing about disk and
        // file.
        if (r.number) {
            EXPECT_EQ(r.disk, q.disk);
            EXPECT_EQ(r.file, q.file);
        }
    }
}

TEST(ranklevels, bestfirstamongthefieldssearched) {
    // No fields given means all of them, grouped by weight with the highest weight first.
    auto all = ranklevels({});
    ASSERT_EQ(4u, all.size());
    EXPECT_EQ(10, all[0].first);
    EXPECT_EQ(std::vector<int>{0}, all[0].second);  // title
    EXPECT_EQ(5, all[1].first);
    EXPECT_EQ(2, all[2].first);
    EXPECT_EQ(1, all[3].first);
    EXPECT_EQ(10u, all[3].second.size());
    // Levels without a searched field are left out: the title's 10 is gone, and the list begins at
    // 5.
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
    // Punctuation alone counts as no word, even when it starts with '-'. An excluded word needs a
    // wanted one to be taken away from, so "-sort" by itself has a reason of its own.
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

// The limits of a query, the same on both back ends, at N and N + 1: words
// in every form (phrases and NOT terms count each word), and the letters of
// a word counted as characters, not as the bytes of UTF-8 or the longer
// spelling of a non-Latin letter in the index.
TEST(parsequery, limits) {
    auto repeat = [](const std::string& w, std::size_t n, const std::string& sep) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += (i > 0 ? sep : "") + w;
        return s;
    };
    auto many = [](std::size_t n) {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < n; ++i) v.push_back("w" + std::to_string(i));
        return v;
    };
    // The rows keep pointers into these two strings, which therefore have to outlive the table.
    const std::string words = "more than 100 words", longword = "a word of more than 200 characters";
    struct row {
        const char* name;
        std::vector<std::string> args;
        const char* why;  // "" when the query is taken
    };
    std::vector<std::string> ors = many(100);
    // Each insertion moves the later words up by one, so stepping by two lands before the next
    // word. After 99 insertions there are 199 arguments, w0 OR w1 up to w99, which shows that a
    // joining OR is not counted.
    for (std::size_t i = 1; i < ors.size(); i += 2) ors.insert(ors.begin() + static_cast<long>(i), "OR");
    std::vector<std::string> nots = many(100);
    // The first word stays wanted, as a query of excluded words alone is refused for another
    // reason.
    for (std::size_t i = 1; i < nots.size(); ++i) nots[i] = "-" + nots[i];
    // Letters are counted after folding: 66 that fold to three each make 198 and pass, 67 make
    // 201. Marks that drop out count nothing. The limit holds for each word, so the last row
    // passes with 100 words of 200 letters in one argument of 20,099 characters. An OR at the end
    // joins nothing and is counted as a word.
    const row rows[] = {
        {"100 words", many(100), ""},
        {"101 words", many(101), words.c_str()},
        {"100 words joined by OR", ors, ""},
        {"99 words and a NOT term", nots, ""},
        {"100 words with 'OR' as the last word",
         [&] {
             auto v = many(99);
             v.push_back("OR");
             return v;
         }(),
         ""},
        {"a phrase of 100 words", {"\"" + repeat("w", 100, " ") + "\""}, ""},
        {"a phrase of 101 words", {"\"" + repeat("w", 101, " ") + "\""}, words.c_str()},
        {"100 words and a NOT term",
         [&] {
             auto v = many(100);
             v.push_back("-x");
             return v;
         }(),
         words.c_str()},
        {"200 letters", {std::string(200, 'x')}, ""},
        {"201 letters", {std::string(201, 'x')}, longword.c_str()},
        {"66 letters that fold to three each", {repeat("\xe0\xb3\x8b", 66, "")}, ""},
        {"67 letters that fold to three each", {repeat("\xe0\xb3\x8b", 67, "")}, longword.c_str()},
        {"a letter and 300 marks that drop out", {"e" + repeat("\xcc\x81", 300, "")}, ""},
        {"201 letters as a prefix", {std::string(201, 'x') + "*"}, longword.c_str()},
        {"201 letters in a phrase", {"\"a " + std::string(201, 'x') + "\""}, longword.c_str()},
        {"201 letters after a NOT", {"a", "-" + std::string(201, 'x')}, longword.c_str()},
        {"200 letters of two bytes each", {repeat("\xc3\xa9", 200, "")}, ""},
        {"201 letters of two bytes each", {repeat("\xc3\xa9", 201, "")}, longword.c_str()},
        {"200 letters of three bytes each", {repeat("\xe4\xb8\xad", 200, "")}, ""},
        {"201 letters of three bytes each", {repeat("\xe4\xb8\xad", 201, "")}, longword.c_str()},
        {"many short words in one argument", {repeat(std::string(200, 'x'), 100, "-")}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        query q;
        std::string why;
        EXPECT_EQ(*r.why == '\0' ? -1 : 0, parsequery(r.args, q, why));
        // On success the reason has to stay empty.
        EXPECT_EQ(r.why, why);
    }
}

TEST(entryvector, tagsbandsandweights) {
    // title, version, date, description, keywords
    const std::string words[] = {"line sorter sort", "", "", "", "sort sort"};
    std::vector<vecword> v;
    // A position is the field's number times BAND plus the word's place in the field. The first
    // keyword stands at 4801, which is 4 * 1200 + 1, and so never comes next to a title word.
    entryvector(words, 5, v);
    std::string text;
    vectortext(v, text);
    EXPECT_EQ("'Ksort':4801B,4802B 'Tline':1A 'Tsort':3A 'Tsorter':2A", text);
    std::string bin;
    // Only the title is given this time. The list is filled anew, so the keywords of the first
    // call must be gone.
    entryvector(words, 1, v);
    vectorbinary(v, bin);
    // A four-byte count comes first, then for each lexeme its text, a NUL, a two-byte number of
    // positions and the positions. Weight A sets the top two bits, so place 3 is C0 03. The length
    // is 4 + 10 + 10 + 12 = 36 and must be given, because the NULs would end the string early.
    EXPECT_EQ(std::string("\0\0\0\x03"
                          "Tline\0\0\x01\xC0\x01"
                          "Tsort\0\0\x01\xC0\x03"
                          "Tsorter\0\0\x01\xC0\x02",
                          36),
              bin);
    // Positions as PostgreSQL keeps them: up to 16382, at most 256 of a lexeme.
    std::string many;
    for (int i = 0; i < 300; ++i) many += "w ";
    const std::string refs[] = {"", "", "", "", "", "", "", "", "", "", "", "", many};
    entryvector(refs, 13, v);
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(256u, v[0].pos.size());
    // The mask strips the weight bits and leaves the position, here 12 * 1200 + 1 = 14401.
    EXPECT_EQ(12 * BAND + 1, v[0].pos[0] & 0x3FFF);
}

TEST(jsonstr, escapes) {
    EXPECT_EQ("\"a\\\"b\\\\c\\nd\\u0001\"", jsonstr("a\"b\\c\nd\x01"));
    // A byte that is no UTF-8 comes out as an escape, while valid UTF-8 passes through unchanged.
    EXPECT_EQ("\"Caf\\u00e9 \xc3\xa9\"", jsonstr("Caf\xe9 \xc3\xa9"));
}

TEST(thousands, groupsofthree) {
    struct row {
        long long n;
        const char* want;
    };
    // The sign is no digit, so -999 gets no comma. The smallest value is written as a subtraction
    // because its digits alone don't fit in a long long; for the same reason it can't simply be
    // negated before it is printed.
    const row rows[] = {
        {0, "0"},
        {1, "1"},
        {999, "999"},
        {1000, "1,000"},
        {28181, "28,181"},
        {452609, "452,609"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {-1, "-1"},
        {-1024, "-1,024"},
        {-999, "-999"},
        {9223372036854775807LL, "9,223,372,036,854,775,807"},
        {-9223372036854775807LL - 1, "-9,223,372,036,854,775,808"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(r.want, thousands(r.n));
    }
}

// Only exactly 1 takes the singular; 0, -1 and 1001 take the plural, and the number is grouped as
// thousands does it.
TEST(counted, singularforonealone) {
    EXPECT_EQ("1 file", counted(1, "file", "files"));
    EXPECT_EQ("0 files", counted(0, "file", "files"));
    EXPECT_EQ("2 entries", counted(2, "entry", "entries"));
    EXPECT_EQ("1,001 entries", counted(1001, "entry", "entries"));
    EXPECT_EQ("-1 files", counted(-1, "file", "files"));
}

}  // namespace
}  // namespace catadb
