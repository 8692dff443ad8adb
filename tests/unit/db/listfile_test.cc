// The list-file reader of catadb: record lines, continuation lines, line
// ends, the final 0x1A, numbering-mode headers, and refused input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/store/listfile.h"

namespace catadb {
namespace {

// Checks the reader of list files at three levels: parsecatno on one number, parselist on a text
// in memory, and listreader on a file read in chunks. parselist appends records and returns -1, or
// returns 0 and fills a listerror with file, line and message; expectrecords wraps the good case.
// A line that is no record is joined to the value before it where that kind of value may run on,
// and refused otherwise, which is why many rows put a version first.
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
    // A mismatch leaves this helper here, before got[i] could be read past its end; the calling
    // test goes on.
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
    // The code is right-aligned in three columns, then come a blank, the number, a blank and the
    // text. The two lines of code 8 stay two records, since each carries its own code, and the
    // final 0x1A makes no record.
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
    ASSERT_EQ(-1, parselist("  5 ZEB101.07 a\r\n  5 ZEB1000.100 b\r\n  5 ZEB-05.-4 c\r\n", "x", got, err));
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(101, got[0].disk);
    EXPECT_EQ(7, got[0].file);
    EXPECT_EQ(1000, got[1].disk);
    EXPECT_EQ(100, got[1].file);
    EXPECT_EQ(-5, got[2].disk);
    EXPECT_EQ(-4, got[2].file);
}

TEST(parselist, valuetexts) {
    // Only the line end is cut off: trailing blanks stay, and of the two CRs before the last LF
    // just one goes, leaving "a\rb\r". A text of no bytes is a value too.
    expectrecords("  8 ZEB101.07 \r\n  5 ZEB101.07 trailing  \r\n  5 ZEB101.07 a\rb\r\r\n",
                  {{8, "ZEB101.07", "", 1}, {5, "ZEB101.07", "trailing  ", 2}, {5, "ZEB101.07", "a\rb\r", 3}});
}

// A joined line goes behind a '\n', and the record keeps the number of its first line; the empty
// line adds just its '\n'. A line with code and number in form is judged by its value as well:
// "3/5/86" is not in the date form, so that line is joined to the item of code 15. The text there
// comes to 3 + 1 + 20 + 1 + 15 = 40 bytes, the longest allowed.
TEST(parselist, continuationlines) {
    // A list item or title that ran over line ends, and a line that only
    // looks like a record because it does not name a catalog number.
    expectrecords(
        "  9 ZEB101.07 first\r\n"
        "second half\r\n"
        "\r\n"
        "  5 ZEB101.07 title\r\n"
        " 99 bottles\r\n"
        "  9 zeb101.07 low\r\n"
        " 20 ZEB101.07 B. Scholar\r\n"
        "  and C. Critic\r\n",
        {{9, "ZEB101.07", "first\nsecond half\n", 1},
         {5, "ZEB101.07", "title\n 99 bottles\n  9 zeb101.07 low", 4},
         {20, "ZEB101.07", "B. Scholar\n  and C. Critic", 7}});
    // Lines that begin like records but are none that catalist writes: the
    // item "sort\n  5 ZEB1" of KEYWORDS: sort\n  5 ZEB1; and the like.
    expectrecords(
        "  9 ZEB101.07 sort\r\n"
        "  5 ZEB1\r\n"
        " 15 ZEB101.07 A.W\r\n"
        "  7 ZEB101.07 3/5/86\r\n"
        " 99 ZEB101.07 x\r\n"
        "  6 ZEB101.07 1.2\r\n",
        {{9, "ZEB101.07", "sort\n  5 ZEB1", 1},
         {15, "ZEB101.07", "A.W\n  7 ZEB101.07 3/5/86\n 99 ZEB101.07 x", 3},  // 40 bytes
         {6, "ZEB101.07", "1.2", 6}});
}

TEST(parselist, lineends) {
    struct row {
        const char* name;
        std::string in;
    };
    // The CR before an LF is optional line by line, and a missing 0x1A does not fail the read.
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

TEST(parselist, warnings) {
    struct row {
        const char* name;
        std::string in;
        std::vector<std::string> msgs;
    };
    const row rows[] = {
        {"whole", "  5 ZEB101.07 a\r\n\x1A", {}},
        {"no 0x1A", "  5 ZEB101.07 a\r\n", {"no byte 0x1A at the end: the list file may have been cut short"}},
        {"only 0x1A", "\x1A", {"no records"}},
        {"empty", "", {"no byte 0x1A at the end: the list file may have been cut short", "no records"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<listrecord> got;
        std::vector<listerror> warns;
        listerror err;
        // Warnings go to a vector of their own and leave the result at -1. Their order is fixed
        // too: the missing 0x1A comes before the lack of records.
        ASSERT_EQ(-1, parselist(r.in, "hdrout", got, err, &warns));
        ASSERT_EQ(r.msgs.size(), warns.size());
        for (std::size_t i = 0; i < warns.size(); ++i) {
            EXPECT_EQ(r.msgs[i], warns[i].msg);
            EXPECT_EQ("hdrout", warns[i].file);
        }
    }
}

TEST(parselist, longestvalues) {
    // The longest value of each kind loads; one byte more is refused.
    struct row {
        int code;
        std::size_t max;
    };
    const row rows[] = {{5, 40}, {9, 40}, {20, 40}, {8, 80}, {23, 80}, {6, 248}, {11, 248}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        char head[32];
        // The head already holds three bytes of the value, so max - 3 more fill it exactly: for
        // code 5, 3 + 37 = 40 loads and 3 + 38 = 41 is refused.
        std::snprintf(head, sizeof head, "%3d ZEB101.07 1.2", r.code);  // a version too
        std::vector<listrecord> got;
        listerror err;
        EXPECT_EQ(-1, parselist(head + std::string(r.max - 3, 'x') + "\r\n", "h", got, err)) << err.msg;
        EXPECT_EQ(0, parselist(head + std::string(r.max - 2, 'x') + "\r\n", "h", got, err));
        EXPECT_EQ(1, err.line);
        EXPECT_NE(std::string::npos, err.msg.find("longer than catalist writes")) << err.msg;
    }
    // An item that grows too long over its continuation lines is refused there.
    std::vector<listrecord> got;
    listerror err;
    EXPECT_EQ(0, parselist("  9 ZEB101.07 " + std::string(30, 'a') + "\r\n" + std::string(10, 'b') +
                               "\r\n  5 ZEB101.07 t\r\n",
                           "h", got, err));
    EXPECT_EQ(2, err.line);
}

TEST(parselist, numberingheaders) {
    // A header comment becomes a record of code 11 with the file name as its text. A blank inside
    // the name is kept here, although an ordinary record of code 11 with such a name is refused.
    expectrecords(
        "/* HEADER: ZEB100.01; FILENAME: READ.ME; */\r\n"
        "/* HEADER: ZEB100.03; FILENAME: A B.TXT; */\r\n"
        "/* HEADER: ZEB100.100; FILENAME: X; */\n"
        "\x1A",
        {{11, "ZEB100.01", "READ.ME", 1}, {11, "ZEB100.03", "A B.TXT", 2}, {11, "ZEB100.100", "X", 3}});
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
        {"code not a record code", "  4 ZEB101.07 a\r\n", 1, "unknown record code 4"},
        {"unknown code after a version", "  6 ZEB101.07 1.2\r\n 99 ZEB101.07 x\r\n", 2, "unknown record code 99"},
        {"disk out of range", "  6 ZEB101.07 1.2\r\n  9 ZEB99999.07 sort\r\n", 2, "bad catalog number 'ZEB99999.07'"},
        {"number not in normal form", "  8 ZEB101.07 a\r\n  9 ZEB101.7 b\r\n", 2, "bad catalog number 'ZEB101.7'"},
        {"too long to continue the title", "  5 ZEB101.07 " + std::string(30, 't') + "\r\n  9 ZEB101.7 b\r\n", 2,
         "bad catalog number 'ZEB101.7'"},
        {"no text after the number", "  9 ZEB101.07\r\n", 1, "no blank after the catalog number"},
        {"left-aligned code", "  6 ZEB101.07 1.2\r\n9   ZEB101.07 b\r\n", 2, "not a list record"},
        // "%3d" pads with blanks, never with zeros.
        {"code with leading zeros", "005 ZEB101.07 a\r\n", 1, "not a list record"},
        {"code with a leading zero", "  6 ZEB101.07 1.2\r\n 05 ZEB101.07 b\r\n", 2, "not a list record"},
        // "%03d" writes no "-00": a disk of 0 is "000".
        {"disk written -00", "  6 ZEB101.07 1.2\r\n  5 ZEB-00.01 b\r\n", 2, "bad catalog number 'ZEB-00.01'"},
        {"file written -0", "  6 ZEB101.07 1.2\r\n  5 ZEB101.-0 b\r\n", 2, "bad catalog number 'ZEB101.-0'"},
        {"junk after a version", "  6 ZEB101.07 1.2\r\n\x01\x02junk\r\n", 2, "not a list record"},
        {"line after a description line", "  8 ZEB101.07 text\r\nmore\r\n", 2, "not a list record"},
        {"line after a file name", " 11 ZEB101.07 A.C\r\nB.C\r\n", 2, "not a list record"},
        {"no line end", "  5 ZEB101.07 a\r\n  5 ZEB101.07 b", 2, "the last line has no line end"},
        {"no line end before 0x1A", "  5 ZEB101.07 a\x1A", 1, "the last line has no line end"},
        {"0x1A inside",
         "  5 ZEB101.07 a\r\n\x1A"
         "  5 ZEB101.07 b\r\n",
         2, "a byte 0x1A before the end of the file"},
        {"NUL", std::string("  5 ZEB101.07 a\r\n  5 ZEB101.07 b") + '\0' + "c\r\n", 2, "a NUL byte"},
        {"record after headers", "/* HEADER: ZEB100.01; FILENAME: X; */\r\n  5 ZEB100.01 a\r\n", 2,
         "not a numbering-mode header line"},
        {"header without name",
         "/* HEADER: ZEB100.01; FILENAME: X; */\r\n"
         "/* HEADER: ZEB100.02; FILENAME: ; */\r\n",
         2, "not a numbering-mode header line"},
        {"header, bad number",
         "/* HEADER: ZEB100.01; FILENAME: X; */\r\n"
         "/* HEADER: ZEB100.1; FILENAME: Y; */\r\n",
         2, "not a numbering-mode header line"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // One record is there beforehand, so a size of 1 at the end shows both that nothing was
        // added and that the vector was not cleared.
        std::vector<listrecord> got = {listrecord{}};
        listerror err;
        EXPECT_EQ(0, parselist(r.in, "lists/hdrout", got, err));
        EXPECT_EQ("lists/hdrout", err.file);
        EXPECT_EQ(r.line, err.line);
        EXPECT_EQ(r.msg, err.msg);
        EXPECT_EQ(1u, got.size());  // nothing appended
    }
}

TEST(parselist, valuesasthecheckwrites) {
    // Each value as the header check lists it, and one it never lists.
    struct row {
        int code;
        std::string text;
        const char* msg;  // nullptr: loaded
    };
    // Dates are not held against the calendar, so 02/30/1985 loads, but the year has to fit 16
    // bits: 12345 loads, 32768 does not. In the CRC rows ':', '@' and 'G' are the ASCII neighbours
    // of '9', 'A' and 'F' and catch a range that is one too wide. A ',' or ';' is refused in a
    // title or keyword item but loads in a description. At the start of a value 0x01, 0x09 and
    // 0x20 are refused, while 0x7F and 0xE9 load.
    const row rows[] = {
        {7, "03/05/1986", nullptr},
        {7, "02/30/1985", nullptr},
        {7, "12/31/0050", nullptr},
        {7, "01/02/-005", nullptr},
        {7, "01/02/12345", nullptr},
        {7, "3/5/86", "a date not in the form catalist writes (MM/DD/YYYY): '3/5/86'"},
        {7, "03/05/86", "a date not in the form catalist writes (MM/DD/YYYY): '03/05/86'"},
        {7, "03/05/0086", "a date not in the form catalist writes (MM/DD/YYYY): '03/05/0086'"},
        {7, "13/05/1986", "a date not in the form catalist writes (MM/DD/YYYY): '13/05/1986'"},
        {7, "12/00/1986", "a date not in the form catalist writes (MM/DD/YYYY): '12/00/1986'"},
        {7, "12/31/32768", "a date not in the form catalist writes (MM/DD/YYYY): '12/31/32768'"},
        {13, "1A2B", nullptr},
        {13, "00AB", nullptr},
        {13, "FFFF", nullptr},
        {13, "1a2b", "a CRC not of four upper-case hexadecimal digits: '1a2b'"},
        {13, "1A2G", "a CRC not of four upper-case hexadecimal digits: '1A2G'"},
        {13, "1A2@", "a CRC not of four upper-case hexadecimal digits: '1A2@'"},
        {13, "1A2:", "a CRC not of four upper-case hexadecimal digits: '1A2:'"},
        {13, "1A2B5", "a CRC not of four upper-case hexadecimal digits: '1A2B5'"},
        {13, "AB", "a CRC not of four upper-case hexadecimal digits: 'AB'"},
        {6, "1.2abc", nullptr},
        {6, "12.34", nullptr},
        {6, "1a.2", nullptr},
        {6, "1.234", "a version that catalist does not accept: '1.234'"},
        {6, "123.4", "a version that catalist does not accept: '123.4'"},
        {6, "v1.2", "a version that catalist does not accept: 'v1.2'"},
        {6, "1.2,3", "a version that catalist does not accept: '1.2,3'"},
        {11, "SORT.C", nullptr},
        {11, ";", nullptr},
        {11, "A\tB.C", nullptr},
        {11, "A B.C", "a file name that catalist does not read as one: 'A B.C'"},
        {11, "DIR/X.C", "a file name that catalist does not read as one: 'DIR/X.C'"},
        {5, "Line sorter  ", nullptr},
        {5, "a \"quoted\" title: yes", nullptr},
        {5, "sort, merge", "a ',' or ';' inside a TITLE item"},
        {9, "sort; merge", "a ',' or ';' inside a KEYWORDS item"},
        {9, "", "an empty KEYWORDS item"},
        {5, std::string(41, 't'), "a value of 41 bytes, longer than catalist writes for TITLE (40)"},
        {8, "Sorts, merges; and more", nullptr},
        {8, "", nullptr},
        {8, "say \"hi\"", "a '\"' or CR inside a line of DESCRIPTION"},
        {5, "\x01title", "a value that begins with the byte 0x01, which catalist drops"},
        {8, " indented", "a value that begins with the byte 0x20, which catalist drops"},
        {11, "\tX.C", "a value that begins with the byte 0x09, which catalist drops"},
        {5,
         "\x7F"
         "title",
         nullptr},
        {5, "\xE9t\xE9", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        char head[32];
        std::snprintf(head, sizeof head, "%3d ZEB101.07 ", r.code);
        // After a version, where no line continues the value before it.
        std::string in = "  6 ZEB101.07 1.2\r\n" + std::string(head) + r.text + "\r\n\x1A";
        std::vector<listrecord> got;
        listerror err;
        if (r.msg == nullptr) {
            EXPECT_EQ(-1, parselist(in, "h", got, err)) << err.msg;
            ASSERT_EQ(2u, got.size());
            // got[0] is the version put in front, so the value under test is the second record.
            EXPECT_EQ(r.text, got[1].text);
        } else {
            EXPECT_EQ(0, parselist(in, "h", got, err));
            EXPECT_EQ(2, err.line);
            EXPECT_EQ(r.msg, err.msg);
        }
    }
}

TEST(listreader, fileinchunks) {
    // Lines across the reader's 64 KiB chunks, and a continuation across one.
    std::string data;
    // A line has 29 bytes and the digits of i, which makes 163890 bytes for all 5000, so the data
    // runs past the chunk ends at 65536 and 131072.
    for (int i = 0; i < 5000; ++i) data += "  5 ZEB101.07 title number " + std::to_string(i) + "\r\n";
    data += "  9 ZEB101.08 an item\r\nover two lines\r\n\x1A";
    std::string path = testing::TempDir() + "catadb-chunks";
    // Binary mode keeps the CRs and the 0x1A as they are. The file is closed before the reader
    // opens it, as bytes still in the buffer would be missing.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::vector<listrecord> want;
    listerror err;
    // The parse of the same bytes in memory is the measure for the file reader: texts and line
    // numbers must not depend on where a chunk ends.
    ASSERT_EQ(-1, parselist(data, path, want, err));
    listreader r;
    ASSERT_TRUE(r.open(path, err));
    listrecord rec;
    std::size_t n = 0;
    // A result of 1 means a record is in rec. An error ends the loop just as the end of the file
    // does, so the count below is what shows that the file was read through.
    while (r.next(rec, err) == 1) {
        ASSERT_LT(n, want.size());
        EXPECT_EQ(want[n].text, rec.text);
        EXPECT_EQ(want[n].line, rec.line);
        ++n;
    }
    EXPECT_EQ(5001u, n);
    // rec still holds the last record, so the call that found no more must have left it alone.
    EXPECT_EQ("an item\nover two lines", rec.text);
    EXPECT_TRUE(r.warnings().empty());
    std::remove(path.c_str());
}

TEST(listreader, missingfile) {
    listreader r;
    listerror err;
    EXPECT_FALSE(r.open("/nonexistent/hdrout", err));
    EXPECT_EQ("/nonexistent/hdrout", err.file);
    EXPECT_EQ(0, err.line);
    EXPECT_FALSE(err.msg.empty());
}

TEST(parsecatno, normalformonly) {
    struct row {
        const char* in;
        std::int16_t ok, disk, file;
    };
    // The normal form is what "%03d" and "%02d" write, so a number has just one spelling. The
    // width includes the sign: -1 is "-01" as a disk and "-1" as a file, and "-001" is refused
    // like "0101" or "007". Both parts have to fit 16 bits: -32768 passes, 32768 does not.
    const row rows[] = {
        {"ZEB101.07", -1, 101, 7},   {"ZEB999.99", -1, 999, 99},
        {"ZEB4464.04", -1, 4464, 4}, {"ZEB-32768.-32768", -1, -32768, -32768},
        {"ZEB032767.00", 0, 0, 0},   {"ZEB000.00", -1, 0, 0},
        {"ZEB-01.-1", -1, -1, -1},   {"ZEB-00.01", 0, 0, 0},
        {"ZEB-0.01", 0, 0, 0},       {"ZEB101.-0", 0, 0, 0},
        {"ZEB-001.01", 0, 0, 0},     {"ZEB32768.00", 0, 0, 0},
        {"ZEB0101.07", 0, 0, 0},     {"ZEB101.7", 0, 0, 0},
        {"ZEB101.007", 0, 0, 0},     {"zeb101.07", 0, 0, 0},
        {"ZEB101.07x", 0, 0, 0},     {"ZEB101-07", 0, 0, 0},
        {"ZEB+101.07", 0, 0, 0},     {"ZEB.07", 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        // Starting from 0 shows whether a refused text wrote a part before it failed, as
        // "ZEB101.7" could with its disk 101.
        std::int16_t d = 0, f = 0;
        EXPECT_EQ(r.ok, parsecatno(r.in, d, f));
        EXPECT_EQ(r.disk, d);
        EXPECT_EQ(r.file, f);
    }
}

}  // namespace
}  // namespace catadb
