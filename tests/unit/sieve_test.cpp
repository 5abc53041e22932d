#include <cstdint>
#include <vector>

#include "failure.h"
#include "sieve_fixture.h"

namespace {

using sieve::PreSieveBlock;
using sieve::PrimeBits;

class Sieve : public SieveTest {
protected:
  static std::uint32_t OddPrimesUpTo(std::uint32_t max) {
    std::uint32_t count = 0;
    for (std::uint64_t n = 3; n <= max; n += 2)
      count += sieve::TestBit(static_cast<std::uint32_t>(n)) ? 1 : 0;
    return count;
  }
};

TEST_F(Sieve, BitAddressOfOddNumbers) {
  struct {
    std::uint32_t n;
    std::size_t word;
    std::uint32_t mask;
  } const cases[] = {
      {1, 0, 1u << 0},
      {3, 0, 1u << 1},
      {13, 0, 1u << 6},
      {63, 0, 1u << 31},
      {65, 1, 1u << 0},
      {960959, 15014, 1u << 31},
      {4294967295u, 67108863, 1u << 31},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sieve::WordOf(c.n), c.word) << c.n;
    EXPECT_EQ(sieve::MaskOf(c.n), c.mask) << c.n;
  }
}

TEST_F(Sieve, WordsAfterEachPhaseForOneHundred) {
  RunInitial(100);
  ASSERT_EQ(PrimeBits.Length(), 2u);
  EXPECT_EQ(PrimeBits.Words()[0], 0x64B4CB01u);
  EXPECT_EQ(PrimeBits.Words()[1], 0x816D129Au);
  sieve::GeneratePhase();
  EXPECT_EQ(PrimeBits.Words()[0], 0x64B4CB6Eu);
  EXPECT_EQ(PrimeBits.Words()[1], 0x816D129Au);
  EXPECT_EQ(OddPrimesUpTo(100), 24u);
}

TEST_F(Sieve, SmallBoundsKeepOneWordWithTheFixUps) {
  for (const std::uint32_t max : {1u, 2u, 16u, 63u}) {
    RunInitialAndGenerate(max);
    ASSERT_EQ(PrimeBits.Length(), 1u) << max;
    EXPECT_EQ(PrimeBits.Words()[0], 0x64B4CB6Eu) << max;
  }
}

TEST_F(Sieve, LengthIsMaxDivSixtyFourPlusOne) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {63, 1}, {64, 2}, {127, 2}, {128, 3}, {10000, 157}, {1000000, 15626}};
  for (const auto &[max, words] : cases) {
    RunInitial(max);
    EXPECT_EQ(PrimeBits.Length(), words) << max;
  }
}

TEST_F(Sieve, TheBlockHoldsOddNumbersFreeOfThreeToThirteen) {
  RunInitial(1);
  ASSERT_EQ(PreSieveBlock.Length(), sieve::BlockWords);
  for (std::uint32_t n = 1; n < sieve::BlockSpan; n += 2) {
    const bool free = n % 3 && n % 5 && n % 7 && n % 11 && n % 13;
    const bool set =
        (PreSieveBlock.Words()[sieve::WordOf(n)] & sieve::MaskOf(n)) != 0;
    ASSERT_EQ(set, free) << n;
  }
}

// Word w of the bitmap is word w mod 15015 of the block, across whole copies
// and the last partial one.
TEST_F(Sieve, InitialPhaseRepeatsTheBlockOverTheBitmap) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {960959, 15015},  // one whole copy, no last copy
      {960960, 15016},  // one whole copy and a last copy of one word
      {1921920, 30031}, // two whole copies and a last copy of one word
      {1000000, 15626}, // one whole copy and a last copy of 611 words
      {10000, 157},     // no whole copy
  };
  for (const auto &[max, words] : cases) {
    RunInitial(max);
    ASSERT_EQ(PrimeBits.Length(), words) << max;
    for (std::size_t w = 0; w < words; ++w)
      ASSERT_EQ(PrimeBits.Words()[w],
                PreSieveBlock.Words()[w % sieve::BlockWords])
          << max << " word " << w;
  }
}

TEST_F(Sieve, PassEndsWithInclusiveBounds) {
  RunInitialAndGenerate(17);
  EXPECT_TRUE(sieve::TestBit(17));
  RunInitialAndGenerate(288);
  EXPECT_EQ(OddPrimesUpTo(288), 60u);
  RunInitialAndGenerate(289); // 17 × 17 is cleared when it is the bound itself
  EXPECT_FALSE(sieve::TestBit(289));
  RunInitialAndGenerate(361);
  EXPECT_FALSE(sieve::TestBit(361));
}

TEST_F(Sieve, CountsOfOddPrimes) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {3, 1}, {13, 5}, {16, 5}, {10000, 1228}, {1000000, 78497}};
  for (const auto &[max, count] : cases) {
    RunInitialAndGenerate(max);
    EXPECT_EQ(OddPrimesUpTo(max), count) << max;
  }
}

TEST_F(Sieve, AgreesWithTrialDivisionUpToOneHundredThousand) {
  constexpr std::uint32_t Max = 100000;
  RunInitialAndGenerate(Max);
  for (std::uint32_t n = 3; n <= Max; n += 2) {
    bool prime = true;
    for (std::uint32_t d = 3; d * d <= n && prime; d += 2)
      prime = n % d != 0;
    ASSERT_EQ(sieve::TestBit(n), prime) << n;
  }
}

TEST_F(Sieve, BitsAboveTheBoundKeepWhatTheBlockGaveThem) {
  RunInitialAndGenerate(288);
  // 289 = 17 × 17 shares the last word but lies above the bound: the pass
  // ends at 17 and never clears it.
  EXPECT_TRUE(sieve::TestBit(289));
}

// The Initial phase takes the Generate phase's working room with the bitmap
// and the block: each of the three short raises the out-of-memory failure,
// and the end of the run gives back what was taken. The Generate phase takes
// nothing and gives the room back.
TEST_F(Sieve, MemoryRunsShortOnlyInTheInitialPhase) {
  for (int k = 1; k <= 3; ++k) {
    System().failAllocationNumber = System().allocations + k;
    EXPECT_THROW(RunInitial(100000), failure::EOutOfMemory) << k;
    sieve::ReleaseArrays();
    EXPECT_EQ(System().liveAllocations, 0) << k;
  }
  RunInitial(100000);
  const int taken = System().allocations;
  sieve::GeneratePhase();
  EXPECT_EQ(System().allocations, taken);
  EXPECT_EQ(System().liveAllocations, 2);
  EXPECT_EQ(OddPrimesUpTo(100000), 9591u);
}

} // namespace
