// What a list file holds, written once for catalist, which writes it, and
// catadb, which reads it back: the limits of the values, the printed form of
// a catalog number and the one-line header that numbering mode writes for a
// file without a header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace catalist {

inline constexpr std::size_t ITEMMAX = 40;  // characters of a list item
inline constexpr int STRLINES = 15;         // lines of a quoted string
inline constexpr int LINEREADS = 80;        // reads that cut a string line

// A catalog number in its printed form, ZEB, the disk in at least three
// digits, '.', the file in at least two (ZEB101.07, ZEB-12.-03): at most 16
// characters and the NUL, so it is never cut.
inline std::array<char, 20> catnotext(std::int16_t disk, std::int16_t file) {
    std::array<char, 20> s{};
    std::snprintf(s.data(), s.size(), "ZEB%03d.%02d", disk, file);
    return s;
}

// Numbering mode's line for a file without a header: volume, sequence number
// and the name part as shown. catalist reads it back as a header.
inline constexpr const char* NUMLINE = "/* HEADER: ZEB%03d.%02d; FILENAME: %s; */\n";
inline constexpr const char* NUMLINEOPEN = "/* HEADER: ";   // up to the number
inline constexpr const char* NUMLINENAME = "; FILENAME: ";  // between number and name
inline constexpr const char* NUMLINECLOSE = "; */";         // after the name

}  // namespace catalist
