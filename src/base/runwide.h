// The run-wide base that every layer may include: the flags the option pass
// sets and the others read, the source and list streams, the console and the
// run-ending report. Defined in runwide.cc; set by the run driver.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace catalist {

extern std::int16_t debug;     // -d: trace lines on the console
extern std::int16_t testonly;  // -t or -n: no list records
extern thread_local dosin srcfile;    // the source file being read
extern thread_local dosout listfile;  // the list file

// Where the console text goes (standard output) and where the run-ending
// report goes (standard error). A test may point either at a file.
//
// The stream and console state is each thread's own: a thread that checks
// files ahead of their turn reads its own source file and writes its console
// text and records into buffers that the driver prints in the run's order.
// The flags are set before any such thread starts and only read after.
extern thread_local std::FILE* console;
extern std::FILE* reports;
// The system's reason for the console's first failed write (an errno value),
// 0 while every write went through. Set by say, trace, sayc and flushconsole.
extern thread_local constinit int consoleerr;
// Writes out what the console buffers; consoleerr is set when that fails.
void flushconsole();

// Thrown by fatal; main returns its status.
struct runend {
    int status;
};

// The run-ending report: flushes the console, writes "\nABORT:- ", the
// message and "\n" to the report stream, and throws runend{255}.
[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* fmt, ...);

// Console output; trace writes only while debug is set.
[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...);
[[gnu::format(printf, 1, 2)]] void trace(const char* fmt, ...);
void sayc(int c);  // one byte, as printf's %c gives it
void sayraw(const char* text, std::size_t n);  // n bytes as they stand

}  // namespace catalist
