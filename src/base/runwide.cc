// The run-wide flags and streams, the console, console text into a string
// and fatal. Owns them; the run driver sets the flags once, every layer reads
// them.
#include "base/runwide.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace catalist {

std::int16_t debug = 0;
std::int16_t testonly = 0;
thread_local dosin srcfile;
thread_local dosout listfile;
thread_local std::FILE* console = stdout;
std::FILE* reports = stderr;
thread_local constinit int consoleerr = 0;

namespace {

ssize_t totext(void* cookie, const char* buf, std::size_t n) {
    auto* s = static_cast<textsink*>(cookie);
    std::size_t had = s->to == nullptr ? 0 : s->to->size();
    if (s->full || n > s->room || had > s->room - n) {
        s->full = true;
        errno = ENOSPC;
        return -1;
    }
    if (s->to != nullptr) s->to->append(buf, n);
    return static_cast<ssize_t>(n);
}

// A write that failed keeps its reason: later calls may succeed or leave
// errno alone, so the first failure is the one that explains.
inline void written(int result) {
    if (result < 0 && consoleerr == 0) consoleerr = errno != 0 ? errno : EIO;
}

}  // namespace

std::FILE* opentext(textsink& sink, std::size_t bufsize) {
    cookie_io_functions_t io{};
    io.write = totext;
    std::FILE* f = ::fopencookie(&sink, "w", io);
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, bufsize);
    return f;
}

void flushconsole() { written(std::fflush(console) == 0 && std::ferror(console) == 0 ? 0 : -1); }

void say(const char* fmt, ...) {
    // Most console texts are plain, or a line and a path: no formatting needed.
    if (std::strchr(fmt, '%') == nullptr) {
        written(std::fputs(fmt, console));
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    written(std::vfprintf(console, fmt, ap));
    va_end(ap);
}

void trace(const char* fmt, ...) {
    if (debug == 0) return;
    va_list ap;
    va_start(ap, fmt);
    written(std::vfprintf(console, fmt, ap));
    va_end(ap);
}

void sayraw(const char* text, std::size_t n) {
    if (n > 0) written(std::fwrite(text, 1, n, console) == n ? 0 : -1);
}

void sayc(int c) { written(std::putc(c & 0xFF, console) == EOF ? -1 : 0); }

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
