#pragma once

#include "quor_test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

// Points HOME at a throwaway folder for the whole test program.
class TempHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("HOME", home_.path().c_str(), 1); }
    const std::string& home() const { return home_.path(); }

private:
    quortest::TempDir home_;
};
