// Runs the fast phases and the plain reference on the same bound and compares
// the bitmap word for word after each phase.
#pragma once

#include <cstdint>
#include <vector>

#include "reference/plain.h"
#include "sieve/segments.h"
#include "sieve_fixture.h"

class FastAgainstPlain : public SieveTest {
protected:
  static std::vector<std::uint32_t> Snapshot(const sieve::TInts &words) {
    return {words.Words(), words.Words() + words.Length()};
  }

  // Compares the whole of both arrays, the bits above the bound included.
  static void ExpectSameSieve(
      std::uint32_t max,
      const sieve::SegmentSizes &sizes = sieve::DefaultSegmentSizes) {
    SetBound(max);
    plain::InitialPhase();
    const auto plainInitial = Snapshot(sieve::PrimeBits);
    const auto plainBlock = Snapshot(sieve::PreSieveBlock);
    plain::GeneratePhase();
    const auto plainSieved = Snapshot(sieve::PrimeBits);
    RunInitial(max);
    ASSERT_EQ(Snapshot(sieve::PrimeBits), plainInitial) << "initial, " << max;
    ASSERT_EQ(Snapshot(sieve::PreSieveBlock), plainBlock) << max;
    std::uint32_t *const words = sieve::PrimeBits.Words();
    sieve::FixUpSmallNumbers(words);
    sieve::SievePass(words, max, sizes);
    ASSERT_EQ(Snapshot(sieve::PrimeBits), plainSieved) << "sieved, " << max;
  }
};
