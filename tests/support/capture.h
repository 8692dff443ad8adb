// Test support: the console a test captured, with what stdio still buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace catalist {

inline std::string stopcapture() {
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace catalist
