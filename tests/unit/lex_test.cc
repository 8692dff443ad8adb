// The lexer: lexemes, token codes, the stream left behind, the -d trace.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lex/lex.h"
#include "run/run.h"
#include "support/fixture.h"
#include "support/testsrc.h"

namespace catalist {
namespace {

// Feeds bytes to the lexer and checks the result of one call after another. fillex puts the next
// lexeme into lexval; scantoken calls it, turns the lexeme into a token code and leaves that code
// in lasttok as well. The calls within a row share one open source, so each starts where the one
// before stopped. The byte classes are checked on their own, and a last test holds putnum against
// snprintf.
class lexer : public fresh {};

TEST_F(lexer, tokensequences) {
    struct row {
        const char* name;
        std::string in;
        std::vector<std::int16_t> toks;
    };
    const row rows[] = {
        {"opener glued to HEADER", "/*HEADER:", {T_COMOPEN, T_HEADER, T_COLON}},
        {"2nd star is look-ahead", "**/", {T_OTHER, T_OTHER, T_WORD}},
        {"slash blank star", "/ *x", {T_OTHER, T_OTHER, T_WORD}},
        {"closer then semicolon", "*/;", {T_COMCLOSE, T_SEMI}},
        {"punctuation", ";:\",", {T_SEMI, T_COLON, T_QUOTE, T_COMMA}},
        {"keywords",
         "TITLE VERSION DATE DESCRIPTION KEYWORDS SYSTEM FILENAME WARNINGS",
         {T_TITLE, T_VERSION, T_DATE, T_DESCRIPTION, T_KEYWORDS, T_SYSTEM, T_FILENAME, T_WARNINGS}},
        {"more keywords",
         "CRC SEE-ALSO AUTHORS COMPILERS REFERENCES ENDREF CITATION HEADER",
         {T_CRC, T_SEEALSO, T_AUTHORS, T_COMPILERS, T_REFERENCES, T_ENDREF, T_CITATION, T_HEADER}},
        {"mixed case is a word", "Title title TITLEX", {T_WORD, T_WORD, T_WORD}},
        {"tab glued to keyword", "TITLE\t:", {T_WORD, T_COLON}},
        {"tab before keyword", "\tTITLE:", {T_TITLE, T_COLON}},
        {"slash at the end", "/", {T_OTHER, T_WORD, T_WORD}},
        {"end of data forever", "", {T_WORD, T_WORD, T_WORD}},
        {"text behind 0x1A",
         "TITLE\x1A"
         "DATE",
         {T_TITLE, T_WORD}},
        {"CR LF is one LF", "TITLE\r\n:", {T_TITLE, T_COLON}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        opensrc(r.in);
        for (std::int16_t want : r.toks) {
            EXPECT_EQ(want, scantoken());
            EXPECT_EQ(want, lasttok);
        }
    }
}

TEST_F(lexer, lexemes) {
    struct row {
        const char* name;
        std::string in;
        std::vector<std::string> lexemes;
    };
    // The end of the data comes back as the one-byte lexeme 0xFF, again and again. A real 0xFF in
    // the source looks the same but does not stop the reading: cd still follows it. A control
    // character such as 0x01 is skipped before a word but kept inside one, since it is white space
    // and not a delimiter.
    const row rows[] = {
        {"version then semicolon", "1.20;", {"1.20", ";"}},
        {"letters then the end", "abc", {"abc", "\xFF", "\xFF"}},
        {"high bytes and DEL are word characters", "\x7F\x80\xFE;", {"\x7F\x80\xFE", ";"}},
        {"byte 0xFF ends a word",
         "ab\xFF"
         "cd",
         {"ab", "\xFF", "cd"}},
        {"lone CR ends a word and is skipped", "ab\rcd", {"ab", "cd"}},
        {"control characters join a word",
         "a\x01"
         "b c",
         {"a\x01"
          "b",
          "c"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        resetglobals();
        opensrc(r.in);
        for (const std::string& want : r.lexemes) {
            fillex();
            EXPECT_EQ(want, std::string(lexval.data()));
        }
    }
}

TEST_F(lexer, cutswordafter248) {
    // The lengths lie just below, at and just above the limit, and far beyond it.
    for (std::size_t len : {247u, 248u, 249u, 300u}) {
        SCOPED_TRACE(len);
        resetglobals();
        opensrc(std::string(len, 'w') + ";");
        fillex();
        EXPECT_EQ(std::min<std::size_t>(len, LEXMAX), std::string(lexval.data()).size());
        fillex();
        // A word that is too long is split, not shortened: the next fillex goes on with the rest.
        // With the limit at 248, as the test's name has it, 300 letters come as 248 and then 52,
        // and the ';' is still found after them.
        if (len > LEXMAX) {
            EXPECT_EQ(std::string(len - LEXMAX, 'w'), std::string(lexval.data()));
            fillex();
        }
        EXPECT_STREQ(";", lexval.data());
    }
}

TEST_F(lexer, blanksanddelimiters) {
    // Each class as literal bytes, with the bytes on both sides of each run.
    struct row {
        int c;
        int white, delim;
    };
    // The two classes overlap only in LF, CR and the blank. Other control characters are white
    // space without ending a word; the quote, '*', ',', '/', ':', ';' and 0xFF end a word without
    // being white space.
    const row rows[] = {
        {0x00, 1, 0}, {0x01, 1, 0}, {0x09, 1, 0}, {0x0A, 1, 1}, {0x0B, 1, 0}, {0x0C, 1, 0}, {0x0D, 1, 1},
        {0x0E, 1, 0}, {0x1A, 1, 0}, {0x1F, 1, 0}, {0x20, 1, 1}, {0x21, 0, 0}, {0x22, 0, 1}, {0x23, 0, 0},
        {0x29, 0, 0}, {0x2A, 0, 1}, {0x2B, 0, 0}, {0x2C, 0, 1}, {0x2D, 0, 0}, {0x2E, 0, 0}, {0x2F, 0, 1},
        {0x30, 0, 0}, {0x39, 0, 0}, {0x3A, 0, 1}, {0x3B, 0, 1}, {0x3C, 0, 0}, {0x41, 0, 0}, {0x7E, 0, 0},
        {0x7F, 0, 0}, {0x80, 0, 0}, {0xA0, 0, 0}, {0xFE, 0, 0}, {0xFF, 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.c);
        EXPECT_EQ(r.white, iswhite(r.c));
        EXPECT_EQ(r.delim, isdelim(r.c));
    }
    // And no other byte is a delimiter: exactly ten are.
    const unsigned char ten[] = {0x0A, 0x0D, 0x20, 0x22, 0x2A, 0x2C, 0x2F, 0x3A, 0x3B, 0xFF};
    // c is an int running from 0 to 255, so high bytes are passed as positive values. White space
    // is exactly the values below 0x21.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        bool listed = false;
        for (unsigned char d : ten) listed = listed || d == c;
        EXPECT_EQ(listed ? 1 : 0, isdelim(c));
        EXPECT_EQ(c < 0x21 ? 1 : 0, iswhite(c));
    }
}

TEST_F(lexer, debugtrace) {
    opensrc(" \tHEADER:");
    debug = 1;
    startcapture();
    EXPECT_EQ(T_HEADER, scantoken());
    std::string out = stopcapture();
    // Only the bytes up to the first one that is not white space are traced, in hex: 20, 09 and 48
    // for the H. The rest of HEADER is read without a getc line.
    EXPECT_EQ(
        "\nfillex entered\n  getc=20\n  getc=09\n  getc=48\nwhitespace loop passed"
        "\nfillex exited lexval = /HEADER/\nat scantoken start, lexval=/HEADER/"
        "\nscantoken returns 2 /HEADER/",
        out);
    debug = 0;
}

}  // namespace
}  // namespace catalist

namespace catalist {
namespace {

// putnum formats as printf's "%0<width>d" does, for every 16-bit value.
TEST(putnum, asprintfzeropadded) {
    // The width is a minimum and counts the sign: -5 at width 3 gives -05, while -32768 keeps all
    // six characters at each width.
    for (int width : {2, 3, 4}) {
        // v is an int because a 16-bit counter could never pass 32767, and the loop would not end.
        for (int v = -32768; v <= 32767; ++v) {
            char want[16];
            std::snprintf(want, sizeof want, "%0*d", width, v);
            char got[16];
            // putnum returns the length, and the terminator is added here so that got can be
            // compared as a string.
            std::size_t n = putnum(got, static_cast<std::int16_t>(v), width);
            got[n] = '\0';
            if (std::string(want) != got) {
                ADD_FAILURE() << "width " << width << " value " << v << ": " << got << " want " << want;
                // Stops at the first mismatch, since one mistake could otherwise be reported for
                // thousands of values.
                return;
            }
        }
    }
}

}  // namespace
}  // namespace catalist
