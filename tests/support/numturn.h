// Test support for numbering: one file's header check as the driver does it,
// then num with a chosen file operation failing. Used by the numbering tests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace catalist {

// What one call of num left: its console (standard output and the reports
// apart), whether it ended the run (with status 255), and how many file
// operations it did.
struct numresult {
    std::string out, err;
    bool ended = false;
    int ops = 0;
};

// Opens dir+name and checks its header as the driver does (it must have one),
// then renumbers it as volume vol, file seq, with the k-th file operation
// failing with errno err (k = 0: none). srcfile is closed afterwards, as the
// run's end closes it after a report.
numresult numunder(const std::string& dir, const std::string& name, std::int16_t vol, std::int16_t seq, int k,
                   int err = EIO);

}  // namespace catalist
