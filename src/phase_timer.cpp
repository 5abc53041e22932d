#include "phase_timer.h"

#include <bit>
#include <limits>

#include "console.h"
#include "platform/platform.h"
#include "precondition.h"

namespace timer {

namespace {

// The counter's ticks a second, read once a run, and its readings around
// the phase being timed.
std::int64_t CounterFrequency = 0;
std::int64_t PhaseStart = 0;
std::int64_t PhaseStop = 0;

// A magnitude of up to 128 bits in two words: 32-bit targets have no 128-bit
// integer type.
struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};

constexpr int SignificandBits = 64;

Wide Multiply(std::uint64_t value, std::uint32_t factor) {
  const std::uint64_t lowPart = (value & 0xFFFFFFFFu) * factor;
  const std::uint64_t highPart = (value >> 32) * factor;
  const std::uint64_t low = lowPart + (highPart << 32);
  return {(highPart >> 32) + (low < lowPart ? 1 : 0), low};
}

struct Division {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

// dividend / divisor for a dividend whose high word is below the divisor, so
// that the quotient fits one word. Bit by bit, as on paper.
Division Divide(Wide dividend, std::uint64_t divisor) {
  SIEVE_ASSERT(dividend.high < divisor);
  std::uint64_t rest = dividend.high;
  std::uint64_t quotient = 0;
  for (int bit = 63; bit >= 0; --bit) {
    const bool carry = (rest >> 63) != 0;
    rest = (rest << 1) | ((dividend.low >> bit) & 1);
    quotient <<= 1;
    if (carry || rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  return {quotient, rest};
}

// Rounds value / 2^shift to an integer, ties to even; shift is 1 to 63.
std::uint64_t RoundShifted(std::uint64_t value, int shift) {
  SIEVE_ASSERT(shift >= 1 && shift <= 63);
  const std::uint64_t kept = value >> shift;
  const std::uint64_t dropped = value & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const bool up = dropped > half || (dropped == half && (kept & 1));
  return kept + (up ? 1 : 0);
}

constexpr std::uint64_t Max = std::numeric_limits<std::int64_t>::max();

// The quotient of two magnitudes rounded to a 64-bit significand, then to an
// integer. Quotients of 2^63 and more come back as they are or larger: they
// saturate in any case.
std::uint64_t RoundedQuotient(Wide dividend, std::uint64_t divisor) {
  if (dividend.high >= divisor)
    return std::numeric_limits<std::uint64_t>::max();
  const auto [quotient, remainder] = Divide(dividend, divisor);
  if (quotient > Max)
    return quotient;
  if (quotient == 0)
    return remainder > divisor - remainder ? 1 : 0;
  // The significand holds `fraction` bits below the binary point.
  const int length = 64 - std::countl_zero(quotient);
  const int fraction = SignificandBits - length;
  const Wide scaledRemainder = {remainder >> length, remainder << fraction};
  const auto [below, residue] = Divide(scaledRemainder, divisor);
  std::uint64_t significand = (quotient << fraction) | below;
  const bool above = residue > divisor - residue;
  const bool tie = residue == divisor - residue;
  if (above || (tie && (significand & 1))) {
    // With all 64 bits set the value rounds up to the next power of two.
    if (significand == std::numeric_limits<std::uint64_t>::max())
      return std::uint64_t{1} << length;
    ++significand;
  }
  return RoundShifted(significand, fraction);
}

std::int64_t Saturated(std::uint64_t magnitude, bool negative) {
  if (negative) {
    if (magnitude > Max + 1)
      return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(0 - magnitude);
  }
  return magnitude > Max ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(magnitude);
}

std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value)
                   : static_cast<std::uint64_t>(value);
}

} // namespace

std::int64_t Microseconds(std::int64_t elapsed, std::int64_t frequency) {
  constexpr std::uint32_t MicrosecondsPerSecond = 1000000;
  const Wide product = Multiply(Magnitude(elapsed), MicrosecondsPerSecond);
  const bool negative = (elapsed < 0) != (frequency < 0);
  return Saturated(RoundedQuotient(product, Magnitude(frequency)), negative);
}

void ReadFrequency() {
  CounterFrequency = platform::CounterFrequency();
  if (CounterFrequency <= 0)
    CounterFrequency = 1;
}

void Start() {
  PhaseStart = platform::CounterReading();
}

void StopAndReport(std::u16string_view label) {
  PhaseStop = platform::CounterReading();
  const std::int64_t microseconds =
      Microseconds(PhaseStop - PhaseStart, CounterFrequency);
  console::PrintLine({label, microseconds, u" us"});
}

} // namespace timer
