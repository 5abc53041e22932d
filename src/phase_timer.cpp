#include "phase_timer.h"

#include <bit>
#include <limits>

#include "console.h"
#include "platform/platform.h"

namespace timer {

std::int64_t CounterFrequency = 0;
std::int64_t PhaseStart = 0;
std::int64_t PhaseStop = 0;

namespace {

using Wide = unsigned __int128;

constexpr int SignificandBits = 64;

int BitLength(Wide value) {
  const auto high = static_cast<std::uint64_t>(value >> 64);
  if (high != 0)
    return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(static_cast<std::uint64_t>(value));
}

// Rounds value / 2^shift to an integer, ties to even; sticky tells whether
// anything non-zero lies below the bits of value.
Wide RoundShifted(Wide value, int shift, bool sticky) {
  if (shift == 0)
    return value;
  const Wide kept = value >> shift;
  const Wide dropped = value & ((Wide{1} << shift) - 1);
  const Wide half = Wide{1} << (shift - 1);
  const bool above = dropped > half || (dropped == half && sticky);
  const bool tie = dropped == half && !sticky;
  return kept + ((above || (tie && (kept & 1))) ? 1 : 0);
}

// The quotient of two magnitudes rounded to a 64-bit significand, then to an
// integer.
Wide RoundedQuotient(Wide dividend, std::uint64_t divisor) {
  const Wide quotient = dividend / divisor;
  const Wide remainder = dividend % divisor;
  if (quotient == 0)
    return remainder * 2 > divisor ? 1 : 0;
  const int length = BitLength(quotient);
  if (length > SignificandBits) {
    // The significand ends above the binary point: the rounding is the
    // integer result.
    const int shift = length - SignificandBits;
    return RoundShifted(quotient, shift, remainder != 0) << shift;
  }
  // The significand holds `fraction` bits below the binary point.
  const int fraction = SignificandBits - length;
  const Wide scaledRemainder = remainder << fraction;
  const auto residue = static_cast<std::uint64_t>(scaledRemainder % divisor);
  Wide significand = (quotient << fraction) | (scaledRemainder / divisor);
  const bool above = residue * 2 > divisor;
  const bool tie = residue * 2 == divisor;
  if (above || (tie && (significand & 1)))
    ++significand;
  return RoundShifted(significand, fraction, false);
}

std::int64_t Saturated(Wide magnitude, bool negative) {
  constexpr auto Max = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > Wide(Max) + 1)
      return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(magnitude));
  }
  return magnitude > Wide(Max) ? Max : static_cast<std::int64_t>(magnitude);
}

std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value)
                   : static_cast<std::uint64_t>(value);
}

} // namespace

std::int64_t Microseconds(std::int64_t elapsed, std::int64_t frequency) {
  constexpr std::uint64_t MicrosecondsPerSecond = 1000000;
  const Wide product = Wide{Magnitude(elapsed)} * MicrosecondsPerSecond;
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
