#include "sieve/segment_sizes.h"

#include <algorithm>

#include "platform/cpu_features.h"

namespace sieve {

namespace {

constexpr std::size_t RoundDown(std::size_t bytes, std::size_t step) {
  return bytes / step * step;
}

// Chosen once, while the program starts, from what the processor reports.
const SegmentSizes Chosen = SizesFor(cpu::ThisProcessor().caches);

} // namespace

SegmentSizes SizesOf(std::size_t smallBytes, std::size_t largeBytes) noexcept {
  return {smallBytes, largeBytes, static_cast<std::uint32_t>(smallBytes / 10)};
}

// The small segment fills the first-level data cache: the masks and the
// small primes' state stream through it from the second level as they are
// used. The large segment takes half of the second-level cache, whose other
// half holds the masks' tables, the primes' state and the small segment's
// lines, which that cache holds too on the processors that keep a copy of
// the first level in the second. The sweeps of docs/performance.md find
// their fastest pairs there.
SegmentSizes SizesFor(const platform::CacheSizes &caches) noexcept {
  SegmentSizes sizes = DefaultSegmentSizes;
  if (caches.level1Data != 0)
    sizes.smallBytes = std::clamp(RoundDown(caches.level1Data, 4 << 10),
                                  SmallestSmallBytes, LargestSmallBytes);
  if (caches.level2 != 0)
    sizes.largeBytes =
        std::clamp(RoundDown(std::size_t{caches.level2} / 2, 64 << 10),
                   SmallestLargeBytes, LargestLargeBytes);
  return SizesOf(sizes.smallBytes, sizes.largeBytes);
}

const SegmentSizes &ChosenSegmentSizes() {
  return Chosen;
}

} // namespace sieve
