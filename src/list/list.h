// The list file's records: one fixed-field line per accepted value.
#pragma once

#include <cstdint>

namespace catalist {

// Writes "%3d %9s %s\n" of code, cat and skipblanks(text) to the list file;
// nothing while testonly is set.
void listrec(const char* cat, std::int16_t code, const char* text);

// text from its first byte above 0x20 on; the empty text at its end when it
// holds only blanks.
const char* skipblanks(const char* text);

}  // namespace catalist
