// Checking ahead: worker threads check the files of the run before their
// turn, each file's console text and records kept apart, and the driver
// prints them in the run's order. Used by the run driver for runs without
// numbering, traces or fault injection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace catalist {

// One step of the run in its order: a file to check, or a message alone.
struct aheadstep {
    std::string path;   // the file to check; empty for a message
    std::string name;   // its name part
    std::string text;   // the console text: the message, or what the check printed
    std::string list;   // the records the check wrote, as the list file holds them
    std::atomic<bool> ready{false};  // text and list are complete; set by the worker
    void* user = nullptr;  // the caller's own data for the step, for its check function
};

// The worker threads of one run and the window of steps they work on. Steps
// go in with aheadput and come out, in the same order, with aheadtake.
struct aheadpool {
    std::unique_ptr<aheadstep[]> ring;
    std::size_t size = 0;  // steps in the ring
    std::size_t filled = 0, claimed = 0, taken = 0;  // steps put, begun, taken back
    bool stopping = false;
    unsigned idle = 0;        // workers waiting for a step
    bool waiting = false;     // the driver waits for the oldest step (under lock)
    std::mutex lock;
    std::condition_variable work, done;
    std::vector<std::thread> workers;
    void (*check)(aheadstep&) = nullptr;  // what a worker does with a file step
    aheadpool() = default;
    aheadpool(const aheadpool&) = delete;
    aheadpool& operator=(const aheadpool&) = delete;
    ~aheadpool();  // stops the workers after the steps they began
};

// The number of worker threads: CATALIST_THREADS when set (0 or 1: none),
// else the machine's cores, at most 8.
unsigned aheadthreads();

// Starts n workers that run check on each file step, each with its console
// and list file pointed at the step's text and list.
void aheadstart(aheadpool& p, unsigned n, void (*check)(aheadstep&));
// Whether a step can be put without taking one back first.
bool aheadroom(const aheadpool& p);
// Puts a step behind the others; a message step is ready as it is put.
void aheadput(aheadpool& p, aheadstep&& s);
// Whether the oldest step put is complete, so that a take would not wait.
bool aheadready(aheadpool& p);
// Whether a step is waiting to be taken back.
bool aheadwaiting(const aheadpool& p);
// Waits for the oldest step and gives it back; it stays valid until the next take.
aheadstep& aheadtake(aheadpool& p);

}  // namespace catalist
