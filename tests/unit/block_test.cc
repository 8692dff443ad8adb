// Header blocks, attributes and references as the run driver sees them: the
// result of scanheader, the console, the records kept after a fatal error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check/check.h"
#include "lex/lex.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// Adds nothing to fresh; it gives these tests their suite name. GoogleTest builds one fixture
// object per TEST_F, not per table row, so the tests that loop over rows must reset the globals
// and reopen their streams themselves.
class blocks : public fresh {};

// Runs scanheader on whole inputs and compares three things per row: the return value, the console
// text and the record bytes. A row passes only if all three match exactly, spaces and line ends
// included.
TEST_F(blocks, results) {
    struct row {
        const char* name;
        std::string in;
        std::int16_t result;
        std::string printed;
        std::string records;
    };
    // The result is 0 when the file's opening is not accepted as a header, and -1 once the first
    // block's catalogue number has been read, even if a fatal error follows. Records written
    // before the error stay: with DATE: 13/5/86 the title record "  5 ZEB101.01 a" is kept, error
    // 12 is printed, and the second block is never announced.
    const row rows[] = {
        {"empty file", "", 0, " ...File doesn't begin with comment", ""},
        {"ordinary comment", "/* hello */ /* HEADER: ZEB101.01; */", 0, " ...First comment isn't header ", ""},
        {"banner", "/*** HEADER: ZEB101.01; */", 0, " ...First comment isn't header ", ""},
        {"no colon", "/* HEADER ZEB101.01; */", 0, " ...Processing header ...No colon after header keywork", ""},
        {"no blanks", "/*HEADER:ZEB101.01;TITLE:T;*/", -1, " ...Processing header ZEB101.01", "  5 ZEB101.01 T\r\n"},
        {"closer with an extra star", "\r\n\r\n  /* HEADER: ZEB101.01; **/", -1,
         " ...Processing header ZEB101.01\n                 5: Header must end with comment delimiter", ""},
        {"fatal in first block ends the file",
         "/* HEADER: ZEB101.01; TITLE: a; DATE: 13/5/86; */ /* HEADER: ZEB101.02; */", -1,
         " ...Processing header ZEB101.01\n                12: date needed in date field", "  5 ZEB101.01 a\r\n"},
        {"two blocks and a bad third",
         "/* HEADER: ZEB101.01; TITLE: a; */\n/* HEADER: ZEB101.02; TITLE: b; */ /* HEADER: ZEB101.03; VERSION 1.2; */",
         -1,
         " ...Processing header ZEB101.01\n                ...and another ZEB101.02"
         "\n                ...and another ZEB101.03"
         "\n                10: Attribute name must be followed by colon in version field",
         "  5 ZEB101.01 a\r\n  5 ZEB101.02 b\r\n"},
        {"further block without colon", "/* HEADER: ZEB101.01; */ /* HEADER ZEB101.02; */", -1,
         " ...Processing header ZEB101.01\n                ...and another ...No colon after header keywork", ""},
        {"field of the last attribute in error 5", "/* HEADER: ZEB101.01; CRC: 1; Title: x; */", -1,
         " ...Processing header ZEB101.01\n                 5: Header must end with comment delimiter in crck field",
         " 13 ZEB101.01 0001\r\n"},
        {"references then more attributes",
         "/* HEADER: ZEB101.01; REFERENCES: AUTHORS: A, B; TITLE: \"T\"; CITATION: \"C\n2\"; "
         "AUTHORS: D; TITLE: \"U\"; CITATION: \"E\" ENDREF; SYSTEM: X; */",
         -1, " ...Processing header ZEB101.01",
         " 20 ZEB101.01 A\r\n 20 ZEB101.01 B\r\n 21 ZEB101.01 T\r\n 23 ZEB101.01 C\r\n 23 ZEB101.01 2\r\n"
         " 20 ZEB101.01 D\r\n 21 ZEB101.01 U\r\n 23 ZEB101.01 E\r\n 10 ZEB101.01 X\r\n"},
        {"reference without citation", "/* HEADER: ZEB101.01; REFERENCES: AUTHORS: A; TITLE: \"T\"; ENDREF; */", -1,
         " ...Processing header ZEB101.01\n        Error 57: CITATION must follow title in reference"
         "\n                40: Reference poorly formed in references field",
         " 20 ZEB101.01 A\r\n 21 ZEB101.01 T\r\n"},
        {"references without ENDREF", "/* HEADER: ZEB101.01; REFERENCES: AUTHORS: A; TITLE: \"T\"; CITATION: \"C\" */",
         -1,
         " ...Processing header ZEB101.01"
         "\n                41: List of references must end with ENDREF keyword in references field",
         " 20 ZEB101.01 A\r\n 21 ZEB101.01 T\r\n 23 ZEB101.01 C\r\n"},
        {"end of data inside a title", "/* HEADER: ZEB101.01; TITLE: abc", -1,
         " ...Processing header ZEB101.01\n                10: ITEM must follow TITLE in title field", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Order matters: state from the row before goes first, then the record stream and the
        // source are opened, and capture starts last so that the printed text is scanheader's own.
        resetglobals();
        openlisttemp();
        opensrc(r.in);
        startcapture();
        EXPECT_EQ(r.result, scanheader());
        EXPECT_EQ(r.printed, stopcapture());
        EXPECT_EQ(r.records, listbytes());
    }
}

// The error hook: called with the number and the text as printed after it,
// while the stream stands where the check found the error; the console and
// the records are the same with and without it.
struct seen {
    int code;
    std::string text;
    // Offset in srcfile when the hook was called, counted from 0 at the start of the input.
    long long at;
};
// The hook is a plain function and cannot capture a local, so the test hands it the destination
// through this pointer.
thread_local std::vector<seen>* hooked = nullptr;
// Dereferences hooked unchecked, so hooked must be set before onerror. The text is copied into a
// std::string and does not depend on the caller's buffer afterwards.
void keep(int code, const char* text) { hooked->push_back({code, text, dtell(srcfile)}); }

// Scans each input twice, first without the hook and then with it, so that the two runs can be
// compared and the calls checked.
TEST_F(blocks, errorhook) {
    const std::string in = "/* HEADER: ZEB101.01; DATE: 13/5/86; */ not read";
    const std::string twoerrors = "/* HEADER: ZEB101.01; REFERENCES: AUTHORS: A; TITLE: \"T\"; ENDREF; */";
    struct row {
        const char* name;
        std::string in;
        std::vector<seen> want;
    };
    // Offsets show how far the scan had read. In the first row "13/5/86" fills bytes 28 to 34, so
    // 35 is the semicolon just after it. In the two-error row both calls come at 64, just past
    // ENDREF: nothing is read between the printed error 57 and the fatal 40.
    const row rows[] = {
        {"fatal error with its field", in, {{12, "date needed in date field", 35}}},
        {"no error, no call", "/* HEADER: ZEB101.01; */ x", {}},
        {"printed and fatal errors in order",
         twoerrors,
         {{57, "CITATION must follow title in reference", 64},
          {40, "Reference poorly formed in references field", 64}}},
        {"no colon after the keyword",
         "/* HEADER: ZEB101.01; TITLE x; */",
         {{10, "Attribute name must be followed by colon in title field", 29}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string printed[2], listed[2];
        std::vector<seen> got;
        for (int pass = 0; pass < 2; ++pass) {
            resetglobals();
            if (pass == 1) {
                hooked = &got;
                onerror = keep;
            }
            openlisttemp();
            opensrc(r.in);
            startcapture();
            scanheader();
            printed[pass] = stopcapture();
            listed[pass] = listbytes();
        }
        // Cleared before the assertions because a failing ASSERT_EQ returns from the test at once,
        // and got is destroyed with the row; a hook left in place would push into a dead vector.
        onerror = nullptr;
        EXPECT_EQ(printed[0], printed[1]);
        EXPECT_EQ(listed[0], listed[1]);
        // Must be an ASSERT: the loop indexes r.want by got's size. For the row with no errors it
        // also proves that the hook was not called.
        ASSERT_EQ(r.want.size(), got.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(r.want[i].code, got[i].code);
            EXPECT_EQ(r.want[i].text, got[i].text);
            // On a mismatch the message shows the input up to the offset reached.
            EXPECT_EQ(r.want[i].at, got[i].at) << r.in.substr(0, static_cast<std::size_t>(got[i].at));
            // The text is the console's, after the number.
            EXPECT_NE(std::string::npos, printed[1].find(std::to_string(got[i].code) + ": " + got[i].text));
        }
    }
}

// Token codes from T_TITLE to T_REFERENCES, both ends included, map to T_ATTRIBUTE; the others
// tried map to 0. A token added inside or at the edge of that range changes what counts as an
// attribute.
TEST_F(blocks, isattr) {
    for (std::int16_t t = 0; t <= 28; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(t >= T_TITLE && t <= T_REFERENCES ? T_ATTRIBUTE : 0, isattr(t));
    }
}

// The second block's number "zeb" is refused after a good first block. The result is still -1, and
// curfield ends as T_OTHER, not as the title field that the first block read last.
TEST_F(blocks, catnoandcurfieldcarryover) {
    opensrc("/* HEADER: ZEB101.01; TITLE: a; */ /* HEADER: zeb; */");
    startcapture();
    EXPECT_EQ(-1, scanheader());
    stopcapture();
    EXPECT_STREQ("ZEB101.01", catno.data());  // the rejected number did not replace it
    EXPECT_EQ(T_OTHER, curfield);
}

// Set only if guardsinner continues after its inner guard has caught the error.
int innerdone = 0;
void abandons() { hdrerror(5, "Header must end with comment delimiter"); }
// The inner hdrguard turns the error into 0 and control comes back here, so this function ends
// normally and the outer guard reports -1.
void guardsinner() {
    EXPECT_EQ(0, hdrguard(abandons));
    innerdone = 1;
}
// Throws something that is not a header error; hdrguard must let it pass through to the caller
// instead of turning it into 0.
void endsrun() { throw runend{255}; }

// The recovery point: an error lands at the innermost guard, a guard that a
// throw left is no longer one, and outside every guard an error is a fault.
TEST_F(blocks, recoverypoint) {
    startcapture();
    EXPECT_EQ(-1, hdrguard(guardsinner));
    EXPECT_EQ(1, innerdone);
    EXPECT_THROW(hdrguard(endsrun), runend);
    // Run after the runend throw to show that a new guard still catches an error once the earlier
    // one was left by an exception.
    EXPECT_EQ(0, hdrguard(abandons));
    stopcapture();
    // With no guard active the process must die. EXPECT_DEATH runs the call in a child process and
    // matches the message against its stderr, so the test itself goes on.
    EXPECT_DEATH(abandons(), "hdrerror outside a block reader");
}

}  // namespace
}  // namespace catalist
