// Test support: a source file made of given bytes, and the run-wide state
// reset between cases.
#pragma once

#include <string>

namespace catalist {

// Makes a file of bytes the open srcfile, read from its start.
void opensrc(const std::string& bytes);
// Sets every run-wide global to its value at program start.
void resetglobals();
// The bytes of the list file written so far, after closing it (CR LF as on disk).
std::string listbytes();
// Opens a fresh list file for the records of a test.
void openlisttemp();

}  // namespace catalist
