// The progress line on standard error: drawn as CR, erase-line and the
// text, so that each drawing replaces the last; cleared the same way before
// another line is written to the terminal and drawn again after it. The
// state is the process's one line; only the thread that stores draws it.
#include "db/store/progress.h"

#include <atomic>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

namespace catadb {

namespace {

constexpr const char* CLEAR = "\r\033[K";

struct lineshown {
    int on = -1;         // -1 not asked yet, else whether stderr is a terminal
    bool drawn = false;  // the line is on the screen
    std::string text;    // what it shows (with "catadb: ")
};
lineshown line;

// The columns of the terminal on standard error, or 80.
std::size_t width() {
    struct winsize ws {};
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void draw() {
    // One column short of the width: a line that fills the last column
    // wraps on some terminals, and CR would then go back to the wrong row.
    std::size_t w = width();
    std::string t = line.text.size() >= w ? line.text.substr(0, w > 1 ? w - 1 : 0) : line.text;
    std::fprintf(stderr, "%s%s", CLEAR, t.c_str());
    std::fflush(stderr);
    line.drawn = true;
}

void clear() {
    if (!line.drawn) return;
    std::fputs(CLEAR, stderr);
    std::fflush(stderr);
    line.drawn = false;
}

bool isterminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

}  // namespace

std::chrono::steady_clock::time_point progressclock() {
#ifdef CATADB_TESTHOOKS
    static const long step = [] {
        const char* v = std::getenv("CATADB_TEST_CLOCK");
        if (v == nullptr || *v == '\0') return -1L;
        char* end = nullptr;
        long ms = std::strtol(v, &end, 10);
        return *end == '\0' && ms >= 0 ? ms : -1L;
    }();
    static std::atomic<long> reads{0};
    if (step >= 0) return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(step * reads++);
#endif
    return std::chrono::steady_clock::now();
}

bool progressmeter::ready() { return progresson() && due(progressclock()); }

bool progressmeter::due(std::chrono::steady_clock::time_point now) {
    if (std::chrono::duration<double>(now - start).count() < 1.0 ||
        std::chrono::duration<double>(now - last).count() < 0.25) {
        return false;
    }
    last = now;
    return true;
}

double progressmeter::seconds() const { return std::chrono::duration<double>(progressclock() - start).count(); }

bool progresson() {
    if (line.on < 0) line.on = isterminal(stderr) ? 1 : 0;
    return line.on == 1;
}

void progressshow(const std::string& text) {
    if (!progresson()) return;
    std::fflush(stdout);
    line.text = "catadb: " + text;
    draw();
}

void progressend() {
    clear();
    line.text.clear();
}

void progressput(std::FILE* f, const std::string& s) {
    bool aside = line.drawn && (f == stderr || isterminal(f));
    if (aside) clear();
    if (f == stderr) std::fflush(stdout);
    std::fwrite(s.data(), 1, s.size(), f);
    if (aside) {
        std::fflush(f);
        draw();
    }
}

void progresssay(const std::string& msg) { progressput(stderr, "catadb: " + msg + "\n"); }

std::string progressfigures(double done, double total, double seconds) {
    char buf[64];
    double part = total > 0 ? done / total : 0;
    if (part > 1) part = 1;
    int pct = static_cast<int>(part * 100);
    if (part < 0.01 || seconds < 0.5) {
        std::snprintf(buf, sizeof buf, "%d%%", pct);
        return buf;
    }
    long left = static_cast<long>(seconds * (1 - part) / part + 0.5);
    if (left < 100) {
        std::snprintf(buf, sizeof buf, "%d%%, %ld s left", pct, left);
    } else {
        std::snprintf(buf, sizeof buf, "%d%%, %ld min left", pct, (left + 30) / 60);
    }
    return buf;
}

}  // namespace catadb
