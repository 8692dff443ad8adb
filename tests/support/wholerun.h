// Test support: one whole run of catalist, in-process, on a scratch directory
// that an input describes, with the checks that every run must pass. Shared
// by the whole-run fuzz target and the unit test that replays its inputs.
//
// An input is text. Its first line holds the arguments, separated by single
// spaces. Then come sections, each starting with a line that begins with '@';
// a section's content runs up to the next "\n@" or the end of the input:
//   @f<name>          a regular file holding the content
//   @d<name>          a directory
//   @l<name>><target> a symbolic link to target (resolved beside name)
//   @h<name>><target> a second name (hard link) of the file target
//   @!<k>             the k-th counted file operation of the run fails
// Names, targets and the path parts of the arguments are made safe first: a
// NUL becomes '_', leading slashes go, ".." becomes "._", so that nothing can
// point outside the scratch directory. Parent directories are made as needed;
// a section that cannot be carried out is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace catalist {

// Empties the scratch directory of this process, builds what the input
// describes in it, runs catalist there with the console and the report
// stream captured, and checks the result. Returns "" when every check holds,
// else what failed. The working directory is the same before and after.
std::string wholerun(const std::uint8_t* data, std::size_t size);

}  // namespace catalist
