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

// Each mask kernel that the processor runs, forced in turn: whole chunks,
// partial chunks at the ends of odd-sized segments, and the pass's last word.
TEST_F(FastAgainstPlain, EveryMaskKernelTheProcessorRuns) {
  using sieve::MaskKernel;
  struct RestoreChoice {
    MaskKernel chosen = sieve::ChosenMaskKernel();
    ~RestoreChoice() { sieve::ChooseMaskKernel(chosen); }
  } const restore;
  std::vector<MaskKernel> runnable;
  for (const MaskKernel kernel :
       {MaskKernel::Sse2, MaskKernel::Avx2, MaskKernel::Avx512})
    if (sieve::ProcessorRuns(kernel))
      runnable.push_back(kernel);
  ASSERT_FALSE(runnable.empty());
  EXPECT_EQ(restore.chosen, runnable.back()) << "the widest is chosen";
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::uint32_t> bounds(2000, 20000000);
  const sieve::SegmentSizes cuts[] = {
      sieve::DefaultSegmentSizes, {100, 300, 500}, {37, 111, 200}};
  for (const MaskKernel kernel : runnable) {
    sieve::ChooseMaskKernel(kernel);
    for (const sieve::SegmentSizes &sizes : cuts)
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(static_cast<int>(kernel));
        ExpectSameSieve(bounds(random), sizes);
      }
  }
}

// The fast Output phase against the plain one: the same bytes in the same
// write calls, and the same count.
TEST_F(FastAgainstPlain, ListFileBytesAndWrites) {
  for (const std::uint32_t max : {1u, 2u, 3u, 10u, 1248u, 1249u, 9999u, 10000u,
                                  10007u, 100003u, 1000000u, 10000019u}) {
    maxinput::MaxNumber = max;
    sieve::InitialPhase();
    sieve::GeneratePhase();
    fake::Reset();
    plain::OutputPhase();
    const fake::State plainSystem = System();
    const std::uint32_t plainCount = output::PrimeCount;
    fake::Reset();
    output::OutputPhase();
    EXPECT_EQ(output::PrimeCount, plainCount) << max;
    EXPECT_EQ(System().fileWrites, plainSystem.fileWrites) << max;
    EXPECT_TRUE(System().file == plainSystem.file) << max;
    EXPECT_EQ(System().closes, 1) << max;
  }
}

// The word scan yields exactly the numbers whose TestBit is true, also where
// the bits above the bound or of 1 are set.
TEST_F(FastAgainstPlain, WordScanMatchesTestBit) {
  for (const std::uint32_t max :
       {1u, 2u, 3u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 255u, 256u, 1000u}) {
    maxinput::MaxNumber = max;
    sieve::PrimeBits.SetLength((max >> 6) + std::size_t{1});
    for (std::size_t w = 0; w < sieve::PrimeBits.Length(); ++w)
      sieve::PrimeBits.Words()[w] = 0xFFFFFFFF - static_cast<std::uint32_t>(w);
    std::vector<std::uint32_t> expected, scanned;
    for (std::uint64_t n = 3; n <= max; n += 2)
      if (sieve::TestBit(static_cast<std::uint32_t>(n)))
        expected.push_back(static_cast<std::uint32_t>(n));
    sieve::ScanSetBits(max, [&](std::uint32_t n) { scanned.push_back(n); });
    EXPECT_EQ(scanned, expected) << max;
  }
}

} // namespace
