// The list-file reader of catadb: turns the bytes of a list file into its
// records, one at a time, or says which line of which file is bad. It accepts
// only what catalist writes. No database here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace catadb {

// One value of a list file: its record code, the catalog number in normal
// form with its disk and file numbers, and the value text. A list item that
// ran over several lines of the file holds LF where the lines broke.
struct listrecord {
    std::int16_t code = 0;
    std::string catno;
    std::int16_t disk = 0, file = 0;
    std::string text;
    long line = 0;        // the file's line on which the record begins, from 1
    bool header = false;  // a numbering-mode header line: an entry of its own
};

// Why a list file is refused (or, for a warning, what is odd about it): its
// name, the line (from 1; 0 for the whole file) and the reason.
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

// Whether a value of code can run over a line end: a list item (TITLE is
// read as one item too). Every other value is one line of the list file.
bool continues(int code);

// The longest text catalist writes for a record of code, in bytes.
std::size_t valuemax(int code);

// Reads a list file record by record. Two forms are read:
// - records "%3d %9s %s", each line ending in CR LF or LF; only a list item
//   continues on the lines that follow it (a line that is not a record);
// - the one-line headers of numbering mode, "/* HEADER: ZEB%03d.%02d;
//   FILENAME: %s; */", each read as a FILENAME record (code 11).
// The first line decides the form. The file ends in one byte 0x1A; a file
// without it, or without records, is read with a warning.
class listreader {
public:
    listreader() = default;
    listreader(const listreader&) = delete;
    listreader& operator=(const listreader&) = delete;
    ~listreader();

    // Reads the file at path, or standard input for "-" (named listname("-")
    // in err and warnings); false and err (line 0) when it cannot be opened.
    bool open(const std::string& path, listerror& err);
    // Reads data as the contents of a file named name.
    void openbytes(std::string data, const std::string& name);

    // The next record: 1 and rec, 0 at the end, or -1 and err.
    int next(listrecord& rec, listerror& err);

    // Warnings found so far (complete once next has returned 0).
    const std::vector<listerror>& warnings() const { return warns; }
    long bytesread() const { return consumed; }

private:
    bool fill();                                     // more bytes into buf; false at the end
    int getline(std::string& line, listerror& err);  // 1 a line, 0 the end, -1 bad
    int fail(listerror& err, long line, std::string msg);

    std::FILE* f = nullptr;
    std::string name, buf;
    std::size_t pos = 0;
    long lineno = 0, consumed = 0, count = 0;
    bool eof = false, started = false, headers = false, done = false;
    bool havepending = false;
    listrecord pending;
    std::vector<listerror> warns;
};

// The name of the list file at path in messages and in the catalog: path,
// or "standard input" for "-".
std::string listname(const std::string& path);

// Parses the bytes of a whole list file named name: -1 and the records
// appended to out, or 0 and err (out left as it was). Warnings go to warns
// when it is given.
std::int16_t parselist(const std::string& data, const std::string& name, std::vector<listrecord>& out, listerror& err,
                       std::vector<listerror>* warns = nullptr);

}  // namespace catadb
