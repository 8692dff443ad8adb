// The progress line of a long command: one line on standard error, shown
// only when standard error is a terminal, rewritten in place, cleared before
// any other line goes to the terminal and drawn again after it. Owns the one
// line of the process; called by load and scan from the thread that stores.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace catadb {

// The clock of the progress line: the steady clock. A build with catadb's
// test hooks reads CATADB_TEST_CLOCK=MS from the environment first; with it
// the clock starts at 0 and moves MS milliseconds each time it is read, so
// that when the line is due follows the work done, not the machine's speed.
std::chrono::steady_clock::time_point progressclock();

// A meter of one piece of work: ready says when its line is due (the work
// has run for a second, and a quarter of a second has passed since the line
// was last drawn), so that quick commands show nothing and a long one
// redraws four times a second.
struct progressmeter {
    std::chrono::steady_clock::time_point start = progressclock(), last = start;
    bool ready();                                         // the line is on (progresson) and due at progressclock()
    bool due(std::chrono::steady_clock::time_point now);  // the rule of time alone; a due line sets last
    double seconds() const;                               // since start
};

// Whether the line is shown at all: standard error is a terminal.
bool progresson();

// Draws "catadb: " and text as the line (cut to the terminal's width), in
// place of what it showed; nothing when the line is off.
void progressshow(const std::string& text);

// Clears the line for good: at the end of the work.
void progressend();

// Writes s (whole lines) to f; when f is the terminal, the line is cleared
// before and drawn again after. Standard output is flushed before anything
// goes to standard error.
void progressput(std::FILE* f, const std::string& s);

// A message "catadb: msg" on standard error, through progressput.
void progresssay(const std::string& msg);

// How far the work is and the time left at its pace: "45%, 3 s left" from
// done of total units after seconds (just the percentage while too little is
// done to tell).
std::string progressfigures(double done, double total, double seconds);

}  // namespace catadb
