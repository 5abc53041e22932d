// The sieve pass: the bitmap's words for a bound sieved segment by segment in
// the wheel sieve's bytes, each large segment then spread into the words.
#pragma once

#include <cstdint>

#include "sieve/segment_sizes.h"

namespace sieve {

// The pass over the BitmapWords(max) words of a bitmap: leaves the bits of the
// odd numbers up to max set exactly for the primes, those of 1 to 13 put right
// whatever max is (1 clear, 3 to 13 set), and the other bits above max as
// they were.
void SievePass(std::uint32_t *words, std::uint32_t max,
               const SegmentSizes &sizes);

} // namespace sieve
