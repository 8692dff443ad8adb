// Numbering: gives a file a new catalog number by rewriting it through a
// copy. Called by the run driver in numbering mode, through the protocol
// below; the one header of src/num that others include.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace catalist {

inline constexpr const char* TEMPNAME = "HDR.$$$";
inline constexpr const char* BAKNAME = "NUM.BAK";
// The exit status of a numbering run that left files unchanged because of a
// HDR.$$$ or NUM.BAK it could not remove, or another run in their directory.
inline constexpr int NUMLEFT = 1;

// The driver's part, in the order of a run:
//   1. numbatch = NUMBATCH (or 0 or 1: each file done at its turn), before
//      the first file.
//   2. For each file of a specification, in the run's order:
//        numenter(dir)    before the file is opened; dir is the directory
//                         its filespec names ("" the current one);
//        numbefore(path)  before the file is opened;
//        the file's console line and header check, then for a file with a
//        header num(name, vol, seq, path) with srcfile still open, and for a
//        file without one its list-file line written to numlist();
//        numturn()        after the file's line and list line;
//        then the driver checks its console and list-file writes, as after
//        any file.
//   3. numleave(dir) after the last specification that names dir.
//   4. At the end of the run: numcommit(), the check of the writes,
//      numunlockall(), and numfinish() for the closing line and status.
//   On a run-ending report: numunlockall() on the way out.
// While copies wait for their sync the console text and list-file lines are
// held and printed in order as the files are done, so that console and list
// file read as when each file is renumbered at its turn. numbefore,
// numleave and numcommit return false when a console or list-file write
// failed in a turn before the last: the driver's check then ends the run
// there, and the files of later turns are left as they were.

// How many files' copies may wait for one sync (the driver sets it for a run;
// 0 or 1: each file is done at its turn).
extern std::int16_t numbatch;
inline constexpr std::int16_t NUMBATCH = 64;

// Files of this run left unchanged because of leftovers or another run;
// numfinish reads it.
extern int numleft;

// The directory's numbering lock, for all its files: taken at the run's first
// file there. A directory whose lock another run holds stays refused to this
// run until numleave: each of its files is left unchanged.
void numenter(const std::string& dir);

// When path is the file of a waiting copy (named twice, or through a link),
// commits, so that the file is read as renumbered, as at its turn. False as
// numcommit.
bool numbefore(const std::string& path);

// Rewrites the file at path (whose name part is name) with the catalog number
// "ZEB%03d.%02d" of vol and seq in place of the old one. Expects srcfile open
// on the file and closes it. Continues the file's console line; fatal when the
// file, still the one checked, cannot be opened again, or the copy cannot be
// created or named for another reason than a name already taken; the files
// waiting before it are done and printed first. With numbatch, the copy may
// wait in a batch of one directory: its sync, rename and the end of its line
// come when the batch is committed, which the next num does when the batch is
// full or the directory another.
// Leftovers of an interrupted run beside the file (HDR.$$$, NUM.BAK) are
// removed first where they are certainly derived from a file of the
// directory, and that is said on the line; others leave the file unchanged
// and count in numleft.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path);

// Where the driver writes a list-file line in numbering mode: listfile, or the
// held lines while copies wait.
dosout& numlist();

// The end of a file's turn in the run: marks where its held text and list
// lines end; commits when no copy waits, when a write failed, or when as much
// is held as may wait.
void numturn();

// The driver is done with the directory: does the copies waiting there
// (false as numcommit) and lets its lock go.
bool numleave(const std::string& dir);

// Makes the waiting copies durable, puts them in their files' places and
// prints the held text and list lines. False when a write of the console or
// the list file failed in a turn before the last: the run ends after that
// turn, and the files of later turns are left as they were.
bool numcommit();

// Lets every directory's lock go (the end of a run, or a run-ending report).
void numunlockall();

// The end of a numbering run: when files were left unchanged because of
// leftovers or another run, prints the closing line with their number and
// what to do, and returns NUMLEFT; else prints nothing and returns 0. Sets
// numleft back to 0.
int numfinish();

}  // namespace catalist
