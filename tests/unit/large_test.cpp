// Bounds near the top of the 32-bit range: 256 MiB bitmaps.
#include <cstdint>

#include "sieve_fixture.h"

namespace {

bool IsPrimeByTrialDivision(std::uint64_t n) {
  // Negative of small and even inputs in one test: of these, only 2 is prime.
  if (n < 2 || n % 2 == 0)
    return n == 2;
  for (std::uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0)
      return false;
  return true;
}

class LargeSieve : public SieveTest {
protected:
  static void ExpectTrialDivisionBelow(std::uint32_t max) {
    // The step of 2 checks only odd n; both bounds used here are odd. The 64-bit counter keeps n
    // += 2 from wrapping past 4294967295.
    for (std::uint64_t n = max - 4000; n <= max; n += 2)
      ASSERT_EQ(sieve::TestBit(static_cast<std::uint32_t>(n)),
                IsPrimeByTrialDivision(n))
          << n;
  }
};

TEST_F(LargeSieve, SquareOfTheLargestSixteenBitPrimeIsCleared) {
  RunInitialAndGenerate(4293001441u); // 65521 × 65521, the bound itself
  EXPECT_FALSE(sieve::TestBit(4293001441u));
  ExpectTrialDivisionBelow(4293001441u);
}

TEST_F(LargeSieve, TopOfTheRange) {
  RunInitialAndGenerate(4294967295u);
  // 67108864 words of 32 bits give 2^31 bits, one per odd number up to 4294967295.
  ASSERT_EQ(sieve::PrimeBits.Length(), 67108864u);
  std::uint32_t count = 0;
  // Starting at 3 leaves out the prime 2, which has no bit.
  for (std::uint64_t n = 3; n <= 4294967295u; n += 2)
    count += sieve::TestBit(static_cast<std::uint32_t>(n)) ? 1 : 0;
  EXPECT_EQ(count, 203280220u);
  EXPECT_TRUE(sieve::TestBit(4294967291u));
  EXPECT_FALSE(sieve::TestBit(4294967295u)); // 17 × 252645135
  ExpectTrialDivisionBelow(4294967295u);
}

} // namespace
