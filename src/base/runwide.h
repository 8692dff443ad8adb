// The run-wide base that every layer may include: the flags the option pass
// sets and the others read, the source and list streams, the console, the
// console text kept in a string, and the run-ending report. Defined in
// runwide.cc; set by the run driver.
//
// Run-wide state, all of it. "Each thread's own" is thread_local: a worker
// that checks files ahead has its own, and the driver's is the real one.
// "Driver's alone" is a plain global that only the driver thread touches.
// "Fixed" is set by the option pass before any worker starts, then only read.
//
//   state                          owner (defined in)        class
//   debug, testonly                base/runwide.cc           fixed
//   nummode, volume                run/run.cc                fixed (volume: -n)
//   fileseq                        run/run.cc                driver's alone
//   listshown                      run/run.cc                driver's alone
//   srcfile, listfile              base/runwide.cc           each thread's own
//   console, consoleerr            base/runwide.cc           each thread's own
//   reports                        base/runwide.cc           driver's alone (fatal)
//   lexval, lasttok, lexlen        lex/lex.cc                each thread's own
//   curfield, onerror              check/block.cc            each thread's own
//   catno                          check/catno.cc            each thread's own
//   numleft, numbatch, the batch   num/num.cc                driver's alone
//   the held console text, list    num/held.cc               driver's alone
//     lines and turns
//   the directory locks held,      num/lock.cc               driver's alone
//     each directory's last spec
//   the leftovers kept, the copy   num/leftover.cc, copy.cc  driver's alone
//     being written
//   faultat, faultcount, faulterr, platform/dosio.cc         driver's alone
//     faultnosync, faultnounnamed,
//     fsrecord (tests)
//   the directories read (dirs)    platform/dirsearch.cc     driver's alone
//   a worker's console and sink    its pool (base/ahead.h)   each thread's own
//   scan's walk and findings       db/scan/scan.cc, scancheck.cc  each thread's own
//   scan's report stream, the      db/scan/scan.cc, store/progress.cc  driver's alone
//     progress line
//
// The one-thread rule (run.cc, onebyone): a run goes one file at a time, with
// no worker, when it numbers, traces or injects faults. Numbering rewrites
// files, counts fileseq, holds its batch and the directory's lock, and a file
// named twice must be read as renumbered: all of it in the run's order on the
// driver's state. Traces are written by the driver between files too
// ("\nExpanding filespec", the option traces), so they could not be kept in
// order with the text of files checked ahead. Fault injection counts file
// operations in one run-wide order (faultcount is the driver's alone): the
// k-th operation means something only when every operation is the driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace catalist {

extern std::int16_t debug;            // -d: trace lines on the console
extern std::int16_t testonly;         // -t or -n: no list records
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

// Console text into a string: the sink of a stream that opentext makes. What
// the stream hands over is appended to *to (dropped while to is null). room is
// the most bytes it takes: from the first write that does not fit, every
// write fails with ENOSPC, as on a full disk (so a test can fill a console).
struct textsink {
    std::string* to = nullptr;
    std::size_t room = static_cast<std::size_t>(-1);
    bool full = false;
};
// A stdio stream for writing, fully buffered in bufsize bytes, whose writes go
// to sink (which must outlive it); fflush hands the buffer over. nullptr when
// it cannot be made (no memory). Closed with std::fclose.
std::FILE* opentext(textsink& sink, std::size_t bufsize);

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
void sayc(int c);                              // one byte, as printf's %c gives it
void sayraw(const char* text, std::size_t n);  // n bytes as they stand

}  // namespace catalist
