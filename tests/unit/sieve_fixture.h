// A fixture for the tests that need a bitmap: sets the bound as the run driver
// does and runs the program's phases on it. The fast Output phase and the
// plain reference's phases read the bound it sets.
#pragma once

#include <cstdint>

#include "fixture.h"
#include "max_input.h"
#include "sieve/sieve.h"

class SieveTest : public FakeSystemTest {
protected:
  static void SetBound(std::uint32_t max) { maxinput::MaxNumber = max; }
  static void RunInitial(std::uint32_t max) {
    SetBound(max);
    sieve::InitialPhase();
  }
  static void RunInitialAndGenerate(std::uint32_t max) {
    RunInitial(max);
    sieve::GeneratePhase();
  }
};
