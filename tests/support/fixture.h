// Test support: the fixture base of the unit tests, run-wide state reset
// before and after every case.
#pragma once

#include <gtest/gtest.h>

#include "support/testsrc.h"

namespace catalist {

class fresh : public ::testing::Test {
protected:
    void SetUp() override { resetglobals(); }
    void TearDown() override { resetglobals(); }
};

}  // namespace catalist
