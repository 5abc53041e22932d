// How the sieve pass cuts the bitmap: small segments that stay in the
// first-level data cache while the masks and the smaller primes work on them,
// inside large segments that stay in the second-level cache for the larger
// primes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sieve {

struct SegmentSizes {
  std::size_t smallWords;
  std::size_t largeWords; // a multiple of smallWords
  std::uint32_t smallPrimeLimit;
};

inline constexpr SegmentSizes DefaultSegmentSizes = {8192, 262144, 2048};

// The pass over PrimeBits after the fix-ups: leaves the bits of the odd
// numbers from 3 to MaxNumber set exactly for the primes, and the bits above
// MaxNumber as they were.
void SievePass(const SegmentSizes &sizes);

} // namespace sieve
