// The check of one scanned file: line and column of a finding's offset, and
// checkfile's findings and entries against what catalist prints and lists.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>

#include "base/runwide.h"
#include "db/out/findfmt.h"
#include "db/scan/scan.h"
#include "support/testsrc.h"

namespace catadb {
namespace {

TEST(linecol, offsets) {
    struct row {
        const char* name;
        std::string bytes;
        long long offset;
        long line, column;
    };
    const row rows[] = {
        {"start of the file", "abc", 0, 1, 1},
        {"inside the first line", "abc", 2, 1, 3},
        {"after LF", "ab\ncd", 3, 2, 1},
        {"after CR LF", "ab\r\ncd", 4, 2, 1},
        {"on the CR of CR LF", "ab\r\ncd", 2, 1, 3},
        {"on the LF of CR LF: the CR's place", "ab\r\ncd", 3, 1, 3},
        {"on a lone LF", "ab\ncd", 2, 1, 3},
        {"a lone CR ends no line", "ab\rcd", 4, 1, 5},
        {"third line", "a\nb\r\nc", 5, 3, 1},
        {"past the end counts on", "a\nbc", 6, 2, 5},
        {"empty file", "", 0, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        long line = 0, column = 0;
        linecol(r.bytes, r.offset, line, column);
        EXPECT_EQ(r.line, line);
        EXPECT_EQ(r.column, column);
    }
}

// checkfile in this thread: the console captured, records into a sink, the
// file to check a scratch file.
class checking : public ::testing::Test {
protected:
    void SetUp() override {
        catalist::startcapture();
        catalist::dsinkto(catalist::listfile, &sink);
        ASSERT_FALSE(scratch.path.empty());
        path = scratch.path;
    }
    void TearDown() override {
        catalist::dsinkto(catalist::listfile, nullptr);
        catalist::stopcapture();
    }
    void write(const std::string& bytes) { ASSERT_TRUE(catalist::writefile(path, bytes)); }
    catalist::scratchfile scratch;
    std::string sink, path;
};

TEST_F(checking, findingsandentries) {
    write(
        "/* HEADER: ZEB099.01;\r\nTITLE: One;\r\n*/\r\n/* HEADER: ZEB099.01;\nKEYWORDS: a, b;\n"
        "DATE: 13/5/86;\n*/\n");
    checkedfile f;
    f.path = path;
    checkfile(f, sink);
    EXPECT_EQ(0, f.err);
    EXPECT_TRUE(f.id.valid);
    struct want {
        int code;
        const char* text;
        long line, column;
    };
    const want wants[] = {
        {72, "ZEB disks begin at 100!", 1, 21},  // at the ';' after the number
        {72, "ZEB disks begin at 100!", 4, 21},  // the second block's number
        {12, "date needed in date field", 6, 14},
    };
    ASSERT_EQ(std::size(wants), f.findings.size());
    for (std::size_t i = 0; i < f.findings.size(); ++i) {
        EXPECT_EQ(wants[i].code, f.findings[i].code);
        EXPECT_EQ(wants[i].text, f.findings[i].text);
        EXPECT_EQ(wants[i].line, f.findings[i].line);
        EXPECT_EQ(wants[i].column, f.findings[i].column);
    }
    // Two blocks of one number, one after the other, are one entry, as a
    // load of the list file makes them; the fatal date error ends the second.
    ASSERT_EQ(1u, f.entries.size());
    const entry& e = f.entries[0];
    EXPECT_EQ("ZEB099.01", e.catno);
    EXPECT_EQ(99, e.disk);
    ASSERT_EQ(3u, e.recs.size());
    EXPECT_EQ(5, e.recs[0].code);
    EXPECT_EQ("One", e.recs[0].text);
    EXPECT_EQ("b", e.recs[2].text);
    EXPECT_NE(std::string::npos, e.words[0].find("one"));
    EXPECT_EQ("", sink);
}

TEST_F(checking, withoutaheader) {
    // A file in which the check reads no header has catadb's own finding at
    // its start, whatever it holds; a header without records has none.
    struct row {
        const char* name;
        std::string bytes;
        bool noheader;
    };
    const row rows[] = {
        {"empty", "", true},
        {"code first", "int main(void) { return 0; }\n", true},
        {"another comment first", "\n\n/* Sorts lines. */\n/* HEADER: ZEB101.07;\nTITLE: Late;\n*/\n", true},
        {"HEADER without its colon", "/* HEADER ZEB101.07;\nTITLE: T;\n*/\n", true},
        {"a header of the number alone", "/* HEADER: ZEB101.07; */\n", false},
        {"a header with an error", "/* HEADER: ZEB099.01;\nTITLE: Low;\n*/\n", false},
        {"blanks before the header", "\r\n\t /* HEADER: ZEB101.07;\nTITLE: T;\n*/\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write(r.bytes);
        checkedfile f;
        f.path = path;
        checkfile(f, sink);
        EXPECT_EQ(0, f.err);
        long mine = 0;
        for (const finding& x : f.findings) {
            if (x.code != NOHEADER) continue;
            ++mine;
            EXPECT_EQ("file does not begin with a header", x.text);
            EXPECT_EQ(1, x.line);
            EXPECT_EQ(1, x.column);
        }
        EXPECT_EQ(r.noheader ? 1 : 0, mine);
        if (r.noheader) {
            EXPECT_EQ(1u, f.findings.size());
            EXPECT_TRUE(f.entries.empty());
        }
    }
    // The number is none of catalist's.
    for (const errorrule& e : errorrules) EXPECT_NE(NOHEADER, e.code);
}

TEST_F(checking, nofile) {
    checkedfile f;
    f.path = path + ".none";
    checkfile(f, sink);
    EXPECT_EQ(ENOENT, f.err);
    EXPECT_TRUE(f.entries.empty());
    EXPECT_TRUE(f.findings.empty());
}

// The racy-clean rule at its edges: a file is read again by the next scan
// while its newer time is not older than the scan's start, or, when both its
// times are whole seconds, less than two seconds older.
TEST(racy, edges) {
    constexpr long long SEC = 1000000000LL;
    constexpr long long T = 1700000000LL * SEC;  // a whole second
    struct row {
        const char* name;
        long long mtime, ctime, start;
        bool racy;
    };
    const row rows[] = {
        {"change time newer, at the start", T + 5, T + 9, T + 9, true},
        {"change time newer, a nanosecond before the start", T + 5, T + 9, T + 10, false},
        {"change time newer, after the start", T + 5, T + 9, T + 8, true},
        {"modification time newer, at the start", T + 9, T + 5, T + 9, true},
        {"modification time newer, a nanosecond before the start", T + 9, T + 5, T + 10, false},
        {"modification time newer, the start past the change time", T + 9, T + 5, T + 6, true},
        {"change time newer, the start past the modification time", T + 5, T + 9, T + 6, true},
        {"both older", T + 5, T + 6, T + SEC, false},
        {"whole seconds, the start 2 s on less a nanosecond", T, T, T + 2 * SEC - 1, true},
        {"whole seconds, the start 2 s on", T, T, T + 2 * SEC, false},
        {"whole seconds, the newer change time counts", T - SEC, T, T + 2 * SEC - 1, true},
        {"whole seconds, the newer modification time counts", T, T - SEC, T + 2 * SEC - 1, true},
        {"whole seconds, both older than 2 s", T - SEC, T - 2 * SEC, T + SEC, false},
        {"whole modification time, fine change time: no 2 s", T, T + 1, T + 2, false},
        {"fine modification time, whole change time: no 2 s", T + 1, T, T + 2, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.racy, racy(r.mtime, r.ctime, r.start));
    }
}

}  // namespace
}  // namespace catadb
