// The run driver's own header: the state only the driver reads, and the
// entry points that main and the tests call. Nothing below the driver
// includes it; the run-wide base is base/runwide.h.
#pragma once

#include <cstdint>
#include <string>

#include "base/runwide.h"

namespace catalist {

extern std::int16_t nummode;  // -n: numbering mode
extern std::int16_t volume;   // the volume given with -n
extern std::int16_t fileseq;  // files opened so far in numbering mode

// The list file's first opening, which holds it for the rest of the run;
// fatal when it cannot be created or another run holds it (it is then left
// as it was).
void openlist(const std::string& name, const std::string& shown);

// The whole run: options, list file, specifications, end. Returns the exit status.
int run(int argc, char** argv);

// Closes what the run left open after fatal, writing out the list file's buffer.
void closeall();

}  // namespace catalist
