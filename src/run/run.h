// Run control: the run-wide flags and streams, the console helpers, fatal,
// and the driver that main calls. Every subsystem reads the flags and streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dosio.h"

namespace catalist {

extern std::int16_t debug;     // -d: trace lines on standard output
extern std::int16_t testonly;  // -t or -n: no list records
extern std::int16_t nummode;   // -n: numbering mode
extern std::int16_t volume;    // the volume given with -n
extern std::int16_t fileseq;   // files opened so far in numbering mode
extern dosin srcfile;          // the source file being read
extern dosout listfile;        // the list file

// Number fields wrap modulo 65536: -n70000 gives volume 4464, -n40000 gives -25536.
inline std::int16_t wrap16(std::uint32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// A blank of scanned number fields and scan patterns: space, tab, LF, CR only.
inline bool isscanblank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a number field from text[pos..end): blanks, an optional sign, then
// every digit that follows. On success sets value, advances pos and returns
// true; without a digit returns false, leaves value as it was and pos after
// what it skipped.
bool scannum(const char* text, std::size_t end, std::size_t& pos, std::int16_t& value);

// Thrown by fatal; main returns its status.
struct runend {
    int status;
};

// The run-ending report: flushes standard output, writes "\nABORT:- ", the
// message and "\n" to standard error, and throws runend{255}.
[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* fmt, ...);

// Console output on standard output; trace writes only while debug is set.
[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...);
[[gnu::format(printf, 1, 2)]] void trace(const char* fmt, ...);
void sayc(int c);  // one byte, as printf's %c gives it

// The names of the files that spec matches, sorted by their bytes; none when
// nothing matches or the directory cannot be read.
std::vector<std::string> expandspec(const std::string& spec);

// The list file's first opening; fatal when it cannot be created.
void openlist(const std::string& name, const std::string& shown);

// The whole run: options, list file, specifications, end. Returns the exit status.
int run(int argc, char** argv);

// Closes what the run left open after fatal, writing out the list file's buffer.
void closeall();

}  // namespace catalist
