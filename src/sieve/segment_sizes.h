// How large the sieve pass's segments are: small segments of the wheel
// sieve's bytes that stay in the first-level data cache while the smaller
// primes work on them, inside large segments that stay in the second-level
// cache for the larger primes; and the rule that sizes them from the
// processor's caches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace sieve {

struct SegmentSizes {
  std::size_t smallBytes;
  std::size_t largeBytes; // a multiple of GroupBytes (64, spread.h)
  // The wheel primes below it are sieved in the small segments.
  std::uint32_t smallPrimeLimit;

  bool operator==(const SegmentSizes &) const = default;
};

// The sizes where the processor reports no caches.
inline constexpr SegmentSizes DefaultSegmentSizes = {40 << 10, 512 << 10, 4096};

// The least and the most that the sizes are chosen from.
inline constexpr std::size_t SmallestSmallBytes = 16 << 10;
inline constexpr std::size_t LargestSmallBytes = 64 << 10;
inline constexpr std::size_t SmallestLargeBytes = 256 << 10;
inline constexpr std::size_t LargestLargeBytes = 2 << 20;

// Small and large segments of these sizes, with the limit of the small wheel
// primes that goes with the small size.
SegmentSizes SizesOf(std::size_t smallBytes, std::size_t largeBytes) noexcept;
// The sizes for a processor with these caches; each cache that is not known
// leaves its segment at the default size.
SegmentSizes SizesFor(const platform::CacheSizes &caches) noexcept;
// The sizes for this processor's caches, chosen once, while the program
// starts.
const SegmentSizes &ChosenSegmentSizes();

} // namespace sieve
