// The list-file reader of catadb: record lines, continuation lines, line
// ends, the final 0x1A, numbering-mode headers, and refused input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/listfile.h"

namespace catalist {
namespace {

struct want {
    int code;
    const char* catno;
    const char* text;
    long line;
};

void expectrecords(const std::string& data, const std::vector<want>& wants) {
    std::vector<listrecord> got;
    listerror err;
    ASSERT_EQ(-1, parselist(data, "hdrout", got, err)) << err.line << ": " << err.msg;
    ASSERT_EQ(wants.size(), got.size());
    for (std::size_t i = 0; i < wants.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wants[i].code, got[i].code);
        EXPECT_EQ(wants[i].catno, got[i].catno);
        EXPECT_EQ(wants[i].text, got[i].text);
        EXPECT_EQ(wants[i].line, got[i].line);
    }
}

TEST(parselist, workedexample) {
    expectrecords(
        "  5 ZEB101.07 Line sorter\r\n"
        "  7 ZEB101.07 03/05/1986\r\n"
        "  8 ZEB101.07 Sorts the lines of a text file\r\n"
        "  8 ZEB101.07 in ascending order.\r\n"
        " 13 ZEB101.07 1A2B\r\n"
        " 23 ZEB101.07 Journal of Examples, vol. 3\r\n"
        "\x1A",
        {{5, "ZEB101.07", "Line sorter", 1},
         {7, "ZEB101.07", "03/05/1986", 2},
         {8, "ZEB101.07", "Sorts the lines of a text file", 3},
         {8, "ZEB101.07", "in ascending order.", 4},
         {13, "ZEB101.07", "1A2B", 5},
         {23, "ZEB101.07", "Journal of Examples, vol. 3", 6}});
}

TEST(parselist, disksandfiles) {
    std::vector<listrecord> got;
    listerror err;
    ASSERT_EQ(-1, parselist("  5 ZEB101.07 a\r\n  5 ZEB1000.100 b\r\n  5 ZEB-05.-4 c\r\n", "x",
                            got, err));
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(101, got[0].disk);
    EXPECT_EQ(7, got[0].file);
    EXPECT_EQ(1000, got[1].disk);
    EXPECT_EQ(100, got[1].file);
    EXPECT_EQ(-5, got[2].disk);
    EXPECT_EQ(-4, got[2].file);
}

TEST(parselist, valuetexts) {
    expectrecords("  8 ZEB101.07 \r\n  5 ZEB101.07 trailing  \r\n  5 ZEB101.07 a\rb\r\r\n",
                  {{8, "ZEB101.07", "", 1},
                   {5, "ZEB101.07", "trailing  ", 2},
                   {5, "ZEB101.07", "a\rb\r", 3}});
}

TEST(parselist, continuationlines) {
    // An item that ran over a line end, and a line that only looks like a record.
    expectrecords(
        "  9 ZEB101.07 first\r\n"
        "second half\r\n"
        "\r\n"
        "  9 ZEB101.07 next\r\n"
        " 99 ZEB101.07 no such code\r\n"
        "  9 zeb101.07 lower case\r\n"
        "  9 ZEB101.7 not normal\r\n"
        "  9 ZEB101.07\r\n"
        "9   ZEB101.07 left-aligned\r\n",
        {{9, "ZEB101.07", "first\nsecond half\n", 1},
         {9, "ZEB101.07",
          "next\n 99 ZEB101.07 no such code\n  9 zeb101.07 lower case\n  9 ZEB101.7 not normal\n"
          "  9 ZEB101.07\n9   ZEB101.07 left-aligned",
          4}});
}

TEST(parselist, lineends) {
    struct row {
        const char* name;
        std::string in;
    };
    const row rows[] = {
        {"CR LF and 0x1A", "  5 ZEB101.07 a\r\n  6 ZEB101.07 1.2\r\n\x1A"},
        {"LF alone", "  5 ZEB101.07 a\n  6 ZEB101.07 1.2\n"},
        {"mixed, no 0x1A", "  5 ZEB101.07 a\n  6 ZEB101.07 1.2\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expectrecords(r.in, {{5, "ZEB101.07", "a", 1}, {6, "ZEB101.07", "1.2", 2}});
    }
}

TEST(parselist, emptyfiles) {
    expectrecords("", {});
    expectrecords("\x1A", {});
}

TEST(parselist, numberingheaders) {
    expectrecords(
        "/* HEADER: ZEB100.01; FILENAME: READ.ME; */\r\n"
        "/* HEADER: ZEB100.03; FILENAME: A B.TXT; */\r\n"
        "/* HEADER: ZEB100.100; FILENAME: X; */\n"
        "\x1A",
        {{11, "ZEB100.01", "READ.ME", 1},
         {11, "ZEB100.03", "A B.TXT", 2},
         {11, "ZEB100.100", "X", 3}});
}

TEST(parselist, refused) {
    struct row {
        const char* name;
        std::string in;
        long line;
        const char* msg;
    };
    const row rows[] = {
        {"first line no record", "hello\r\n  5 ZEB101.07 a\r\n", 1, "not a list record"},
        {"continuation first", "\r\n  5 ZEB101.07 a\r\n", 1, "not a list record"},
        {"code not a record code", "  4 ZEB101.07 a\r\n", 1, "not a list record"},
        {"no line end", "  5 ZEB101.07 a\r\n  5 ZEB101.07 b", 2, "the last line has no line end"},
        {"no line end before 0x1A", "  5 ZEB101.07 a\x1A", 1, "the last line has no line end"},
        {"0x1A inside", "  5 ZEB101.07 a\r\n\x1A" "  5 ZEB101.07 b\r\n", 2,
         "a byte 0x1A before the end of the file"},
        {"NUL", std::string("  5 ZEB101.07 a\r\n  5 ZEB101.07 b") + '\0' + "c\r\n", 2, "a NUL byte"},
        {"record after headers", "/* HEADER: ZEB100.01; FILENAME: X; */\r\n  5 ZEB100.01 a\r\n", 2,
         "not a numbering-mode header line"},
        {"header without name", "/* HEADER: ZEB100.01; FILENAME: X; */\r\n"
                                "/* HEADER: ZEB100.02; FILENAME: ; */\r\n", 2,
         "not a numbering-mode header line"},
        {"header, bad number", "/* HEADER: ZEB100.01; FILENAME: X; */\r\n"
                               "/* HEADER: ZEB100.1; FILENAME: Y; */\r\n", 2,
         "not a numbering-mode header line"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<listrecord> got = {listrecord{}};
        listerror err;
        EXPECT_EQ(0, parselist(r.in, "lists/hdrout", got, err));
        EXPECT_EQ("lists/hdrout", err.file);
        EXPECT_EQ(r.line, err.line);
        EXPECT_EQ(r.msg, err.msg);
        EXPECT_EQ(1u, got.size());  // nothing appended
    }
}

TEST(readlist, missingfile) {
    std::vector<listrecord> got;
    listerror err;
    EXPECT_EQ(0, readlist("/nonexistent/hdrout", got, err));
    EXPECT_EQ("/nonexistent/hdrout", err.file);
    EXPECT_EQ(0, err.line);
    EXPECT_FALSE(err.msg.empty());
}

TEST(parsecatno, normalformonly) {
    struct row {
        const char* in;
        std::int16_t ok, disk, file;
    };
    const row rows[] = {
        {"ZEB101.07", -1, 101, 7},     {"ZEB999.99", -1, 999, 99},   {"ZEB4464.04", -1, 4464, 4},
        {"ZEB-32768.-32768", -1, -32768, -32768},                    {"ZEB032767.00", 0, 0, 0},
        {"ZEB32768.00", 0, 0, 0},      {"ZEB0101.07", 0, 0, 0},      {"ZEB101.7", 0, 0, 0},
        {"ZEB101.007", 0, 0, 0},       {"zeb101.07", 0, 0, 0},       {"ZEB101.07x", 0, 0, 0},
        {"ZEB101-07", 0, 0, 0},        {"ZEB+101.07", 0, 0, 0},      {"ZEB.07", 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        std::int16_t d = 0, f = 0;
        EXPECT_EQ(r.ok, parsecatno(r.in, d, f));
        EXPECT_EQ(r.disk, d);
        EXPECT_EQ(r.file, f);
    }
}

}  // namespace
}  // namespace catalist
