#include <random>
#include <string>

#include "fast_phases.h"
#include "sieve/small_prime_masks.h"

namespace {

TEST_F(FastAgainstPlain, EveryBoundUpTo2000) {
  for (std::uint32_t max = 1; max <= 2000; ++max)
    ExpectSameSieve(max);
}

TEST_F(FastAgainstPlain, BoundsAtWordBlockAndPassEdges) {
  for (const std::uint32_t max :
       {63u, 64u, 127u, 128u, 288u, 289u, 360u, 361u, 27888u, 27889u, 27890u,
        960959u, 960960u, 1921920u, 1000000u, 16777215u, 16777216u})
    ExpectSameSieve(max);
}

TEST_F(FastAgainstPlain, RandomBounds) {
  std::mt19937 random(20240501);
  std::uniform_int_distribution<std::uint32_t> small(2001, 3000000);
  for (int i = 0; i < 200; ++i)
    ExpectSameSieve(small(random));
  std::uniform_int_distribution<std::uint32_t> large(3000000, 60000000);
  for (int i = 0; i < 6; ++i)
    ExpectSameSieve(large(random));
}

// Bounds whose last word sits on either side of a segment edge, and bounds a
// few numbers around it: the first edges of the program's cuts, and every
// edge of three large segments for cuts small enough to give many.
TEST_F(FastAgainstPlain, BothSidesOfSegmentEdges) {
  const auto aroundEdge = [](std::uint64_t edgeWord,
                             const sieve::SegmentSizes &sizes) {
    for (const std::int64_t delta : {-65, -64, -2, -1, 0, 1, 63, 64})
      ExpectSameSieve(static_cast<std::uint32_t>(64 * edgeWord + delta), sizes);
  };
  const sieve::SegmentSizes &program = sieve::DefaultSegmentSizes;
  for (const std::uint64_t edge : {program.smallWords, 2 * program.smallWords,
                                   program.largeWords, 2 * program.largeWords})
    aroundEdge(edge, program);
  const sieve::SegmentSizes cuts[] = {
      {64, 256, 400}, {16, 48, 200}, {96, 96, 0}};
  for (const sieve::SegmentSizes &sizes : cuts)
    for (std::uint64_t edge = sizes.smallWords; edge <= 3 * sizes.largeWords;
         edge += sizes.smallWords)
      aroundEdge(edge, sizes);
}

} // namespace
