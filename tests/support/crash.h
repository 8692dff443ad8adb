// Test support: the states that a power cut can leave on disk at any point of
// a recorded run, under a conservative model of the file system, checked file
// by file, and whole directories of them handed to the next run.
//
// The model: what the directory held when the run began is on disk. Nothing
// the run writes is on disk before a sync that covers it (an fsync of its
// file, or the file system's sync); a write not yet synced may be missing or
// partly there. A create, link, rename or delete not yet covered by a sync of
// its directory (or of the file system) may be missing, each one apart from
// the others; one that is covered stays.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace catalist {

using dirfiles = std::map<std::string, std::string>;  // name -> bytes

struct crashresult {
    // A file's name may point at one of several files after a power cut, each
    // with several possible contents: each such state of one name, at each
    // point of the run, counts once.
    long long namestates = 0;
    // Whole-directory states built: at each point, every change of names
    // there, none, and all but one, each with every write, none and half
    // of each write not synced.
    long long dirstates = 0;
    int recoveries = 0;                // of these, run through the next run: a few of each kind
    std::map<std::string, int> kinds;  // what the leftovers are -> whole states of that kind
    std::vector<std::string> faults;   // the first few, with the point of the run
    std::vector<std::string> atend;    // the first few files not on disk as the run left them
};

// A whole directory after a power cut: the files by their first name, and the
// other names of a file that has more than one.
struct crashstate {
    dirfiles files;
    std::map<std::string, std::string> links;  // name -> the first name of its file
};

// Explores the states of a run that began with the files before (all on
// disk, in the current directory) and recorded ops. Every name of checked must
// at every point hold the bytes it held before, or all the bytes it holds at
// the run's end; when the run ends, what it did must be on disk (atend says
// what is not). Whole states
// with a leftover HDR.$$$ or NUM.BAK, grouped by what the leftovers are to the
// files, and a few without, up to perkind of each group, go to recover, which
// returns "" or what went wrong in the next run.
crashresult explore(const dirfiles& before, const std::vector<fsop>& ops, const std::vector<std::string>& checked,
                    const std::function<std::string(const crashstate&)>& recover, int perkind);

}  // namespace catalist
