// Numbering: gives one file a new catalog number by rewriting it through a
// copy. Called by the run driver in numbering mode for a file with a header.
#pragma once

#include <cstdint>
#include <string>

namespace catalist {

inline constexpr const char* TEMPNAME = "HDR.$$$";
inline constexpr const char* BAKNAME = "NUM.BAK";

// Rewrites the file at path (whose name part is name) with the catalog number
// "ZEB%03d.%02d" of vol and seq in place of the old one. Expects srcfile open
// on the file and closes it. Continues the file's console line; fatal when the
// file cannot be opened again or the copy cannot be created.
void num(const std::string& name, std::int16_t vol, std::int16_t seq, const std::string& path);

}  // namespace catalist
