// Checking ahead: the number of worker threads a run starts. The pool itself
// is a template in ahead.h, its steps holding each caller's own result.
#include "base/ahead.h"

#include <sched.h>

#include <cstdlib>

namespace catalist {

namespace {

inline constexpr unsigned MAXTHREADS = 8;

}  // namespace

unsigned aheadthreads() {
    if (const char* v = std::getenv("CATALIST_THREADS"); v != nullptr && *v != '\0') {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        if (end != nullptr && *end == '\0') return n > 64 ? 64 : static_cast<unsigned>(n);
    }
    // The cores this process may run on (taskset, a container's share), not
    // all the machine has: more workers than cores take turns on them, and a
    // worker put aside with the oldest step in hand holds up the whole run.
    unsigned n = 0;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : (n > MAXTHREADS ? MAXTHREADS : n);
}

}  // namespace catalist
