// The run-wide flags and streams, the console and fatal. Owns them; the run
// driver sets the flags once, every layer reads them.
#include "base/runwide.h"

#include <cstdarg>

namespace catalist {

std::int16_t debug = 0;
std::int16_t testonly = 0;
dosin srcfile;
dosout listfile;
std::FILE* console = stdout;
std::FILE* reports = stderr;

void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(console, fmt, ap);
    va_end(ap);
}

void trace(const char* fmt, ...) {
    if (debug == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(console, fmt, ap);
    va_end(ap);
}

void sayc(int c) { std::putc(c & 0xFF, console); }

void fatal(const char* fmt, ...) {
    std::fflush(console);
    std::fputs("\nABORT:- ", reports);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(reports, fmt, ap);
    va_end(ap);
    std::fputs("\n", reports);
    std::fflush(reports);
    throw runend{255};
}

}  // namespace catalist
