// Numbering: gives a file a new catalog number by rewriting it through a
// copy. Called by the run driver in numbering mode at the run's three moments
// below; the one header of src/num that others include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace catalist {

inline constexpr const char* TEMPNAME = "HDR.$$$";
inline constexpr const char* BAKNAME = "NUM.BAK";
// The exit status of a numbering run that left files unchanged because of a
// HDR.$$$ or NUM.BAK it could not remove, or another run in their directory.
inline constexpr int NUMLEFT = 1;

// A numbering run has three moments, and the driver makes one call at each:
//   numstart(specs, vol)    before the first file, with the run's
//                           specifications in their order;
//   numfile(...)            at each file's turn, in the run's order;
//   numend(false)           at the end of the run, before the list file's
//                           end; numend(true) instead on a run-ending report.
// Each directory's numbering lock is held from the run's first file there to
// the last specification that names the directory. While copies wait for
// their sync the console text and list-file lines are held and printed in
// order as the files are done, so that console and list file read as when
// each file is renumbered at its turn. When a console or list-file write
// failed in a turn before the last, numfile and numend return early: the
// driver's check of its writes then ends the run there, and the files of
// later turns are left as they were.

// The driver's part of a file's turn: the file's console line and header
// check, and for a file without a header its list-file line, written to list
// (the list file, or the held lines while copies wait). True when the file has
// a header to renumber: srcfile is then still open on it, and seq holds its
// number in the volume.
using numwork = bool (*)(const std::string& path, const std::string& name, dosout& list, std::int16_t& seq);

// The start of a numbering run: notes which specification is the last to
// name each directory, and that vol is the volume of the new numbers.
void numstart(const std::vector<std::string>& specs, std::int16_t vol);

// One file's turn: the file at path (whose name part is name), of the
// specification at position spec in numstart's list, last when it is that
// specification's last file. Takes the directory's lock at the run's first
// file there; when the file is one whose copy waits (named twice, or through
// a link), first does the waiting copies, so that it is read as renumbered;
// then work, and for a file with a header its new catalog number
// "ZEB%03d.%02d" in place of the old one, through a copy (see num.cc). With
// the last file of the directory's last file specification, it is let go when no later
// specification names it; a directory whose specifications after the first
// matched nothing is let go at the next file's turn. Fatal when the file,
// still the one checked, cannot be opened again, or its copy cannot be
// created or named for another reason than a name already taken; the files
// waiting before it are done and printed first. Leftovers of an interrupted
// run beside the file (HDR.$$$, NUM.BAK) are removed first where they are
// certainly derived from a file of the directory, and that is said on the
// line; others, or a directory whose lock another run holds, leave the file
// unchanged and count for numend's closing line.
void numfile(std::size_t spec, bool last, const std::string& path, const std::string& name, numwork work);

// The end of a numbering run. At its normal end (report false): makes the
// waiting copies durable, puts them in their files' places and prints the
// held text and list lines; unless a console or list-file write failed, lets
// every directory's lock go and, when files were left unchanged because of
// leftovers or another run, prints the closing line with their number and
// what to do and returns NUMLEFT; else returns 0. -1 when a write failed
// (the driver's check then ends the run). On a run-ending report (report
// true): lets every directory's lock go and returns 0.
int numend(bool report);

}  // namespace catalist
