#include <random>

#include "fast_phases.h"
#include "forced_kernels.h"
#include "sieve/small_prime_masks.h"
#include "sieve/spread.h"

namespace {

TEST_F(FastAgainstPlain, EveryBoundUpTo2000) {
  for (std::uint32_t max = 1; max <= 2000; ++max)
    ExpectSameSieve(max);
}

// Each bound in every cut that the rule can choose.
TEST_F(FastAgainstPlain, BoundsAtWordBlockAndPassEdges) {
  for (const std::uint32_t max :
       {63u,     64u,     127u,     128u,     288u,      289u,     360u,
        361u,    27888u,  27889u,   27890u,   66048u,    66049u,   66050u,
        960959u, 960960u, 1921920u, 1000000u, 16777215u, 16777216u})
    ExpectSameSieve(max, RuleCuts());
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

// Bounds on either side of a segment edge of the wheel sieve, the numbers
// where a new run of its bytes begins: the first edges of each cut that the
// rule can choose (the large ones above 512 KiB in the large suite), and for
// cuts small enough to give many, every edge of a large segment near the
// start and further up, where the wheel primes cross many edges before the
// last one. Some small segments do not divide the large ones.
TEST_F(FastAgainstPlain, BothSidesOfSegmentEdges) {
  for (const sieve::SegmentSizes &rule : RuleCuts()) {
    ExpectSameAroundEdge(rule.smallBytes, rule);
    ExpectSameAroundEdge(2 * rule.smallBytes, rule);
    if (rule.largeBytes <= sieve::DefaultSegmentSizes.largeBytes) {
      ExpectSameAroundEdge(rule.largeBytes, rule);
      ExpectSameAroundEdge(2 * rule.largeBytes, rule);
    }
  }
  const sieve::SegmentSizes cuts[] = {
      {64, 256, 400}, {48, 192, 1000}, {37, 128, 300}, {128, 128, 0}};
  for (const sieve::SegmentSizes &sizes : cuts)
    for (const std::uint64_t near : {0, 2000, 100000}) {
      const std::uint64_t large = near / sizes.largeBytes * sizes.largeBytes;
      for (std::uint64_t small = 0; small <= sizes.largeBytes;
           small += sizes.smallBytes)
        ExpectSameAroundEdge(large + small, sizes);
      ExpectSameAroundEdge(large + sizes.largeBytes, sizes);
    }
}

// Each kernel that the processor runs, forced in turn, the others as chosen.
TEST_F(FastAgainstPlain, EveryKernelTheProcessorRuns) {
  EXPECT_EQ(&sieve::AndSmallPrimeMasks.Chosen(),
            &kernels::FirstThatRuns(sieve::AndSmallPrimeMasks.Table(),
                                    cpu::ThisProcessor()))
      << "the widest is chosen";
  // Random bounds in the program's cuts and in odd-sized ones: whole and
  // partial chunks at the ends of segments, and the pass's last word.
  const auto expectSameInSeveralCuts = [](std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> bounds(2000, 20000000);
    const sieve::SegmentSizes cuts[] = {
        sieve::DefaultSegmentSizes, {100, 320, 500}, {37, 128, 200}};
    for (const sieve::SegmentSizes &sizes : cuts)
      for (int i = 0; i < 6; ++i)
        ExpectSameSieve(bounds(random), sizes);
  };
  ForEachKernelForced(sieve::AndSmallPrimeMasks,
                      [&](const auto &) { expectSameInSeveralCuts(20261216); });
  ForEachKernelForced(sieve::StoreIntoBitmap,
                      [&](const auto &) { expectSameInSeveralCuts(20261217); });
}

} // namespace
