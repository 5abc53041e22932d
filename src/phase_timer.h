// The phase timer: the high-resolution counter read around each phase, and the
// phase's time line in whole microseconds.
#pragma once

#include <cstdint>
#include <string_view>

namespace timer {

inline constexpr std::u16string_view InitialLabel = u"Initial  Time: ";
inline constexpr std::u16string_view GenerateLabel = u"Generate Time: ";
inline constexpr std::u16string_view OutputLabel = u"Output   Time: ";

// Reads the frequency once per run; 0 or less becomes 1.
void ReadFrequency();
void Start();
// Takes the stop reading, then prints the label, the microseconds and " us".
void StopAndReport(std::u16string_view label);

// elapsed × 1000000 ÷ frequency, rounded first to a 64-bit significand and
// then to an integer, each time to nearest with ties to even. The product is
// exact, so very long phases print their true value.
std::int64_t Microseconds(std::int64_t elapsed, std::int64_t frequency);

} // namespace timer
