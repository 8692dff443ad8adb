// The DOS text streams: CR LF, lone CR, 0x1A and the end of the data on
// reading, the push-back slot, line reads, rewinding, LF -> CR LF on writing,
// and write errors kept until the close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// Every character dgetc gives until the end, the end itself not included.
std::vector<int> readall(dosin& s) {
    std::vector<int> got;
    // An int tells the byte 0xFF, which arrives as 255, from the -1 of the end.
    for (int c; (c = dgetc(s)) != -1;) got.push_back(c);
    return got;
}

std::vector<int> codes(const std::string& text) {
    std::vector<int> v;
    // Going through unsigned char gives 0xFF as 255, as dgetc does; a signed char would give -1.
    for (unsigned char c : text) v.push_back(c);
    return v;
}

// Bytes that hold no CR and no 0x1A, so that they read back unchanged.
std::string plainbytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // The i / 251 part shifts the pattern by one every 251 bytes. Without it the bytes would
        // repeat every 256, and blocks read twice or in the wrong order could go unnoticed.
        unsigned char c = static_cast<unsigned char>((i * 7 + i / 251) % 256);
        // LF may stay, as a lone LF reads back unchanged.
        if (c == '\r' || c == 0x1A) c = 'x';
        s[i] = static_cast<char>(c);
    }
    return s;
}

// Adds nothing of its own to fresh; it gives the stream tests their common set-up.
class dosio : public fresh {};

TEST_F(dosio, readconversion) {
    struct row {
        const char* name;
        std::string in;
        std::string out;  // what dgetc gives before the end
    };
    const std::string block(DOSBUF - 1, 'x');  // puts the next byte last in the first block
    // What a CR becomes depends on the byte behind it: it is dropped before LF, 0x1A and the end,
    // and kept before anything else. In CR CR LF the first is therefore kept and the second goes.
    // With DOSBUF - 1 bytes in front, the CR is the last byte of a block and the deciding byte
    // opens the next. Strings with NULs need their length given.
    const row rows[] = {
        {"CR LF reads as LF", "a\r\nb\r\n", "a\nb\n"},
        {"lone CR is kept", "a\rb", "a\rb"},
        {"CR before CR LF is kept", "\r\r\n", "\r\n"},
        {"LF alone is kept", "\n\n", "\n\n"},
        {"LF CR LF", "\n\r\n", "\n\n"},
        {"CR right before the end is lost", "ab\r", "ab"},
        {"two CRs before the end: the last is lost", "\r\r", "\r"},
        {"CR alone in the file is lost", "\r", ""},
        {"CR before 0x1A is lost",
         "a\r\x1A"
         "b",
         "a"},
        {"0x1A ends the data",
         "ab\x1A"
         "cd\r\n",
         "ab"},
        {"0x1A first",
         "\x1A"
         "abc",
         ""},
        {"empty file", "", ""},
        {"NUL, 0x7F, 0xFE and 0xFF are data", std::string("\0\x7F\xFE\xFF", 4), std::string("\0\x7F\xFE\xFF", 4)},
        {"CR LF across the block boundary", block + "\r\nz", block + "\nz"},
        {"lone CR at the block boundary", block + "\rz", block + "\rz"},
        {"CR last in the block and in the file", block + "\r", block},
        {"CR at the block boundary before 0x1A",
         block + "\r\x1A"
                 "z",
         block},
        {"0x1A first in the second block",
         std::string(DOSBUF, 'y') + "\x1A"
                                    "z",
         std::string(DOSBUF, 'y')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratchfile f;
        writefile(f.path, r.in);
        dosin s;
        ASSERT_EQ(0, dopen(s, f.path));
        // Comparing inside EXPECT_TRUE keeps a failure from printing block-sized lists of numbers.
        EXPECT_TRUE(codes(r.out) == readall(s));
        // The end has to hold: further reads must neither step past a 0x1A nor start again.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, dgetc(s)) << "read " << i << " after the end";
        EXPECT_EQ(0, dclose(s));
        // The same bytes from memory (an editor's buffer) read the same.
        dosin m;
        // The row's string outlives the stream, so the bytes stay valid for as long as they are
        // read.
        ASSERT_EQ(0, dopenbytes(m, r.in.data(), r.in.size()));
        EXPECT_TRUE(codes(r.out) == readall(m));
        EXPECT_EQ(-1, dgetc(m));
        EXPECT_EQ(0, dclose(m));
    }
}

TEST_F(dosio, bigfilereadwhole) {
    // Three full blocks and part of a fourth, so the data ends in the middle of a block.
    std::string plain = plainbytes(3 * DOSBUF + 12345);
    std::string withcrlf;
    std::string expect;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        withcrlf += plain[i];
        expect += plain[i];
        // A line end goes in after bytes 999, 1999 and so on, which lets CR LF fall at many
        // different places in the blocks.
        if (i % 1000 == 999) {
            withcrlf += "\r\n";
            expect += '\n';
        }
    }
    scratchfile f;
    writefile(f.path, withcrlf);
    dosin s;
    ASSERT_EQ(0, dopen(s, f.path));
    std::vector<int> got = readall(s);
    // The sizes are compared first, so that lost or doubled bytes show up as a number.
    ASSERT_EQ(expect.size(), got.size());
    EXPECT_TRUE(codes(expect) == got);
    EXPECT_EQ(-1, dgetc(s));
}

TEST_F(dosio, pushback) {
    // One stream runs through all the blocks below, each going on where the last one stopped, so
    // their order can't be changed.
    scratchfile f;
    writefile(f.path, "ab\r\ncd");
    dosin s;
    ASSERT_EQ(0, dopen(s, f.path));
    {
        SCOPED_TRACE("the character read is given again");
        EXPECT_EQ('a', dgetc(s));
        dungetc('a', s);
        EXPECT_EQ('a', dgetc(s));
        EXPECT_EQ('b', dgetc(s));
    }
    {
        SCOPED_TRACE("another character than the one read");
        // The slot takes any character; the file itself still stands behind the 'b'.
        dungetc('Q', s);
        EXPECT_EQ('Q', dgetc(s));
    }
    {
        SCOPED_TRACE("a pushed-back CR is not joined with the LF behind it");
        // The file's own CR LF comes next. The pushed-back CR is given as it is, and the pair
        // behind it still reads as one LF.
        dungetc('\r', s);
        EXPECT_EQ('\r', dgetc(s));
        EXPECT_EQ('\n', dgetc(s));
    }
    {
        SCOPED_TRACE("a pushed-back LF is one LF");
        dungetc('\n', s);
        EXPECT_EQ('\n', dgetc(s));
        EXPECT_EQ('c', dgetc(s));
    }
    {
        SCOPED_TRACE("255 comes back as 255, not as the end");
        // 255 would become -1 if the slot kept it as a signed char.
        dungetc(255, s);
        EXPECT_EQ(255, dgetc(s));
        EXPECT_EQ('d', dgetc(s));
    }
    {
        SCOPED_TRACE("pushing back at the end gives the character, then the end again");
        // A character pushed back at the end is given once and must not open the data again.
        EXPECT_EQ(-1, dgetc(s));
        dungetc('z', s);
        EXPECT_EQ('z', dgetc(s));
        EXPECT_EQ(-1, dgetc(s));
        dungetc(255, s);
        EXPECT_EQ(255, dgetc(s));
        EXPECT_EQ(-1, dgetc(s));
    }
    {
        SCOPED_TRACE("pushing back -1 changes nothing");
        // -1 stands for the end and not for a character, so a caller may push back whatever it has
        // read without checking.
        dungetc(-1, s);
        EXPECT_EQ(-1, dgetc(s));
    }
}

// dtell: the file offset of the next byte a read gives, across CR LF, lone
// CR, the push-back slot, a refill of the buffer and the end of the data.
TEST_F(dosio, tell) {
    struct row {
        const char* name;
        std::string in;
        int reads;      // dgetc calls before the pushback, if any
        bool pushback;  // the last character read goes back
        long long at;
    };
    // It holds no CR and no 0x1A, so each read moves the offset by exactly one.
    const std::string big = plainbytes(FIRSTREAD + 10);
    // With "a\r\nb" two reads take three bytes and the offset is 3; pushing the LF back gives 2,
    // the LF and not the CR before it. Looking past a lone CR must not count, so "a\rb" stands at
    // 2. A 0x1A that was read counts as passed, giving 3 in "ab\x1acd", while a read at the real
    // end moves nothing.
    const row rows[] = {
        {"start", "abc", 0, false, 0},
        {"plain bytes", "abc", 2, false, 2},
        {"CR LF reads as one", "a\r\nb", 2, false, 3},
        {"lone CR", "a\rb", 2, false, 2},
        {"pushed back plain byte", "abc", 2, true, 1},
        {"pushed back LF of CR LF: at the LF", "a\r\nb", 2, true, 2},
        {"end of the data", "ab", 3, false, 2},
        {"after 0x1A",
         "ab\x1a"
         "cd",
         3, false, 3},
        {"past the first read", big, static_cast<int>(FIRSTREAD) + 5, false, static_cast<long long>(FIRSTREAD) + 5},
        {"pushed back right after a refill", big, static_cast<int>(FIRSTREAD) + 1, true,
         static_cast<long long>(FIRSTREAD)},
    };
    scratchfile f;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(writefile(f.path, r.in));
        dosin s;
        ASSERT_EQ(0, dopen(s, f.path));
        int c = -1;
        for (int i = 0; i < r.reads; ++i) c = dgetc(s);
        if (r.pushback) dungetc(c, s);
        EXPECT_EQ(r.at, dtell(s));
        if (r.pushback) {
            // Asking for the offset must leave the pushed-back character in place.
            EXPECT_EQ(c, dgetc(s));
        }
    }
}

TEST_F(dosio, pushbackwithoutread) {
    scratchfile f;
    writefile(f.path, "xy");
    dosin s;
    ASSERT_EQ(0, dopen(s, f.path));
    dungetc(-1, s);
    EXPECT_EQ('x', dgetc(s));
    // NUL is a character like any other, so 0 can't stand for an empty slot.
    dungetc('\0', s);
    EXPECT_EQ(0, dgetc(s));
    EXPECT_EQ('y', dgetc(s));
}

TEST_F(dosio, linereads) {
    struct row {
        const char* name;
        std::string in;
        std::size_t size;
        std::vector<std::string> lines;  // what each dgets call stores, the last one empty
    };
    // A call stores at most size - 1 characters and stops after an LF. With size 4, "abcdefgh\n"
    // comes as "abc", "def" and "gh\n", while "abc\nd" leaves its LF to a call of its own. A count
    // of 0 marks the end, which an empty line can't be mistaken for, as it still holds its LF.
    const row rows[] = {
        {"lines with LF kept", "ab\ncd\n", 10, {"ab\n", "cd\n", ""}},
        {"CR LF stored as LF", "ab\r\ncd\r\n", 10, {"ab\n", "cd\n", ""}},
        {"last line without LF", "ab\ncd", 10, {"ab\n", "cd", ""}},
        {"line longer than the buffer", "abcdefgh\n", 4, {"abc", "def", "gh\n", ""}},
        {"line of size-1 characters, then its LF", "abc\nd", 4, {"abc", "\n", "d", ""}},
        {"line of size-2 characters and LF fits", "ab\nd", 4, {"ab\n", "d", ""}},
        {"NUL bytes are stored",
         std::string("a\0b\n\0\n", 6),
         10,
         {std::string("a\0b\n", 4), std::string("\0\n", 2), ""}},
        {"empty lines", "\n\n", 10, {"\n", "\n", ""}},
        {"0x1A ends the last line",
         "ab\x1A"
         "cd\n",
         10,
         {"ab", ""}},
        {"lone CR inside a line", "a\rb\n", 10, {"a\rb\n", ""}},
        {"empty file", "", 10, {""}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratchfile f;
        writefile(f.path, r.in);
        dosin s;
        ASSERT_EQ(0, dopen(s, f.path));
        for (const std::string& want : r.lines) {
            // One byte more than dgets is told about, so that a write past the given size changes
            // the last '#'.
            std::vector<char> buf(r.size + 1, '#');
            std::size_t n = dgets(buf.data(), r.size, s);
            // The returned count is what gives the length, since strlen would stop at a stored
            // NUL.
            EXPECT_EQ(want.size(), n);
            EXPECT_EQ(want, std::string(buf.data(), n));
            EXPECT_EQ('\0', buf[n]) << "NUL behind the characters";
            EXPECT_EQ('#', buf[r.size]) << "nothing past the buffer";
        }
    }
}

TEST_F(dosio, linereadtakespushback) {
    scratchfile f;
    writefile(f.path, "bc\nd");
    dosin s;
    ASSERT_EQ(0, dopen(s, f.path));
    // Nothing has been read yet; the pushed-back character simply goes in front of the file's
    // first line.
    dungetc('a', s);
    char buf[10];
    EXPECT_EQ(4u, dgets(buf, sizeof buf, s));
    EXPECT_STREQ("abc\n", buf);
}

TEST_F(dosio, linereadsizeone) {
    scratchfile f;
    writefile(f.path, "ab");
    dosin s;
    ASSERT_EQ(0, dopen(s, f.path));
    char buf[2] = {'#', '#'};
    // There is room for the terminating NUL alone. The 0 returned does not mean the end here, and
    // the next character stays in the stream.
    EXPECT_EQ(0u, dgets(buf, 1, s));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ('#', buf[1]);
    EXPECT_EQ('a', dgetc(s)) << "nothing was read";
}

TEST_F(dosio, rewind) {
    std::string plain = plainbytes(DOSBUF + 5000);
    struct row {
        const char* name;
        std::string in;
        std::size_t before;  // characters read before the rewind
    };
    // Some counts are larger than the data: the extra reads only return the end, and the rewind
    // then starts from an ended stream.
    const row rows[] = {
        {"nothing read yet", "abc", 0},
        {"inside the first block", "abc\r\ndef", 4},
        {"at the end of a small file", "abc", 10},
        {"after 0x1A",
         "ab\x1A"
         "cd",
         10},
        {"past the first block", plain, DOSBUF + 100},
        {"at the end of a big file", plain, plain.size() + 10},
        {"file of exactly one block", plain.substr(0, DOSBUF), DOSBUF + 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratchfile f;
        writefile(f.path, r.in);
        dosin s;
        ASSERT_EQ(0, dopen(s, f.path));
        // A complete reading serves as the yardstick, so a row needs no expected text of its own.
        std::vector<int> first = readall(s);
        ASSERT_EQ(0, dopen(s, f.path));
        for (std::size_t i = 0; i < r.before; ++i) dgetc(s);
        // The slot has to be emptied by the rewind, or the second reading would begin with 'Q'.
        dungetc('Q', s);
        ASSERT_EQ(0, drewind(s));
        EXPECT_TRUE(first == readall(s)) << "the whole data again, the push-back dropped";
        EXPECT_EQ(-1, dgetc(s));
    }
}

TEST_F(dosio, rewindtwice) {
    std::string plain = plainbytes(2 * DOSBUF + 10);
    scratchfile f;
    writefile(f.path, plain);
    dosin s;
    ASSERT_EQ(0, dopen(s, f.path));
    // Each round reads the start again and goes back, so a rewind must leave the stream fit for
    // the next one; the full read at the end shows that the later blocks still follow.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The bytes hold no CR, so character i of the stream is byte i of the file.
        for (std::size_t i = 0; i < 159; ++i) EXPECT_EQ(static_cast<unsigned char>(plain[i]), dgetc(s));
        ASSERT_EQ(0, drewind(s));
    }
    EXPECT_EQ(plain.size(), readall(s).size());
}

// A file the listing called regular reads, rewinds and tells as dopen's:
// its first block is read at offset 0, the later ones by offset after it.
TEST_F(dosio, openlistedreadsasopen) {
    std::string plain = plainbytes(3 * DOSBUF + 12345);
    struct row {
        const char* name;
        std::string in;
        std::size_t before;  // characters read before a rewind
    };
    // The sizes lie around FIRSTREAD: exactly one first read, where the end shows only on the next
    // one, and one byte more, which needs a second read for a single byte.
    const row rows[] = {
        {"empty", "", 0},
        {"small, CR LF", "ab\r\ncd", 3},
        {"first read exactly", plain.substr(0, FIRSTREAD), FIRSTREAD + 1},
        {"one past the first read", plain.substr(0, FIRSTREAD + 1), FIRSTREAD},
        {"several blocks", plain, DOSBUF + 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratchfile f;
        writefile(f.path, r.in);
        dosin a, b;
        ASSERT_EQ(0, dopen(a, f.path));
        ASSERT_EQ(0, dopenlisted(b, f.path));
        std::vector<int> want = readall(a);
        EXPECT_TRUE(want == readall(b));
        EXPECT_EQ(dtell(a), dtell(b));
        // The stream is still open and at its end; opening it again has to start it afresh.
        ASSERT_EQ(0, dopenlisted(b, f.path));
        for (std::size_t i = 0; i < r.before; ++i) dgetc(b);
        ASSERT_EQ(0, drewind(b));
        EXPECT_TRUE(want == readall(b)) << "after a rewind";
        // Reaching the end must not be recorded as a read error.
        EXPECT_FALSE(b.error);
    }
}

// What is no regular file by the time it is opened is refused at once,
// never waited on and never read; an entry made a link is followed and
// checked.
TEST_F(dosio, openlistedrefusesnonregular) {
    ::alarm(20);  // an open or read that waited would never end
    scratchdir d;
    ASSERT_FALSE(d.path.empty());
    ASSERT_TRUE(writefile(d.path + "plain.c", "/* x */"));
    ASSERT_EQ(0, ::mkfifo((d.path + "fifo.c").c_str(), 0644));
    ASSERT_EQ(0, ::mkdir((d.path + "dir.c").c_str(), 0755));
    // A link's own kind says nothing; what it leads to decides, so this one is refused and the
    // next one taken.
    ASSERT_EQ(0, ::symlink("fifo.c", (d.path + "tofifo.c").c_str()));
    ASSERT_EQ(0, ::symlink("plain.c", (d.path + "toplain.c").c_str()));
    // A writer with bytes waiting: a read would take them.
    int writer = ::open((d.path + "fifo.c").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // The two bytes wait in the FIFO, so a stream that read before it checked the kind would take
    // them.
    ASSERT_EQ(2, ::write(writer, "/*", 2));
    struct row {
        const char* name;
        int want;
    };
    const row rows[] = {{"fifo.c", -1}, {"dir.c", -1}, {"tofifo.c", -1}, {"toplain.c", 0}, {"plain.c", 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dosin s;
        EXPECT_EQ(r.want, dopenlisted(s, d.path + r.name));
        // A refused open has to leave the stream closed.
        EXPECT_EQ(r.want == 0, disopen(s));
        if (r.want == 0) {
            EXPECT_EQ(codes("/* x */"), readall(s));
        }
    }
    char left[4];
    // Reading through the writer's own descriptor shows whether the bytes were taken. It was
    // opened with O_NONBLOCK, so an empty FIFO gives -1 at once and the test does not hang.
    EXPECT_EQ(2, ::read(writer, left, sizeof left)) << "the FIFO's bytes are still there";
    ::close(writer);
    ::alarm(0);
}

// A thread with a table of its own sees none of the descriptors opened
// before it took it (beyond the standard three), and the process's stay open.
TEST(downtable, ownsitstable) {
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    // All three start with values that would fail or skip the test, so the thread has to set them
    // for it to pass.
    int took = 1;
    bool sawpipe = true, sawout = false;
    std::thread t([&] {
        took = downtable();
        if (took != 0) return;
        // F_GETFD asks about a descriptor without changing it. Only EBADF proves that the number
        // is not open in this table; another error would say nothing.
        sawpipe = ::fcntl(p[0], F_GETFD) != -1 || errno != EBADF;
        sawout = ::fcntl(1, F_GETFD) != -1;
    });
    // The join makes the thread's results visible here. It also has to come before the skip,
    // because destroying a std::thread that was not joined ends the program.
    t.join();
    if (took != 0) GTEST_SKIP() << "no descriptor table per thread here (or built with ThreadSanitizer)";
    EXPECT_FALSE(sawpipe) << "the thread's table holds no copy";
    EXPECT_TRUE(sawout) << "the standard three stay";
    EXPECT_NE(-1, ::fcntl(p[0], F_GETFD)) << "the process's descriptors stay open";
    EXPECT_NE(-1, ::fcntl(p[1], F_GETFD));
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(dosio, openandclose) {
    scratchfile a, b;
    writefile(a.path, "first");
    writefile(b.path, "second");
    dosin s;
    EXPECT_FALSE(disopen(s));
    // A stream that was never opened has to act as an empty one, so the reading loops stop at
    // once.
    EXPECT_EQ(-1, dgetc(s)) << "a stream never opened reads the end";
    EXPECT_EQ(-1, dopen(s, a.path + "-missing"));
    EXPECT_FALSE(disopen(s));
    ASSERT_EQ(0, dopen(s, a.path));
    EXPECT_TRUE(disopen(s));
    readall(s);
    // The stream is now at its end with a full slot, the two states that the next open has to
    // clear.
    dungetc('Q', s);
    ASSERT_EQ(0, dopen(s, b.path)) << "opening again closes the first file";
    EXPECT_TRUE(codes("second") == readall(s)) << "a fresh stream: no push-back, not ended";
    EXPECT_EQ(0, dclose(s));
    EXPECT_FALSE(disopen(s));
    EXPECT_EQ(0, dclose(s)) << "closing twice is harmless";
    EXPECT_EQ(-1, dgetc(s));
    // Unlike reading, which just gives the end, rewinding a closed stream is an error.
    EXPECT_EQ(-1, drewind(s));
}

TEST_F(dosio, writeconversion) {
    struct row {
        const char* name;
        // A plain function pointer, so the lambdas in the rows can't capture anything.
        void (*write)(dosout&);
        std::string disk;
    };
    // Every LF gets a CR in front, whatever stands before it, so text that already holds CR LF
    // ends up with CR CR LF. All other bytes pass unchanged, 0x1A and NUL included; dwrite takes a
    // length, so a NUL does not end its text.
    const row rows[] = {
        {"dputc LF", [](dosout& s) { dputc('\n', s); }, "\r\n"},
        {"dputc other bytes as they are",
         [](dosout& s) {
             dputc('\r', s);
             dputc(0x1A, s);
             dputc(0, s);
             dputc(0xFF, s);
         },
         std::string("\r\x1A\0\xFF", 4)},
        {"dputs", [](dosout& s) { dputs("a\nb\n\nc", s); }, "a\r\nb\r\n\r\nc"},
        {"CR LF in the text gets a second CR", [](dosout& s) { dputs("a\r\n", s); }, "a\r\r\n"},
        {"dwrite with NUL bytes", [](dosout& s) { dwrite("a\0\nb", 4, s); }, std::string("a\0\r\nb", 5)},
        {"dprintf", [](dosout& s) { dprintf(s, "%3d %9s %s\n", 5, "ZEB101.07", "Line sorter"); },
         "  5 ZEB101.07 Line sorter\r\n"},
        {"nothing written", [](dosout&) {}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scratchfile f;
        // The row that writes nothing shows that the create itself empties the file: it has to end
        // up with no bytes at all.
        writefile(f.path, "old contents that must go");
        dosout s;
        ASSERT_EQ(0, dcreat(s, f.path));
        EXPECT_TRUE(disopen(s));
        r.write(s);
        EXPECT_EQ(0, dclose(s));
        EXPECT_FALSE(disopen(s));
        EXPECT_EQ(r.disk, readfile(f.path));
    }
}

TEST_F(dosio, writemorethanthebuffer) {
    std::string text;
    // Short numbered lines fill more than three buffers, so lost, doubled or misplaced pieces
    // change the result, and the added CRs make the output longer than the text.
    for (int i = 0; text.size() < 3 * DOSBUF; ++i) text += std::to_string(i) + "\n";
    std::string disk;
    for (char c : text) {
        if (c == '\n') disk += '\r';
        disk += c;
    }
    std::string big(5000, 'v');
    big += "\n";
    scratchfile f;
    dosout s;
    ASSERT_EQ(0, dcreat(s, f.path));
    dputs(text.c_str(), s);
    // The formatted text is 5001 characters long, so dprintf must not cut it at some fixed length.
    dprintf(s, "%s", big.c_str());  // longer than any usual record
    EXPECT_EQ(0, dclose(s));
    EXPECT_EQ(disk + std::string(5000, 'v') + "\r\n", readfile(f.path));
}

TEST_F(dosio, flushwritesout) {
    scratchfile f;
    dosout s;
    ASSERT_EQ(0, dcreat(s, f.path));
    dputs("a\n", s);
    EXPECT_EQ(0, dflush(s));
    // The file is read while the stream is still open, so the bytes must have left the buffer.
    EXPECT_EQ("a\r\n", readfile(f.path));
    dputs("b", s);
    EXPECT_EQ(0, dclose(s));
    EXPECT_EQ("a\r\nb", readfile(f.path));
}

TEST_F(dosio, writeerrorondevfull) {
    {
        SCOPED_TRACE("the close reports the failed write");
        dosout s;
        // On Linux this device opens normally and fails each write for lack of space.
        ASSERT_EQ(0, dcreat(s, "/dev/full"));
        // The text fits in the buffer, so nothing is written yet and the failure can appear only
        // at the close.
        dputs("record\n", s);
        EXPECT_EQ(-1, dclose(s));
    }
    {
        SCOPED_TRACE("a failed flush is remembered until the close");
        dosout s;
        ASSERT_EQ(0, dcreat(s, "/dev/full"));
        dputs("record\n", s);
        // The first flush meets the error itself; the second must still report it, although the
        // buffer has nothing new.
        EXPECT_EQ(-1, dflush(s));
        EXPECT_EQ(-1, dflush(s)) << "nothing left to write, the error stays";
        EXPECT_EQ(-1, dclose(s));
    }
    {
        SCOPED_TRACE("an error while the buffer fills is remembered until the close");
        dosout s;
        ASSERT_EQ(0, dcreat(s, "/dev/full"));
        // Ten bytes more than the buffer holds, so part of the text has to be written during
        // dwrite, which reports nothing here.
        std::string text(DOSBUF + 10, 'w');
        dwrite(text.data(), text.size(), s);
        EXPECT_EQ(-1, dclose(s));
    }
}

TEST_F(dosio, writeerrorlaterwritesok) {
    // The first flush fails; later writes succeed, but the close still
    // reports the lost data.
    scratchfile f;
    dosout s;
    ASSERT_EQ(0, dcreat(s, f.path));
    faultreset(1);
    dputs("lost\n", s);
    EXPECT_EQ(-1, dflush(s));
    faultreset(0);
    dputs("kept\n", s);
    // The last write went well, yet the file lacks a record. The error must outlive later success,
    // or the caller would take an incomplete list for a whole one.
    EXPECT_EQ(-1, dclose(s));
    ASSERT_EQ(0, dcreat(s, f.path));
    dputs("fresh\n", s);
    EXPECT_EQ(0, dclose(s)) << "a new file starts without the old error";
}

TEST_F(dosio, createfails) {
    dosout s;
    // The directory is missing, and the create does not make it.
    EXPECT_EQ(-1, dcreat(s, tempbase() + "/catalist-no-such-dir/x"));
    EXPECT_FALSE(disopen(s));
    dputs("nothing\n", s);  // harmless on a stream that is not open
}

// A locked create: a file that another stream holds is refused and left as
// it was, by any name; once it is let go it is taken and emptied. Devices are
// never locked, so any number of streams write into /dev/null at once.
TEST_F(dosio, createlockedholdsthefile) {
    scratchfile f;
    writefile(f.path, "old list\r\n");
    std::string link = f.path + "-link";
    ASSERT_EQ(0, ::symlink(f.path.c_str(), link.c_str()));
    dosout first, second;
    ASSERT_EQ(0, dcreatlock(first, f.path));
    EXPECT_EQ("", readfile(f.path)) << "emptied once held";
    dputs("first\n", first);
    ASSERT_EQ(0, dflush(first));
    // The lock belongs to the file and not to the name it was opened by, so the link has to be
    // refused as well.
    for (const std::string& name : {f.path, link}) {
        SCOPED_TRACE(name);
        // Cleared first, so that an old value can't pass for the result of this call.
        errno = 0;
        EXPECT_EQ(-1, dcreatlock(second, name));
        EXPECT_EQ(EWOULDBLOCK, errno);
        EXPECT_FALSE(disopen(second));
        // The refused create must not have emptied the file. That is why the lock has to be taken
        // before the truncation: an open that truncates would wipe the holder's data before
        // finding the lock.
        EXPECT_EQ("first\r\n", readfile(f.path));
    }
    EXPECT_EQ(0, dclose(first));
    // Closing the first stream has let the file go. The same stream object that was refused is
    // used again, so a refusal must leave it fit for use.
    ASSERT_EQ(0, dcreatlock(second, link));
    dputs("second\n", second);
    EXPECT_EQ(0, dclose(second));
    EXPECT_EQ("second\r\n", readfile(f.path));
    ::unlink(link.c_str());

    dosout a, b;
    EXPECT_EQ(0, dcreatlock(a, "/dev/null"));
    EXPECT_EQ(0, dcreatlock(b, "/dev/null"));
    EXPECT_EQ(0, dclose(a));
    EXPECT_EQ(0, dclose(b));
}

TEST_F(dosio, createnewrefusesexisting) {
    scratchfile f;
    writefile(f.path, "keep");
    dosout s;
    // An existing file makes the create fail, and its contents have to survive the attempt.
    EXPECT_EQ(-1, dcreatnew(s, f.path, 0644));
    EXPECT_EQ("keep", readfile(f.path));
}

TEST_F(dosio, upcase) {
    // The signs at the end are the neighbours of the letter ranges: '@' and '[' around A to Z, '`'
    // and '{' around a to z. A bound that is off by one would change one of them. E9 is no ASCII
    // letter and stays.
    std::string s = "sort.c/Dir\xE9z{}@[`";
    upcase(s);
    EXPECT_EQ("SORT.C/DIR\xE9Z{}@[`", s);
    // The second form works in place on a C string, so it needs an array and not a pointer to a
    // literal.
    char c[] = "abz-AZ";
    upcase(c);
    EXPECT_STREQ("ABZ-AZ", c);
}

}  // namespace
}  // namespace catalist
