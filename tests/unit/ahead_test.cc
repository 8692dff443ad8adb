// Checking ahead: steps come back in the order they were put, each with the
// text, records and result its own check made, and a failure thrown in a
// worker is thrown again in the driver at that step's turn.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "base/ahead.h"

namespace catalist {
namespace {

// Prints the path, writes a record and gives the path's length; throws for "bad".
void sizeup(aheadstep<std::size_t>& s) {
    if (s.path == "bad") throw std::runtime_error("bad step");
    say("\n%s", s.path.c_str());
    dputs(s.path.c_str(), listfile);
    dputs("\n", listfile);
    s.result = s.path.size();
}

std::string pathof(std::uint32_t i) { return std::string(i % 7 + 1, 'a') + std::to_string(i); }

TEST(ahead, stepscomebackinorderwiththeirown) {
    // Three windows and a message step now and then, with the driver taking
    // steps back whenever the window is full.
    aheadpool<std::size_t> p;
    aheadstart(p, 4, sizeup);
    const std::uint32_t steps = 3 * AHEADWINDOW + 5;
    std::uint32_t next = 0;
    auto takeone = [&] {
        SCOPED_TRACE(next);
        aheadstep<std::size_t>& s = aheadtake(p);
        if (next % 50 == 0) {
            EXPECT_EQ("message " + std::to_string(next), s.text);
            EXPECT_EQ("", s.list);
        } else {
            std::string want = pathof(next);
            EXPECT_EQ("\n" + want, s.text);
            EXPECT_EQ(want + "\r\n", s.list);
            EXPECT_EQ(want.size(), s.result);
        }
        ++next;
    };
    for (std::uint32_t i = 0; i < steps; ++i) {
        while (!aheadroom(p)) takeone();
        aheadstep<std::size_t>& s = aheadslot(p);
        if (i % 50 == 0) {
            s.path.clear();
            s.text = "message " + std::to_string(i);
        } else {
            s.path = pathof(i);
        }
        aheadput(p);
        while (aheadready(p)) takeone();
    }
    while (aheadwaiting(p)) takeone();
    EXPECT_EQ(steps, next);
}

// A check that waits in the step "hold" until the test opens the gate.
std::atomic<int> holding{0}, gate{0};
void holdup(aheadstep<std::size_t>& s) {
    if (s.path == "hold") {
        holding.store(1);
        holding.notify_all();
        gate.wait(0);
    }
    sizeup(s);
}

// A message step is ready only once a worker has passed over it, never when
// the driver puts it: a slot the driver took back early could be filled again
// while the worker that claimed it is still to come to it. Here the one
// worker is held in the check before it, so no message may be ready yet.
TEST(ahead, messagestepreadyonlyfromitsworker) {
    holding.store(0);
    gate.store(0);
    aheadpool<std::size_t> p;
    aheadstart(p, 1, holdup);
    aheadslot(p).path = "hold";
    aheadput(p);
    aheadwake(p);     // one step alone does not wake a worker that sleeps
    holding.wait(0);  // the worker is in the first step's check
    for (int i = 1; i <= 3; ++i) {
        aheadstep<std::size_t>& s = aheadslot(p);
        s.path.clear();
        s.text = "message " + std::to_string(i);
        aheadput(p);
    }
    EXPECT_EQ(1u, p.claimed.load()) << "the worker claimed no more";
    for (std::uint32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0u, p.ring[i].ready.load()) << "a message step is ready before its worker came to it";
    }
    gate.store(1);
    gate.notify_all();
    EXPECT_EQ("\nhold", aheadtake(p).text);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ("message " + std::to_string(i), aheadtake(p).text);
    EXPECT_FALSE(aheadwaiting(p));
    EXPECT_EQ(4u, p.claimed.load());
}

TEST(ahead, failureinaworkeristhrownatitsturn) {
    aheadpool<std::size_t> p;
    aheadstart(p, 2, sizeup);
    for (const char* path : {"one", "two", "bad", "four"}) {
        aheadslot(p).path = path;
        aheadput(p);
    }
    EXPECT_EQ("\none", aheadtake(p).text);
    EXPECT_EQ("\ntwo", aheadtake(p).text);
    EXPECT_THROW(aheadtake(p), std::runtime_error);
    EXPECT_EQ("\nfour", aheadtake(p).text);  // the workers went on
    EXPECT_FALSE(aheadwaiting(p));
}

}  // namespace
}  // namespace catalist
