// Checking ahead: a bounded window of steps, worker threads that check the
// file steps in it, and the driver that takes them back in order. Each worker
// has its own source stream, lexeme buffer and console (run-wide globals are
// each thread's own); its console writes into the step's text.
#include "run/ahead.h"

#include <cstdio>
#include <cstdlib>

#include "base/runwide.h"

namespace catalist {

namespace {

inline constexpr std::size_t WINDOW = 512;  // steps put and not yet taken back
inline constexpr unsigned MAXTHREADS = 8;

thread_local std::string* consoleto = nullptr;  // where a worker's console writes go

ssize_t towrite(void*, const char* buf, std::size_t n) {
    if (consoleto != nullptr) consoleto->append(buf, n);
    return static_cast<ssize_t>(n);
}

void workerloop(aheadpool* p) {
    cookie_io_functions_t io{};
    io.write = towrite;
    std::FILE* out = ::fopencookie(nullptr, "w", io);
    if (out == nullptr) std::abort();
    std::setvbuf(out, nullptr, _IOFBF, 1 << 15);
    console = out;
    for (;;) {
        std::unique_lock<std::mutex> hold(p->lock);
        ++p->idle;
        p->work.wait(hold, [p] { return p->stopping || p->claimed < p->filled; });
        --p->idle;
        if (p->stopping) break;  // the run ends: steps not begun are not wanted
        aheadstep& s = p->ring[p->claimed++ % p->size];
        hold.unlock();
        if (!s.path.empty()) {
            consoleto = &s.text;
            dsinkto(listfile, &s.list);
            p->check(s);
            std::fflush(console);
            dsinkto(listfile, nullptr);
            consoleto = nullptr;
        }
        // The driver reads ready without the lock while it has work of its
        // own; it sets waiting under the lock before it sleeps on done.
        s.ready.store(true, std::memory_order_release);
        hold.lock();
        bool wake = p->waiting;
        hold.unlock();
        if (wake) p->done.notify_one();
    }
    std::fclose(out);
    console = stdout;
}

}  // namespace

unsigned aheadthreads() {
    if (const char* v = std::getenv("CATALIST_THREADS"); v != nullptr && *v != '\0') {
        char* end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        if (end != nullptr && *end == '\0') return n > 64 ? 64 : static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : (n > MAXTHREADS ? MAXTHREADS : n);
}

void aheadstart(aheadpool& p, unsigned n, void (*check)(aheadstep&)) {
    p.ring = std::make_unique<aheadstep[]>(WINDOW);
    p.size = WINDOW;
    p.check = check;
    for (unsigned i = 0; i < n; ++i) p.workers.emplace_back(workerloop, &p);
}

bool aheadroom(const aheadpool& p) { return p.filled - p.taken < p.size; }

void aheadput(aheadpool& p, aheadstep&& s) {
    // The slot at filled is no worker's until filled grows past it.
    aheadstep& slot = p.ring[p.filled % p.size];
    slot.path = std::move(s.path);
    slot.name = std::move(s.name);
    slot.text = std::move(s.text);
    slot.list = std::move(s.list);
    slot.user = s.user;
    slot.ready.store(false, std::memory_order_relaxed);
    bool wake;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        ++p.filled;
        wake = p.idle > 0;  // a busy worker takes the next step by itself
    }
    if (wake) p.work.notify_one();
}

bool aheadready(aheadpool& p) {
    return p.taken < p.filled && p.ring[p.taken % p.size].ready.load(std::memory_order_acquire);
}

bool aheadwaiting(const aheadpool& p) { return p.taken < p.filled; }

aheadstep& aheadtake(aheadpool& p) {
    aheadstep& s = p.ring[p.taken % p.size];
    if (!s.ready.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> hold(p.lock);
        p.waiting = true;
        p.done.wait(hold, [&s] { return s.ready.load(std::memory_order_acquire); });
        p.waiting = false;
    }
    ++p.taken;
    return s;
}

aheadpool::~aheadpool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    work.notify_all();
    for (std::thread& t : workers) t.join();
}

}  // namespace catalist
