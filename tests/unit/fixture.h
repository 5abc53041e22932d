// A test fixture that gives each test a fresh fake system and fresh program
// state.
#pragma once

#include <gtest/gtest.h>

#include "console.h"
#include "fake_platform.h"
#include "output/prime_list.h"
#include "sieve/sieve.h"

class FakeSystemTest : public ::testing::Test {
protected:
  void SetUp() override { ResetProgram(); }
  void TearDown() override { ResetProgram(); }

  static void ResetProgram() {
    console::CloseChannels();
    sieve::ReleaseArrays();
    output::ReleaseMemory();
    fake::Reset();
  }
  static fake::State &System() { return fake::System(); }
};
