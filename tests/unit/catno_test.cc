// The catalog number reader: what it stores, prints, leaves in the stream,
// and when it abandons the block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "check/check.h"
#include "lex/lex.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// Feeds raw source text to scancatno through hdrguard and checks the result, the console output,
// the global catno and what is left in the stream. A result of -1 means the number was read, 0
// that the block was abandoned. Since catno, debug and the open source are shared state, each
// looped row calls resetglobals first, then sets what it needs, opens the source and starts the
// capture before the read.
class catnumber : public fresh {};

TEST_F(catnumber, acceptedforms) {
    struct row {
        const char* in;  // the raw text and its ';'
        const char* stored;
        const char* printed;
    };
    // The number is stored in the form of "%03d" and "%02d", so disk 99 becomes 099, and -5 and -4
    // become -05 and -4, the sign counting in the width. The disk wraps to 16 bits: 70000 becomes
    // 4464, which passes the test for 100, and 40000 becomes -25536, which fails it.
    const row rows[] = {
        {" ZEB123.04;", "ZEB123.04", ""},
        {" ZEB 123.04;", "ZEB123.04", ""},
        {"Z E B123.04;", "ZEB123.04", ""},
        {"ZEB\r\n 123.04;", "ZEB123.04", ""},
        {"\tZEB\t123.\t04;", "ZEB123.04", ""},
        {"ZEB123.4;", "ZEB123.04", ""},
        {"ZEB123.004;", "ZEB123.04", ""},
        {"ZEB0123.04;", "ZEB123.04", ""},
        {"ZEB+123.+4;", "ZEB123.04", ""},
        {"ZEB123.04abc;", "ZEB123.04", ""},
        {"ZEB123.04 old;", "ZEB123.04", ""},
        {"ZEB123.99;", "ZEB123.99", ""},
        {"ZEB123-04;", "ZEB123.04", "\n        Error 75: Period separates disk and file no."},
        {"ZEB123 04;", "ZEB123.04", "\n        Error 75: Period separates disk and file no."},
        {"ZEB123a04;", "ZEB123.04", "\n        Error 75: Period separates disk and file no."},
        {"ZEB99.04;", "ZEB099.04", "\n        Error 72: ZEB disks begin at 100!"},
        {"ZEB123.100;", "ZEB123.100", "\n        Error 74: File number greater than 100."},
        {"ZEB-5.-4;", "ZEB-05.-4", "\n        Error 72: ZEB disks begin at 100!"},
        {"ZEB70000.04;", "ZEB4464.04", ""},
        {"ZEB40000.04;", "ZEB-25536.04", "\n        Error 72: ZEB disks begin at 100!"},
        {"ZEB5x100;", "ZEB005.100",
         "\n        Error 72: ZEB disks begin at 100!\n        Error 74: File number greater than 100."
         "\n        Error 75: Period separates disk and file no."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        resetglobals();
        opensrc(r.in);
        startcapture();
        EXPECT_EQ(-1, hdrguard(scancatno));
        EXPECT_EQ(r.printed, stopcapture());
        EXPECT_STREQ(r.stored, catno.data());
        EXPECT_EQ(T_SEMI, scantoken());  // the ';' was left for the block reader
    }
}

TEST_F(catnumber, badformsabandontheblock) {
    struct row {
        std::string in;
        const char* printed;
    };
    const char* bad = "\n                71: Bad catalog number";
    const char* nosemi = "\n                73: no semicolon following cat no.";
    // Blank, tab, CR and LF are skipped ahead of a part, but form feed and vertical tab are not.
    // In "ZEB 123 .04" the blank after 123 is taken as the separator, so the '.' stands where the
    // file number should begin.
    const row rows[] = {
        {"zeb123.04;", bad},
        {"\fZEB123.04;", bad},
        {"ZEB\v123.04;", bad},
        {"ZEB123;", bad},
        {"ZEB123.;", bad},
        {"ZEB123.x4;", bad},
        {"ZEB123..4;", bad},
        {"ZEBx.04;", bad},
        {";", bad},
        {"ZEB 123 .04;", bad},
        {"ZEB- 123.04;", bad},
        {"   ;", bad},
        {"ZEB123.04", nosemi},
        {std::string(510, ' ') + ";", nosemi},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in.substr(0, 20));
        resetglobals();
        // Seeded after the reset, so that a reader that wrote into catno before it had a whole
        // number would show.
        std::snprintf(catno.data(), catno.size(), "ZEB111.11");
        opensrc(r.in);
        startcapture();
        EXPECT_EQ(0, hdrguard(scancatno));  // abandoned
        EXPECT_EQ(r.printed, stopcapture());
        EXPECT_STREQ("ZEB111.11", catno.data());  // kept from before
    }
}

TEST_F(catnumber, semicolonasthe510thcharacter) {
    // 500 blanks and 9 characters put the ';' at place 510, the last at which it is found. One
    // place further is the row of 510 blanks above, which ends in error 73.
    opensrc(std::string(500, ' ') + "ZEB123.04" + ";");
    EXPECT_EQ(-1, hdrguard(scancatno));
    EXPECT_STREQ("ZEB123.04", catno.data());
}

TEST_F(catnumber, debugtraceofafailedmatch) {
    struct row {
        const char* in;
        const char* trace;
    };
    // The first figure counts the conversions made: three letters, disk, separator, file.
    // "ZEB123.x4" fails at the sixth and gives 5; its second line shows disk 123, 46 for the '.'
    // and file 0. An empty text gives -1, blanks alone give 0.
    const row rows[] = {
        {"ZEB123.x4;", "\nfscanf returns 5\nfscanf returns 123 46 0"},
        {";", "\nfscanf returns -1\nfscanf returns 0 0 0"},
        {"ZEB123;", "\nfscanf returns 4\nfscanf returns 123 0 0"},
        {"ZEBx.04;", "\nfscanf returns 3\nfscanf returns 0 0 0"},
        {"  ;", "\nfscanf returns 0\nfscanf returns 0 0 0"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        resetglobals();
        debug = 1;
        opensrc(r.in);
        startcapture();
        EXPECT_EQ(0, hdrguard(scancatno));  // abandoned
        EXPECT_EQ(std::string(r.trace) + "\n                71: Bad catalog number", stopcapture());
    }
}

}  // namespace
}  // namespace catalist
