// Numbering: gives one file a new catalog number by rewriting it through a
// copy. Called by the run driver in numbering mode for a file with a header.
#pragma once

#include <cstdint>
#include <string>

namespace catalist {

inline constexpr const char* TEMPNAME = "HDR.$$$";
inline constexpr const char* BAKNAME = "NUM.BAK";
// The exit status of a numbering run that left files unchanged because of a
// HDR.$$$ or NUM.BAK it could not remove, or another run in their directory.
inline constexpr int NUMLEFT = 1;

// Files of this run left unchanged for those reasons; numfinish reads it.
extern int numleft;

// Rewrites the file at path (whose name part is name) with the catalog number
// "ZEB%03d.%02d" of vol and seq in place of the old one. Expects srcfile open
// on the file and closes it. Continues the file's console line; fatal when the
// file, still the one checked, cannot be opened again, or the copy cannot be
// created for another reason than a name already taken.
// Leftovers of an interrupted run beside the file (HDR.$$$, NUM.BAK) are
// removed first where they are certainly derived from a file of the
// directory, and that is said on the line; others leave the file unchanged
// and count in numleft.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path);

// The end of a numbering run: when files were left unchanged because of
// leftovers or another run, prints the closing line with their number and
// what to do, and returns NUMLEFT; else prints nothing and returns 0. Sets
// numleft back to 0.
int numfinish();

}  // namespace catalist
