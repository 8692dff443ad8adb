// Numbering's interfaces between its own files, included by them and by the
// unit tests that take a file's turn apart (the rest of the program sees
// num.h). The files stand in layers, each calling only those below it:
//   num.cc       the batch of waiting copies and the run's three moments
//   copy.cc      the copy of one file and its replace
//   held.cc      the console text and list lines held while copies wait
//   leftover.cc  what a killed run left beside a file, and its removal
//   lock.cc      the directories' numbering locks, and each directory's last
//                specification
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "num/num.h"
#include "platform/platform.h"

namespace catalist {

inline constexpr int SKIPMAX = 200;  // characters of an old number that are too many

// The file as it was seen then: the same node, links, size and time.
inline bool samefile(const fileid& a, const fileid& b) {
    return a.valid && b.valid && a.dev == b.dev && a.ino == b.ino && a.nlink == b.nlink && a.size == b.size &&
           a.mtimesec == b.mtimesec && a.mtimensec == b.mtimensec;
}

// num.cc. The steps that numfile and numend are made of, in the order of a
// file's turn: lockfor(dir), numbefore(path), the driver's work, num for a
// file with a header, numturn(); numleave(dir) after the last specification
// that names dir; numcommit(), numunlockall() and numfinish() at the end.

// How many files' copies may wait for one sync (numstart sets NUMBATCH where
// it is 0; 1: each file is done at its turn).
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
// on the file and closes it. Continues the file's console line; fatal as
// numfile. With numbatch, the copy may wait in a batch of one directory: its
// sync, rename and the end of its line come when the batch is committed,
// which the next num does when the batch is full or the directory another.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path);

// Where a list-file line goes in numbering mode: listfile, or the held lines
// while copies wait.
dosout& numlist();

// The end of a file's turn in the run: marks where its held text and list
// lines end; commits when no copy waits, when a write failed, or when as much
// is held as may wait.
void numturn();

// Done with the directory: does the copies waiting there (false as
// numcommit) and lets its lock go.
bool numleave(const std::string& dir);

// Makes the waiting copies durable, puts them in their files' places and
// prints the held text and list lines. False when a write of the console or
// the list file failed in a turn before the last.
bool numcommit();

// Lets every directory's lock go.
void numunlockall();

// When files were left unchanged because of leftovers or another run, prints
// the closing line with their number and what to do, and returns NUMLEFT;
// else prints nothing and returns 0. Sets numleft back to 0.
int numfinish();

// lock.cc. The answer of the numbering lock of dir for its files, taking the
// lock at the run's first file there: 0 held, -1 another run holds it,
// DNOTSUP none to be had. Every file of a directory gets the same answer.
int lockfor(const std::string& dir);
// Lets the lock of the directory id go.
void droplock(const fileid& id);
// Notes, for each of the run's specifications, whether it is the last that
// names its directory (by the directory's identity at the start).
void notespecs(const std::vector<std::string>& specs);
// The directory part of specification spec ("" the current one) when spec is
// the last that names its directory; else nullptr.
const std::string* lastdirof(std::size_t spec);

// leftover.cc. Removes the HDR.$$$ (temp) and NUM.BAK (bak) of dir where the
// directory shows them to be what a killed run left, saying each removal on
// the console line; checked (the file being renumbered) loses the second
// name that goes with a NUM.BAK. 0 when none is left, -1 when one stays.
int recover(const std::string& dir, const std::string& temp, const std::string& bak, fileid& checked);

// held.cc. While the console is held, its text goes into the held text and
// numlist() into the held list lines; a turn marks where a file's part of
// both ends, and where num's part of its text begins.
inline constexpr std::size_t NOMARK = static_cast<std::size_t>(-1);
struct heldturn {
    std::size_t textend = 0, listend = 0, numfrom = NOMARK;
    int job = -1;  // the batch's job of the turn's file; -1: none
};
bool isheld();
// Holds the console and the list lines; they stay as they are when no
// stream into memory can be had (then every file goes at its turn).
void hold();
void unhold();          // the console and the list lines go out again
void marknum();         // num's text of the turn going on begins here
void endturn(int job);  // the turn going on ends here
bool heldfull();        // as many turns or as much text held as may wait
const std::vector<heldturn>& heldturns();
std::size_t heldtextsize();
std::size_t heldlistsize();
// Prints the held text or puts the held list lines from, to; after unhold.
void putheldtext(std::size_t from, std::size_t to);
void putheldlist(std::size_t from, std::size_t to);
void dropheld();  // forgets every turn, text and line held

// copy.cc. One file being renumbered: what the header check left, and once
// its copy is written, the unnamed copy that waits for the batch's sync.
struct numjob {
    std::string path, dir, temp, bak, shown;
    std::int16_t vol = 0, seq = 0;
    fileid checked;      // the file as the header check read it
    int file = -1;       // a second descriptor of the file, so that its identity stays fixed
    int srcclosed = 0;   // what closing the checked stream gave
    int copy = -1;       // the unnamed copy, written, not yet durable
    int lastclosed = 0;  // what closing the stream that was copied gave
};
void letgo(numjob& j);  // closes the descriptors j holds

// What prepare leaves.
inline constexpr int COPIED = 0;    // the complete copy waits in j.copy, unnamed, to be made durable
inline constexpr int DONE = 1;      // the file is done with, and its line says why
inline constexpr int NOSOURCE = 2;  // the run is to end: the file, still the one checked, cannot be opened
inline constexpr int NOTEMP = 3;    // the run is to end: HDR.$$$ cannot be created
// What num does at the file's turn, after closing the checked stream: the
// refusals, the leftovers, the copy. Where the file system makes no unnamed
// files, the whole renumbering is done here, and the result is DONE or
// NOTEMP. NOSOURCE and NOTEMP leave the report to the caller, who first
// does the files waiting before this one.
int prepare(numjob& j);
// The rest once the sync of the copy gave synced: the copy named HDR.$$$,
// then put in the file's place, the directory synced when syncdir (else
// unsynced is set: the sync is owed). True when nothing is left beside the
// file.
bool finish(numjob& j, int synced, bool syncdir, bool& unsynced);

}  // namespace catalist
