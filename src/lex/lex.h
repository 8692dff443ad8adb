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

extern std::array<char, LEXSIZE> lexval;  // last lexeme or item, NUL-terminated
extern std::int16_t lasttok;              // the code scantoken returned last

int iswhite(int c);  // 1 for a blank: c as a byte is at most 0x20
int isdelim(int c);  // 1 for 0xFF / * ; " , : space LF CR

// Reads the next lexeme into lexval: one delimiter (consumed), or a word of
// at most LEXMAX characters whose ending character is pushed back. The end of
// the data is the one-byte lexeme 0xFF. Traces under -d.
void fillex();

// fillex, then classify lexval; stores the code in lasttok and returns it.
// For "/" and "*" one look-ahead character is read and consumed either way.
std::int16_t scantoken();

}  // namespace catalist
