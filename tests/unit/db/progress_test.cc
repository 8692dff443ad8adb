// The figures of the progress line: how far the work is and the time left.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/store/progress.h"

namespace catadb {
namespace {

// Runs progressfigures over a table of done, total and elapsed seconds and compares the whole
// text. The time left follows the pace so far, seconds * (total - done) / done: a tenth in 20 s
// leaves 180 s, shown as 3 min.
TEST(progressfigures, partandtimeleft) {
    struct row {
        const char* name;
        double done, total, seconds;
        const char* want;
    };
    // From 100 s on, the time is rounded to minutes: 100 s gives 2 min.
    const row rows[] = {
        {"nothing done yet", 0, 100, 5, "0%"},
        {"under 1%: too little to tell the time", 0.9, 100, 5, "0%"},
        {"at 1%", 1, 100, 1, "1%, 99 s left"},
        {"half in 10 s", 50, 100, 10, "50%, 10 s left"},
        {"too soon to tell the pace", 50, 100, 0.2, "50%"},
        {"99 s left", 50, 100, 99, "50%, 99 s left"},
        {"100 s and over in minutes", 50, 100, 100, "50%, 2 min left"},
        {"a tenth in 20 s", 10, 100, 20, "10%, 3 min left"},
        {"all done", 100, 100, 7, "100%, 0 s left"},
        {"more than the total counts as all", 150, 100, 7, "100%, 0 s left"},
        {"no total", 5, 0, 7, "0%"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.want, progressfigures(r.done, r.total, r.seconds));
    }
}

// When the line is due: once the work has run for a second, then a quarter
// of a second after each drawing, on the times the meter is given.
TEST(progressmeter, dueafterasecondthenfourtimesasecond) {
    using ms = std::chrono::milliseconds;
    struct row {
        const char* name;
        long at;  // the time asked, ms after the start
        bool want;
    };
    const row rows[] = {
        {"at once", 0, false},
        {"just under a second", 999, false},
        {"at a second", 1000, true},
        {"just under a quarter after", 1249, false},
        {"a quarter after", 1250, true},
        {"long after", 9000, true},
        {"a quarter after that, less 1 ms", 9249, false},
        {"a quarter after that", 9250, true},
    };
    progressmeter m;
    m.start = m.last = std::chrono::steady_clock::time_point{} + ms(5000);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.want, m.due(m.start + ms(r.at)));
    }
}

}  // namespace
}  // namespace catadb
