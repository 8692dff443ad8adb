// The header lexer: reads lexemes from the source stream into lexval and
// classifies them as token codes. Used by every reader of the header checker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lex/tokens.h"

namespace catalist {

inline constexpr std::size_t LEXSIZE = 250;  // lexval's size
inline constexpr std::size_t LEXMAX = 248;   // the longest word fillex keeps

extern thread_local constinit std::array<char, LEXSIZE> lexval;  // last lexeme or item, NUL-terminated
extern thread_local constinit std::int16_t lasttok;              // the code scantoken returned last
// Characters of the lexeme fillex stored last. A NUL is a blank but no
// delimiter, so a word may hold one: its length is this, not strlen(lexval).
extern thread_local constinit std::size_t lexlen;

inline int iswhite(int c) { return (c & 0xFF) <= 0x20 ? 1 : 0; }  // 1 for a blank: c as a byte is at most 0x20
int isdelim(int c);                                               // 1 for 0xFF / * ; " , : space LF CR

// A table of 256 bytes: true for those a reader may take in bulk, which are
// never CR or 0x1A (the DOS stream converts those) and never one of stops.
struct bulkbytes {
    std::array<bool, 256> ok{};
    constexpr explicit bulkbytes(const char* stops) {
        for (int c = 0; c < 256; ++c) ok[static_cast<std::size_t>(c)] = c != '\r' && c != 0x1A;
        for (; *stops != '\0'; ++stops) ok[static_cast<unsigned char>(*stops)] = false;
    }
};

// A read character (0..255, or -1 for the end) as the byte a reader stores:
// the end becomes 0xFF.
inline char tobyte(int c) { return static_cast<char>(static_cast<unsigned char>(c)); }

// Number fields wrap modulo 65536: -n70000 gives volume 4464, -n40000 gives -25536.
inline std::int16_t wrap16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// A blank of scanned number fields and scan patterns: space, tab, LF, CR only.
inline bool isscanblank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position of the first character of text[pos..end) that is no scan blank.
inline std::size_t skipscanblanks(const char* text, std::size_t end, std::size_t pos) {
    while (pos < end && isscanblank(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

// Writes v as printf's "%0<width>d" does (zeros after the minus sign, width a
// minimum) at out, without a NUL; returns the number of characters, at most 7.
// The readers format their list texts with it: this runs for every header.
std::size_t putnum(char* out, std::int16_t v, int width);

// Reads a number field from text[pos..end): blanks, an optional sign, then
// every digit that follows. On success sets value, advances pos and returns
// true; without a digit returns false, leaves value as it was and pos after
// what it skipped.
bool scannum(const char* text, std::size_t end, std::size_t& pos, std::int16_t& value);

// Reads the next lexeme into lexval: one delimiter (consumed), or a word of
// at most LEXMAX characters whose ending character is pushed back. The end of
// the data is the one-byte lexeme 0xFF. Traces under -d.
void fillex();

// fillex, then classify lexval; stores the code in lasttok and returns it.
// For "/" and "*" one look-ahead character is read and consumed either way.
std::int16_t scantoken();

}  // namespace catalist
