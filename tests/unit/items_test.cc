// Items, lists and quoted strings: results, lexval, records, the stream left.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "check/check.h"
#include "lex/lex.h"
#include "list/list.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// Runs scanitem, scanlist, scanstring and listrec on short source texts and compares what they
// return with what they leave in lexval, in the list file, on the console and in the unread input.
// SetUp fills catno and opens a list before each test, because the records carry that number.
// opensrc then supplies the text to scan. Tests that call resetglobals for each row build up the
// state they need again after it.
class items : public fresh {
protected:
    void SetUp() override {
        fresh::SetUp();
        std::snprintf(catno.data(), catno.size(), "ZEB101.07");
        openlisttemp();
    }
};

TEST_F(items, item) {
    struct row {
        std::string in;
        std::int16_t result;
        std::string item;
        std::int16_t next;
    };
    // An item runs up to ',' or ';', so line ends, colons and quotes inside it stay. White space
    // in front is dropped, trailing blanks are kept. At most 40 characters are accepted: 41 give
    // 0, though lexval still holds all 41. An empty item gives 0 too.
    const row rows[] = {
        {"  Line sorter;", -1, "Line sorter", T_SEMI},
        {"a, b;", -1, "a", T_COMMA},
        {"trailing  ;", -1, "trailing  ", T_SEMI},
        {"\r\n\tspans\nlines;", -1, "spans\nlines", T_SEMI},
        {"has: colon \"and quote\";", -1, "has: colon \"and quote\"", T_SEMI},
        {std::string(40, 'x') + ";", -1, std::string(40, 'x'), T_SEMI},
        {std::string(41, 'x') + ";", 0, std::string(41, 'x'), T_SEMI},
        {"   ;", 0, "", T_SEMI},
        {",", 0, "", T_COMMA},
        {"\x80"
         "high;",
         -1,
         "\x80"
         "high",
         T_SEMI},
        {"no end", 0, "no end", T_WORD},                                  // stops at the end of the data
        {std::string(300, 'y') + ";", 0, std::string(249, 'y'), T_WORD},  // lexval is never overrun
        {std::string(249, 'y') + ";", 0, std::string(249, 'y'), T_SEMI},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in.substr(0, 30));
        resetglobals();
        opensrc(r.in);
        EXPECT_EQ(r.result, scanitem());
        // lexval is compared before scantoken runs, because scantoken puts its own lexeme there.
        // The token it returns shows where scanitem stopped: in "a, b;" the ',' is still unread.
        EXPECT_EQ(r.item, std::string(lexval.data()));
        EXPECT_EQ(r.next, scantoken());
    }
}

TEST_F(items, itemtrace) {
    debug = 1;
    opensrc(" beta gamma ,");
    startcapture();
    EXPECT_EQ(-1, scanitem());
    // The number is the item's length with its trailing blank: 4 + 1 + 5 + 1 = 11. No fillex lines
    // appear although debug is 1, so scanitem does not read through fillex.
    EXPECT_EQ("\nscanitem /beta gamma / 11", stopcapture());
}

TEST_F(items, list) {
    opensrc(" alpha, beta gamma , delta; rest");
    EXPECT_EQ(-1, scanlist(T_KEYWORDS));
    // Unlike scanitem, which leaves the delimiter unread, scanlist has used up the closing ';'
    // when it returns.
    EXPECT_EQ(T_SEMI, lasttok);
    EXPECT_EQ("  9 ZEB101.07 alpha\r\n  9 ZEB101.07 beta gamma \r\n  9 ZEB101.07 delta\r\n", listbytes());
}

TEST_F(items, listwithanemptyitem) {
    opensrc("a, , c;");
    startcapture();
    EXPECT_EQ(0, scanlist(T_AUTHORS));
    EXPECT_EQ("\n        Error 30: Item poorly formed", stopcapture());
    // Each item is written as soon as it is read, so a stays in the list although the call fails.
    EXPECT_EQ(" 15 ZEB101.07 a\r\n", listbytes());
    EXPECT_EQ(T_COMMA, scantoken());  // the bad item's ',' is still unread
}

TEST_F(items, strings) {
    struct row {
        const char* name;
        std::string in;
        std::int16_t result;
        std::string records;
        std::string printed;
    };
    const std::string e52 = "\n        Error 52: string line over 80 chars -- missing end quote??";
    std::string fifteen, sixteen, recs15;
    for (int i = 1; i <= 15; ++i) {
        fifteen += "l" + std::to_string(i) + (i == 15 ? "\"" : "\n");
        recs15 += "  8 ZEB101.07 l" + std::to_string(i) + "\r\n";
    }
    // No closing quote here: scanning gives up after 15 lines, so the records equal recs15 and l16
    // is not written.
    for (int i = 1; i <= 16; ++i) sixteen += "l" + std::to_string(i) + "\n";
    // Reads past the end of the data give 0xFF, so a string left open fills each of its 15 lines
    // with 80 such bytes and prints error 52 for each.
    std::string ff80(80, '\xFF'), openend;
    for (int i = 0; i < 15; ++i) openend += "  8 ZEB101.07 " + ff80 + "\r\n";
    std::string e52x15;
    for (int i = 0; i < 15; ++i) e52x15 += e52;
    // The LF counts toward the 80: 78 characters and LF pass, while 79 and LF print error 52 but
    // are still recorded whole. With 80 the line is full before its LF, which then makes an empty
    // record, and the closing quote makes another. Without an opening quote the first word is used
    // up in its place, so the string starts at def.
    const row rows[] = {
        {"empty", " \"\";", -1, "  8 ZEB101.07 \r\n", ""},
        {"three lines", "\"one\n  two\r\nthree\";", -1,
         "  8 ZEB101.07 one\r\n  8 ZEB101.07 two\r\n  8 ZEB101.07 three\r\n", ""},
        {"fifteen lines", "\"" + fifteen, -1, recs15, ""},
        {"sixteen lines", "\"" + sixteen, T_TOOLONG, recs15, ""},
        {"78 and LF", "\"" + std::string(78, 'a') + "\n\"", -1,
         "  8 ZEB101.07 " + std::string(78, 'a') + "\r\n  8 ZEB101.07 \r\n", ""},
        {"79 and LF", "\"" + std::string(79, 'a') + "\n\"", -1,
         "  8 ZEB101.07 " + std::string(79, 'a') + "\r\n  8 ZEB101.07 \r\n", e52},
        {"80 and LF", "\"" + std::string(80, 'a') + "\n\"", -1,
         "  8 ZEB101.07 " + std::string(80, 'a') + "\r\n  8 ZEB101.07 \r\n  8 ZEB101.07 \r\n", e52},
        {"missing opening quote", "abc def\";", -1, "  8 ZEB101.07 def\r\n",
         "\n        Error 51: missing opening quote"},
        {"open at the end of the data", "\"", T_TOOLONG, openend, e52x15},
        {"comma and colon inside", "\"a, b: c\"", -1, "  8 ZEB101.07 a, b: c\r\n", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        // SetUp ran once for the whole test, so each row sets catno again after the reset. A new
        // list keeps listbytes to this row's records.
        std::snprintf(catno.data(), catno.size(), "ZEB101.07");
        openlisttemp();
        opensrc(r.in);
        startcapture();
        EXPECT_EQ(r.result, scanstring(T_DESCRIPTION));
        EXPECT_EQ(r.printed, stopcapture());
        EXPECT_EQ(r.records, listbytes());
    }
}

TEST_F(items, testonlywritesnorecord) {
    // Both scans still read their input and return -1; testonly turns off just the writing.
    testonly = 1;
    opensrc("a, b; \"x\"");
    EXPECT_EQ(-1, scanlist(T_KEYWORDS));
    EXPECT_EQ(-1, scanstring(T_WARNINGS));
    EXPECT_EQ("", listbytes());
}

TEST_F(items, recordlayout) {
    struct row {
        const char* cat;
        std::int16_t code;
        std::string text;
        std::string record;
    };
    // The code is set right in three columns. The number has nine, filled with blanks when it is
    // empty; the eleven characters of ZEB4464.100 are not cut and push the text along. White space
    // before the text is dropped, blanks after it stay, and an LF inside becomes CR LF.
    const row rows[] = {
        {"ZEB101.07", T_TITLE, "  \t\r\nLine sorter  ", "  5 ZEB101.07 Line sorter  \r\n"},
        {"ZEB101.07", T_CITETEXT, "", " 23 ZEB101.07 \r\n"},
        {"ZEB4464.100", T_KEYWORDS, "k", "  9 ZEB4464.100 k\r\n"},
        {"", T_CRC, "1A2B", " 13           1A2B\r\n"},
        {"ZEB101.07", T_TITLE, "\x80x", "  5 ZEB101.07 \x80x\r\n"},
        {"ZEB101.07", T_TITLE, "a\nb", "  5 ZEB101.07 a\r\nb\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.record);
        openlisttemp();
        listrec(r.cat, r.code, r.text.c_str());
        EXPECT_EQ(r.record, listbytes());
    }
}

}  // namespace
}  // namespace catalist
