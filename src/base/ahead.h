// Checking ahead: worker threads that run a check on the files of a run
// before their turn, each file's console text, records and result kept in its
// step, and the driver that takes the steps back in the run's order. Used by
// catalist's driver and by catadb's scan; the one-thread rule that says when
// catalist uses it is in base/runwide.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/runwide.h"

namespace catalist {

inline constexpr std::uint32_t AHEADWINDOW = 512;  // steps put and not yet taken back (a power of 2)
// A driver that has to wait sleeps until this many of the oldest steps could
// be done, not each one: one wake-up for a run of files.
inline constexpr std::uint32_t AHEADBATCH = 64;
// Sleeping workers are woken once this many steps wait for them, or when the
// driver is about to wait itself.
inline constexpr std::uint32_t AHEADWAKE = 16;

struct aheadnone {};  // the result of a step whose check gives nothing but text and records

// One step of the run in its order: a file to check, or a message alone.
template <class R>
struct alignas(64) aheadstep {
    std::string path;                     // the file to check; empty for a message
    std::string name;                     // its name part
    std::string text;                     // the console text: the message, or what the check printed
    std::string list;                     // the records the check wrote, as the list file holds them
    R result{};                           // what the check gives the caller besides text and records
    std::exception_ptr failure;           // what the check threw, thrown again at the take
    std::atomic<std::uint32_t> ready{0};  // 1: text, list and result are complete
};

// The worker threads of one run and the window of steps they work on. Steps
// go in with aheadslot and aheadput and come out, in the same order, with
// aheadtake. Only the driver (the thread that made the pool) calls these.
// Workers claim steps by counting claimed up, never under a lock; they sleep
// only when no step waits, and the driver only when the steps it needs are
// not done.
template <class R>
struct aheadpool {
    std::unique_ptr<aheadstep<R>[]> ring;
    std::atomic<std::uint32_t> filled{0}, claimed{0};  // steps put, begun (both wrap)
    std::uint32_t taken = 0;                           // steps taken back: the driver's alone
    std::atomic<std::uint32_t> sleepers{0};            // workers asleep or about to be
    std::atomic<std::uint32_t> bell{0};                // rung to wake them
    std::atomic<std::uint32_t> waitfor{0};             // the step the driver sleeps on, when asleep
    std::atomic<bool> asleep{false};
    std::atomic<bool> stopping{false};
    void (*check)(aheadstep<R>&) = nullptr;  // what a worker does with a file step
    std::vector<textsink> sinks;             // each worker's console, into the step's text
    std::vector<std::FILE*> consoles;
    std::vector<std::thread> workers;
    aheadpool() = default;
    aheadpool(const aheadpool&) = delete;
    aheadpool& operator=(const aheadpool&) = delete;
    ~aheadpool();  // stops the workers after the steps they began
};

// The number of worker threads: CATALIST_THREADS when set (0 or 1: none),
// else the cores the process may run on, at most 8.
unsigned aheadthreads();

// Checks the step's file in the calling worker: its console writes go through
// sink into text, its list file into list; what check throws is kept in
// failure, and the thread's source stream is closed after it.
template <class R>
void aheadrun(aheadstep<R>& s, textsink& sink, void (*check)(aheadstep<R>&)) {
    sink.to = &s.text;
    dsinkto(listfile, &s.list);
    // Any failure crosses to the driver as a value and is thrown again there,
    // at the step's turn: nothing is swallowed.
    try {
        check(s);
    } catch (...) {
        s.failure = std::current_exception();
        dclose(srcfile);
    }
    std::fflush(console);
    dsinkto(listfile, nullptr);
    sink.to = nullptr;
}

template <class R>
void aheadwork(aheadpool<R>* p, std::size_t k) {
    // A descriptor table of this worker's own: the files it opens and closes
    // do not contend with the other workers' for the process's one table.
    downtable();
    console = p->consoles[k];
    for (;;) {
        std::uint32_t c = p->claimed.load(std::memory_order_relaxed);
        if (p->stopping.load(std::memory_order_relaxed)) break;  // steps not begun are not wanted
        if (c != p->filled.load(std::memory_order_acquire)) {
            if (!p->claimed.compare_exchange_weak(c, c + 1, std::memory_order_acquire, std::memory_order_relaxed))
                continue;
            aheadstep<R>& s = p->ring[c % AHEADWINDOW];
            if (!s.path.empty()) aheadrun(s, p->sinks[k], p->check);
            // The driver sets waitfor before it looks at ready, and this
            // worker ready before it looks at waitfor: one sees the other.
            s.ready.store(1);
            if (p->asleep.load() && p->waitfor.load() == c) s.ready.notify_one();
            continue;
        }
        // Nothing to claim. The driver reads sleepers after it counts filled
        // up, so either it sees this worker or this worker sees the new step.
        std::uint32_t rung = p->bell.load(std::memory_order_acquire);
        p->sleepers.fetch_add(1);
        if (p->claimed.load() == p->filled.load() && !p->stopping.load()) p->bell.wait(rung);
        p->sleepers.fetch_sub(1);
    }
    console = stdout;
}

// Wakes the sleeping workers when a step waits for them.
template <class R>
void aheadwake(aheadpool<R>& p) {
    if (p.sleepers.load() == 0 || p.claimed.load() == p.filled.load()) return;
    p.bell.fetch_add(1, std::memory_order_release);
    p.bell.notify_all();
}

// Starts n workers that run check on each file step, each with its console
// and list file pointed at the step's text and list. Throws std::bad_alloc
// when a worker's console cannot be made.
template <class R>
void aheadstart(aheadpool<R>& p, unsigned n, void (*check)(aheadstep<R>&)) {
    p.ring = std::make_unique<aheadstep<R>[]>(AHEADWINDOW);
    p.check = check;
    p.sinks.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        std::FILE* f = opentext(p.sinks[i], 1 << 15);
        if (f == nullptr) throw std::bad_alloc();
        p.consoles.push_back(f);
    }
    for (unsigned i = 0; i < n; ++i) p.workers.emplace_back(aheadwork<R>, &p, i);
}

// Whether a step can be put without taking one back first.
template <class R>
bool aheadroom(const aheadpool<R>& p) {
    return p.filled.load(std::memory_order_relaxed) - p.taken < AHEADWINDOW;
}

// The slot of the next step, emptied (text, list and failure; path, name and
// result are the caller's to set). Needs room; the step is put by aheadput.
template <class R>
aheadstep<R>& aheadslot(aheadpool<R>& p) {
    // The slot at filled is no worker's until filled counts past it, and the
    // step that used it last has been taken back.
    aheadstep<R>& s = p.ring[p.filled.load(std::memory_order_relaxed) % AHEADWINDOW];
    s.text.clear();
    s.list.clear();
    s.failure = nullptr;
    s.ready.store(0, std::memory_order_relaxed);
    return s;
}

// Puts the slot aheadslot gave behind the others. A message step (no path)
// is passed over by the worker that claims it: the slot is that worker's
// until it says the step is ready, so that the slot is not used again under it.
template <class R>
void aheadput(aheadpool<R>& p) {
    std::uint32_t f = p.filled.load(std::memory_order_relaxed);
    p.filled.store(f + 1);
    if (p.sleepers.load() > 0 && f + 1 - p.claimed.load() >= AHEADWAKE) aheadwake(p);
}

// Whether the oldest step put is complete, so that a take would not wait.
template <class R>
bool aheadready(const aheadpool<R>& p) {
    return p.taken != p.filled.load(std::memory_order_relaxed) &&
           p.ring[p.taken % AHEADWINDOW].ready.load(std::memory_order_acquire) != 0;
}

// Whether a step is waiting to be taken back.
template <class R>
bool aheadwaiting(const aheadpool<R>& p) {
    return p.taken != p.filled.load(std::memory_order_relaxed);
}

// Sleeps until step i is done; the worker that does it wakes the driver.
template <class R>
void aheadsleep(aheadpool<R>& p, std::uint32_t i) {
    std::atomic<std::uint32_t>& ready = p.ring[i % AHEADWINDOW].ready;
    p.waitfor.store(i);
    p.asleep.store(true);
    while (ready.load() == 0) ready.wait(0);
    p.asleep.store(false);
}

// Waits for the oldest step and gives it back, or throws what its check
// threw. The step stays valid until the next aheadslot, which may use its
// slot again.
template <class R>
aheadstep<R>& aheadtake(aheadpool<R>& p) {
    aheadstep<R>& s = p.ring[p.taken % AHEADWINDOW];
    if (s.ready.load(std::memory_order_acquire) == 0) {
        aheadwake(p);
        // Sleep until a run of the oldest steps could be done, then on any
        // of them still going.
        std::uint32_t ahead = p.filled.load(std::memory_order_relaxed) - p.taken;
        aheadsleep(p, p.taken + (ahead < AHEADBATCH ? ahead : AHEADBATCH) - 1);
        aheadsleep(p, p.taken);
    }
    ++p.taken;
    if (s.failure != nullptr) std::rethrow_exception(s.failure);
    return s;
}

template <class R>
aheadpool<R>::~aheadpool() {
    stopping.store(true);
    bell.fetch_add(1);
    bell.notify_all();
    for (std::thread& t : workers) t.join();
    for (std::FILE* f : consoles) std::fclose(f);
}

}  // namespace catalist
