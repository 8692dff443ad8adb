// The list-file reader of catadb: turns the bytes of a list file into its
// records, or says which line of which file is bad. No database here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace catalist {

// One value of a list file: its record code, the catalog number in normal
// form with its disk and file numbers, and the value text. A text that ran
// over several lines of the file holds LF where the lines broke.
struct listrecord {
    std::int16_t code = 0;
    std::string catno;
    std::int16_t disk = 0, file = 0;
    std::string text;
    long line = 0;  // the file's line on which the record begins, from 1
};

// Why a list file is refused: its name, the line (from 1) and the reason.
struct listerror {
    std::string file;
    long line = 0;
    std::string msg;
};

// Reads the catalog number in normal form "ZEB%03d.%02d" (ZEB101.07,
// ZEB-05.04, ZEB1000.100) from the whole of text; -1 and the numbers, or 0
// for any other text (ZEB0101.07, ZEB101.7, zeb101.07, ZEB101.07x).
std::int16_t parsecatno(const std::string& text, std::int16_t& disk, std::int16_t& file);

// Whether code is one a list record can carry: 5 to 16, 20, 21 or 23.
bool isreccode(int code);

// Parses the bytes of a list file named name. Two forms are read:
// - records "%3d %9s %s", each line ending in CR LF or LF; a line that does
//   not begin with a record code in three columns, a blank, a catalog number
//   and a blank continues the record before it;
// - the one-line headers of numbering mode, "/* HEADER: ZEB%03d.%02d;
//   FILENAME: %s; */", each read as a FILENAME record (code 11).
// The first line decides the form. The file may end in one byte 0x1A.
// Returns -1 and appends the records to out, or 0 and fills err; out is left
// as it was on failure.
std::int16_t parselist(const std::string& data, const std::string& name,
                       std::vector<listrecord>& out, listerror& err);

// Reads the file at path and parses it; a file that cannot be read is
// refused with line 0 and the system's reason.
std::int16_t readlist(const std::string& path, std::vector<listrecord>& out, listerror& err);

}  // namespace catalist
