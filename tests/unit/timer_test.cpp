/*
 * Tests how a counter difference is turned into microseconds, and the line the timer prints.
 * Microseconds(elapsed, frequency) gives elapsed × 1000000 / frequency, rounded to nearest with
 * ties to even. Products beyond 64 bits keep their true value. Where long double has a 64-bit
 * significand, random cases are compared with a division in that format. The PhaseTimerLine tests
 * take the frequency and the two counter readings from the fake system.
 */
#include <cfloat>
#include <cmath>
#include <random>

#include "fixture.h"
#include "phase_timer.h"

namespace {

using timer::Microseconds;

struct TimeCase {
  std::int64_t elapsed;
  std::int64_t frequency;
  std::int64_t microseconds;
};

TEST(PhaseTimer, RoundsToNearestWithTiesToEven) {
  // 2/3 s is 666666.67 us, which rounds up to 666667. 1 / 2000000 s is exactly 0.5 us, which goes
  // to the even 0.
  const TimeCase cases[] = {
      {15, 10000000, 2}, // 1.5
      {25, 10000000, 2}, // 2.5
      {35, 10000000, 4}, // 3.5
      {-25, 10000000, -2},
      {-35, 10000000, -4},
      {2, 3, 666667},
      {5, 1, 5000000},
      {0, 1000000000, 0},
      {1, 2000000, 0},           // 0.5
      {3, 2000000, 2},           // 1.5
      {24999, 10000000000LL, 2}, // 2.4999
      {25001, 10000000000LL, 3}, // 2.5001
      {1000000000, 1000000000, 1000000},
  };
  for (const TimeCase &c : cases)
    EXPECT_EQ(Microseconds(c.elapsed, c.frequency), c.microseconds)
        << c.elapsed << " / " << c.frequency;
}

// Products beyond 64 bits keep their true value instead of wrapping.
TEST(PhaseTimer, VeryLongPhasesPrintTheTrueValue) {
  // 9223372036855 × 1000000 exceeds INT64_MAX, yet the quotient 9223372036855 fits and comes back
  // exactly.
  EXPECT_EQ(Microseconds(9223372036855LL, 1000000), 9223372036855LL);
  EXPECT_EQ(Microseconds(INT64_MAX, 1000000000), 9223372036854776LL);
  // With a frequency of 1 the true value is far outside int64, so the result stops at INT64_MAX,
  // and INT64_MIN stays at the low end.
  EXPECT_EQ(Microseconds(INT64_MAX, 1), INT64_MAX); // saturates
  EXPECT_EQ(Microseconds(INT64_MIN, 1), INT64_MIN);
  // The significand is all ones and rounds up to a power of two.
  EXPECT_EQ(Microseconds(4611686018427387905LL, 4398046511104000001LL),
            1048576);
}

#if LDBL_MANT_DIG == 64
// The extended format divides with a 64-bit significand: the integer
// arithmetic must give the same results for every product that fits 64 bits.
std::int64_t ExtendedReference(std::int64_t elapsed, std::int64_t frequency) {
  // The product fits 64 bits only because the callers keep elapsed within INT64_MAX / 1000000.
  // llrintl rounds in the current mode, which by default is to nearest with ties to even.
  const long double quotient = static_cast<long double>(elapsed * 1000000) /
                               static_cast<long double>(frequency);
  return std::llrintl(quotient);
}

TEST(PhaseTimer, MatchesTheExtendedFormat) {
  std::mt19937_64 random(20261216);
  const std::int64_t LargestElapsed = INT64_MAX / 1000000;
  for (int i = 0; i < 200000; ++i) {
    // Bit widths are drawn first so that both small and large magnitudes come up often. The
    // frequency is then raised to at least 1.
    const int elapsedBits = 1 + static_cast<int>(random() % 43);
    const int frequencyBits = 1 + static_cast<int>(random() % 62);
    std::int64_t elapsed = static_cast<std::int64_t>(
        random() & ((std::uint64_t{1} << elapsedBits) - 1));
    elapsed = std::min(elapsed, LargestElapsed);
    if (random() & 1)
      elapsed = -elapsed;
    std::int64_t frequency = static_cast<std::int64_t>(
        random() & ((std::uint64_t{1} << frequencyBits) - 1));
    frequency = std::max<std::int64_t>(frequency, 1);
    ASSERT_EQ(Microseconds(elapsed, frequency),
              ExtendedReference(elapsed, frequency))
        << elapsed << " / " << frequency;
  }
}

// Quotients a hair beside a half, where rounding twice could go astray.
TEST(PhaseTimer, MatchesTheExtendedFormatBesideHalves) {
  std::mt19937_64 random(7);
  const std::int64_t LargestElapsed = INT64_MAX / 1000000;
  for (int i = 0; i < 200000; ++i) {
    const std::int64_t elapsed =
        1 + static_cast<std::int64_t>(random() % LargestElapsed);
    const std::int64_t product = elapsed * 1000000;
    const int wholeBits = static_cast<int>(random() % 24);
    const std::int64_t whole =
        static_cast<std::int64_t>(random() & ((1ULL << wholeBits) - 1));
    const std::int64_t delta = static_cast<std::int64_t>(random() % 7) - 3;
    // product / frequency lies next to whole + 1/2. Twice the product stays
    // below 2^64 - 3, so no delta wraps the sum into range.
    const std::uint64_t nearHalf =
        2 * static_cast<std::uint64_t>(product) / (2 * whole + 1) + delta;
    // Frequencies that fall outside 1 to INT64_MAX are skipped.
    if (nearHalf < 1 || nearHalf > INT64_MAX)
      continue;
    const auto frequency = static_cast<std::int64_t>(nearHalf);
    ASSERT_EQ(Microseconds(elapsed, frequency),
              ExtendedReference(elapsed, frequency))
        << elapsed << " / " << frequency;
  }
}
#endif

class PhaseTimerLine : public FakeSystemTest {};

TEST_F(PhaseTimerLine, FrequencyOfZeroIsTakenAsOne) {
  System().frequency = 0;
  // Readings 100 and 105 give an elapsed count of 5. With the frequency 0 taken as 1, that is 5 ×
  // 1000000 us. The fifteen-character label comes right before the number.
  System().readings = {100, 105};
  timer::ReadFrequency();
  timer::Start();
  timer::StopAndReport(timer::OutputLabel);
  console::FlushOutput();
  EXPECT_EQ(System().output, "Output   Time: 5000000 us\r\n");
}

TEST_F(PhaseTimerLine, LabelsAreFifteenCharacters) {
  for (const auto label :
       {timer::InitialLabel, timer::GenerateLabel, timer::OutputLabel})
    EXPECT_EQ(label.size(), 15u);
}

} // namespace
