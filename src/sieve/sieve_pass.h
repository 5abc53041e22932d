// The sieve pass: the bitmap's words for a bound sieved segment by segment in
// the wheel sieve's bytes, each large segment then spread into the words.
#pragma once

#include <cstdint>

#include <cstddef>

#include "sieve/segment_sizes.h"
#include "sieve/sieve.h"

namespace sieve {

// The bytes of room that the pass for max in segments of these sizes works
// in: a large segment with the bytes past it that the primes' last turns
// reach, the wheel primes, and the flags that find them.
std::size_t PassRoomBytes(std::uint32_t max, const SegmentSizes &sizes);

// The pass over the BitmapWords(max) words of a bitmap, in `room` of
// PassRoomBytes(max, sizes) bytes or more: leaves the bits of the odd numbers
// up to max set exactly for the primes, those of 1 to 13 put right whatever
// max is (1 clear, 3 to 13 set), and the other bits above max as they were.
void SievePass(std::uint32_t *words, std::uint32_t max,
               const SegmentSizes &sizes, const WorkingRoom &room);

} // namespace sieve
