// The single-value readers: VERSION, DATE, CRC and FILENAME: result, the
// text left in lexval, the printed error, and what follows in the stream.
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

// Runs tables of source text through four value readers and checks the return value, the console
// output, the text in lexval and the place where the reader stopped. Each row goes through check,
// which resets the shared globals, opens the row's text as the source, captures what the reader
// prints and then reads one more token. The trace test calls scandate directly, because it needs
// debug set after the reset that check performs.
struct row {
    std::string in;  // what follows the attribute's colon
    std::int16_t result;
    // Compared whenever it is non-null, on failures too: "untouched" there demands that the reader
    // wrote nothing to lexval, while null leaves the text unchecked.
    const char* listed;   // lexval on success
    const char* printed;  // the console
    // T_WORD is also what the rows expect once the input is used up, as after the crc row of three
    // blanks.
    std::int16_t next;    // the token read after the reader
};

void check(std::int16_t (*reader)(), const row& r) {
    // Cut to 30 characters so that the date rows with 250 or more blanks don't flood a failure
    // message.
    SCOPED_TRACE(r.in.substr(0, 30));
    resetglobals();
    // The marker goes in after the reset, so whatever the reset does to lexval can't remove it
    // before the reader runs.
    std::snprintf(lexval.data(), lexval.size(), "untouched");
    opensrc(r.in);
    startcapture();
    std::int16_t got = reader();
    EXPECT_EQ(r.printed, stopcapture());
    EXPECT_EQ(r.result, got);
    if (r.listed != nullptr) {
        EXPECT_STREQ(r.listed, lexval.data());
    }
    EXPECT_EQ(r.next, scantoken());
}

class values : public fresh {};

TEST_F(values, version) {
    const char* e95 = "\n        Error 95: version number must begin with digit";
    // The period counts only as the second or third character, so 123.4 gives error 94. Its place
    // also picks the number: 1.; gives 90 and 12.; gives 92, while too many digits give 91 for
    // 1.234 and 93 for 12.3456.
    const row rows[] = {
        {" 1.2;", -1, "1.2", "", T_SEMI},
        {" 1.23;", -1, "1.23", "", T_SEMI},
        {" 12.3;", -1, "12.3", "", T_SEMI},
        {" 12.34;", -1, "12.34", "", T_SEMI},
        {"1.2abc;", -1, "1.2abc", "", T_SEMI},
        {"1.2.3;", -1, "1.2.3", "", T_SEMI},
        {"1a.2;", -1, "1a.2", "", T_SEMI},
        {"1.20 beta;", -1, "1.20", "", T_WORD},
        {"123.4;", 0, nullptr, "\n        Error 94: version number must contain period", T_SEMI},
        {"1;", 0, nullptr, "\n        Error 94: version number must contain period", T_SEMI},
        {".5;", 0, nullptr, e95, T_SEMI},
        {"  ;", 0, ";", e95, T_WORD},  // the ';' itself was the lexeme
        {"1.;", 0, nullptr, "\n        Error 90: digit must follow '.' in version number", T_SEMI},
        {"12.;", 0, nullptr, "\n        Error 92: digit must follow '.' in version number", T_SEMI},
        {"1.234;", 0, nullptr, "\n        Error 91: only two digits may follow '.' in version number", T_SEMI},
        {"12.3456;", 0, nullptr, "\n        Error 93: only two digits may follow '.' in version number", T_SEMI},
        {"1..2;", 0, nullptr, "\n        Error 90: digit must follow '.' in version number", T_SEMI},
    };
    for (const row& r : rows) check(scanversion, r);
}

TEST_F(values, date) {
    // Years 51 to 99 gain 1900, and the rows sit on both edges: 51 becomes 1951, but 50 stays 0050
    // and 100 stays 0100. Month 65537 comes out as 01, its low 16 bits. The terminator is found
    // after 250 blanks but not after 251, and that failure still leaves the semicolon to be read
    // next.
    const row rows[] = {
        {" 12/31/85;", -1, "12/31/1985", "", T_SEMI},
        {"1/2/1985;", -1, "01/02/1985", "", T_SEMI},
        {" 12 / 31 / 85;", -1, "12/31/1985", "", T_SEMI},
        {"\r\n3/5/86;", -1, "03/05/1986", "", T_SEMI},
        {"1/1/51;", -1, "01/01/1951", "", T_SEMI},
        {"1/1/99;", -1, "01/01/1999", "", T_SEMI},
        {"1/1/50;", -1, "01/01/0050", "", T_SEMI},
        {"1/1/0;", -1, "01/01/0000", "", T_SEMI},
        {"1/1/100;", -1, "01/01/0100", "", T_SEMI},
        {"1/1/-5;", -1, "01/01/-005", "", T_SEMI},
        {"1/1/12345;", -1, "01/01/12345", "", T_SEMI},
        {"2/30/85;", -1, "02/30/1985", "", T_SEMI},
        {"65537/2/85;", -1, "01/02/1985", "", T_SEMI},
        {"12/31/85 extra;", -1, "12/31/1985", "", T_SEMI},
        {"1/2/3/4;", -1, "01/02/0003", "", T_SEMI},
        {"+1/+2/+3;", -1, "01/02/0003", "", T_SEMI},
        {"13/1/85;", 0, "untouched", "", T_SEMI},
        {"12/0/85;", 0, "untouched", "", T_SEMI},
        {"12/32/85;", 0, "untouched", "", T_SEMI},
        {"0/1/85;", 0, "untouched", "", T_SEMI},
        {"12-31-85;", 0, "untouched", "", T_SEMI},
        {"12/31;", 0, "untouched", "", T_SEMI},
        {"- 1/2/85;", 0, "untouched", "", T_SEMI},
        {"\f1/2/85;", 0, "untouched", "", T_SEMI},
        {std::string(250, ' ') + ";", 0, "untouched", "", T_SEMI},
        {std::string(251, ' ') + ";", 0, "untouched", "\n        Error 55: unable to find date terminator", T_SEMI},
        {" 1/2/85", 0, "untouched", "\n        Error 55: unable to find date terminator", T_WORD},
    };
    for (const row& r : rows) check(scandate, r);
}

TEST_F(values, datetrace) {
    debug = 1;
    opensrc(" 12/31/85;");
    startcapture();
    EXPECT_EQ(-1, scandate());
    // The count of 5 is three numbers plus two separators, and the year is traced as read, before
    // 1900 is added.
    EXPECT_EQ("scanning / 12/31/85;/ in date\nfscanf returns 5 with 12 31 85\n", stopcapture());
    resetglobals();
    // Set again after the reset, so the second trace doesn't depend on debug surviving it.
    debug = 1;
    opensrc("12/x;");
    startcapture();
    EXPECT_EQ(0, scandate());
    // Only 12 and the slash convert before the x stops the scan, hence 2, and the fields not
    // reached print as 0.
    EXPECT_EQ("scanning /12/x;/ in date\nfscanf returns 2 with 12 0 0\n", stopcapture());
}

TEST_F(values, crc) {
    // The result is four uppercase hex digits holding the low 16 bits, so 12345 gives 2345 and -1
    // gives FFFF. Reading stops at the first character that isn't hex: 12g yields 0012 and leaves
    // g as the next token.
    const row rows[] = {
        {" 1a2b;", -1, "1A2B", "", T_SEMI},    {"ab;", -1, "00AB", "", T_SEMI},
        {"12345;", -1, "2345", "", T_SEMI},    {"0x1f;", -1, "001F", "", T_SEMI},
        {"0X1F;", -1, "001F", "", T_SEMI},     {"0x;", -1, "0000", "", T_SEMI},
        {"-1;", -1, "FFFF", "", T_SEMI},       {"+12;", -1, "0012", "", T_SEMI},
        {"0;", -1, "0000", "", T_SEMI},        {"\r\n\tFFFF;", -1, "FFFF", "", T_SEMI},
        {"12g;", -1, "0012", "", T_WORD},      {";", 0, "untouched", "", T_SEMI},
        {"g12;", 0, "untouched", "", T_WORD},  {"-;", 0, "untouched", "", T_SEMI},
        {"\f12;", 0, "untouched", "", T_WORD}, {"   ", 0, "untouched", "", T_WORD},
    };
    for (const row& r : rows) check(scancrc, r);
}

TEST_F(values, filename) {
    // A single token is taken as the name, so A:X.C yields A and leaves the colon, and a lone
    // semicolon becomes the name itself.
    const row rows[] = {
        {" SORT.C;", -1, "SORT.C", "", T_SEMI}, {"A:X.C;", -1, "A", "", T_COLON}, {"DIR/X.C;", -1, "DIR", "", T_OTHER},
        {"A\tB;", -1, "A\tB", "", T_SEMI},      {" ;", -1, ";", "", T_WORD},
    };
    for (const row& r : rows) check(scanfilename, r);
}

}  // namespace
}  // namespace catalist
