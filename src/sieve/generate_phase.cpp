#include <algorithm>

#include "max_input.h"
#include "sieve/segments.h"
#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"
#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

WheelPrime WheelPrimes[MaxWheelPrimes];
std::uint8_t SegmentBytes[LargestSegmentBytes];

// The bits of the last word that stand for numbers above MaxNumber keep what
// they had before the pass, which writes whole words.
void RestoreBitsAboveMax(std::uint32_t savedLastWord, std::uint64_t limitBit) {
  const std::size_t last = PrimeBits.Length() - 1;
  const std::uint64_t kept = limitBit - 32 * std::uint64_t{last};
  const auto below = static_cast<std::uint32_t>((std::uint64_t{1} << kept) - 1);
  std::uint32_t &word = PrimeBits.Words()[last];
  word = (word & below) | (savedLastWord & ~below);
}

// The pass writes the numbers 1 to 13 as the wheel sieve has them (1 set,
// 3 and 5 clear, 7, 11 and 13 cleared with the pattern) and clears the mask
// primes themselves: they are put right again.
void RestoreSmallPrimes(std::uint32_t max) {
  FixUpSmallNumbers();
  for (const std::uint32_t p : MaskPrimes)
    if (p <= max)
      SetBit(p);
}

} // namespace

void SievePass(const SegmentSizes &sizes) {
  const std::uint32_t max = maxinput::MaxNumber;
  const std::uint64_t limitBit = (std::uint64_t{max} + 1) >> 1;
  const std::size_t length = PrimeBits.Length();
  const std::uint32_t savedLastWord = PrimeBits.Words()[length - 1];
  // Primes with several multiples per small segment are sieved there, in the
  // first-level cache; the rest once per large segment.
  std::size_t smallCount = 0;
  const std::size_t count =
      PrepareWheelPrimes(max, sizes.smallPrimeLimit, WheelPrimes, smallCount);
  const std::size_t wordsPerLarge = sizes.largeBytes / GroupBytes * GroupWords;
  for (std::size_t large = 0; large < length; large += wordsPerLarge) {
    const std::size_t largeEnd = std::min(length, large + wordsPerLarge);
    const std::size_t first = large / GroupWords * GroupBytes;
    const std::size_t bytes =
        (largeEnd - large + GroupWords - 1) / GroupWords * GroupBytes;
    for (std::size_t small = 0; small < bytes; small += sizes.smallBytes) {
      const std::size_t smallLength = std::min(bytes - small, sizes.smallBytes);
      std::uint8_t *const segment = SegmentBytes + small;
      FillFreeOfSevenToThirteen(segment, first + small, smallLength);
      AndSmallPrimeMasks(segment, first + small, smallLength);
      for (std::size_t i = 0; i < smallCount; ++i)
        ClearMultiples(segment, static_cast<std::uint32_t>(smallLength),
                       WheelPrimes[i]);
    }
    for (std::size_t i = smallCount; i < count; ++i)
      ClearMultiples(SegmentBytes, static_cast<std::uint32_t>(bytes),
                     WheelPrimes[i]);
    StoreIntoBitmap(SegmentBytes, PrimeBits.Words() + large, largeEnd - large);
  }
  RestoreSmallPrimes(max);
  RestoreBitsAboveMax(savedLastWord, limitBit);
}

void GeneratePhase() {
  FixUpSmallNumbers();
  SievePass(DefaultSegmentSizes);
}

} // namespace sieve
