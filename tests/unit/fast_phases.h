// Runs the fast phases and the plain reference on the same bound and compares
// the bitmap word for word after each phase.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reference/plain.h"
#include "sieve/sieve_pass.h"
#include "sieve/wheel_sieve.h"
#include "sieve_fixture.h"

class FastAgainstPlain : public SieveTest {
protected:
  static std::vector<std::uint32_t> Snapshot(const sieve::TInts &words) {
    return {words.Words(), words.Words() + words.Length()};
  }

  // Compares the whole of both arrays, the bits above the bound included,
  // the fast pass cut in each of the sizes in turn.
  static void ExpectSameSieve(std::uint32_t max,
                              std::span<const sieve::SegmentSizes> cuts) {
    SetBound(max);
    plain::InitialPhase();
    const auto plainInitial = Snapshot(sieve::PrimeBits);
    const auto plainBlock = Snapshot(sieve::PreSieveBlock);
    plain::GeneratePhase();
    const auto plainSieved = Snapshot(sieve::PrimeBits);
    for (const sieve::SegmentSizes &sizes : cuts) {
      RunInitial(max);
      ASSERT_EQ(Snapshot(sieve::PrimeBits), plainInitial) << "initial, " << max;
      ASSERT_EQ(Snapshot(sieve::PreSieveBlock), plainBlock) << max;
      sieve::SievePass(sieve::PrimeBits.Words(), max, sizes,
                       sieve::WorkingRoom(sieve::PassRoomBytes(max, sizes)));
      ASSERT_EQ(Snapshot(sieve::PrimeBits), plainSieved)
          << "sieved, " << max << " in segments of " << sizes.smallBytes
          << " and " << sizes.largeBytes << " bytes";
    }
  }

  static void ExpectSameSieve(
      std::uint32_t max,
      const sieve::SegmentSizes &sizes = sieve::DefaultSegmentSizes) {
    ExpectSameSieve(max, {&sizes, 1});
  }

  // The bounds on either side of the start of byte edgeByte of the wheel
  // sieve.
  static void ExpectSameAroundEdge(std::uint64_t edgeByte,
                                   const sieve::SegmentSizes &sizes) {
    const auto edge =
        static_cast<std::int64_t>(sieve::NumbersPerByte * edgeByte);
    for (const std::int64_t delta : {-65, -31, -2, -1, 0, 1, 29, 64})
      if (edge + delta > 0)
        ExpectSameSieve(static_cast<std::uint32_t>(edge + delta), sizes);
  }

  // The sizes the rule chooses at its ends and where it turns: the least and
  // the most of each, the two mixed, the sizes where nothing is reported and
  // those chosen for this processor.
  static std::span<const sieve::SegmentSizes> RuleCuts() {
    static const sieve::SegmentSizes cuts[] = {
        sieve::SizesOf(sieve::SmallestSmallBytes, sieve::SmallestLargeBytes),
        sieve::SizesOf(sieve::LargestSmallBytes, sieve::LargestLargeBytes),
        sieve::SizesOf(sieve::SmallestSmallBytes, sieve::LargestLargeBytes),
        sieve::SizesOf(sieve::LargestSmallBytes, sieve::SmallestLargeBytes),
        sieve::DefaultSegmentSizes,
        sieve::ChosenSegmentSizes(),
    };
    return cuts;
  }
};
