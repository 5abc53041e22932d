// How the sieve pass cuts the numbers: small segments of the wheel sieve's
// bytes that stay in the first-level data cache while the smaller primes work
// on them, inside large segments that stay in the second-level cache for the
// larger primes and are then written into the bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sieve {

struct SegmentSizes {
  std::size_t smallBytes;
  std::size_t largeBytes; // a multiple of GroupBytes (64), at most 1 MiB
  std::uint32_t smallPrimeLimit;
};

inline constexpr std::size_t LargestSegmentBytes = 1 << 20;

inline constexpr SegmentSizes DefaultSegmentSizes = {40960, 524288, 4096};

// The pass over the BitmapWords(max) words of a bitmap after the fix-ups:
// leaves the bits of the odd numbers from 3 to max set exactly for the
// primes, and the bits above max as they were.
void SievePass(std::uint32_t *words, std::uint32_t max,
               const SegmentSizes &sizes);

} // namespace sieve
