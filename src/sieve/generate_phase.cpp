#include <algorithm>

#include "max_input.h"
#include "sieve/segments.h"
#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"
#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

WheelPrime WheelPrimes[MaxWheelPrimes];

// The bits of the last word that stand for numbers above MaxNumber keep what
// they had before the pass; the masks would otherwise change them.
void RestoreBitsAboveMax(std::uint32_t savedLastWord, std::uint64_t limitBit) {
  const std::size_t last = PrimeBits.Length() - 1;
  const std::uint64_t kept = limitBit - 32 * std::uint64_t{last};
  const auto below = static_cast<std::uint32_t>((std::uint64_t{1} << kept) - 1);
  std::uint32_t &word = PrimeBits.Words()[last];
  word = (word & below) | (savedLastWord & ~below);
}

// The masks clear the mask primes themselves as well.
void RestoreMaskPrimes(std::uint32_t max) {
  for (const std::uint32_t p : MaskPrimes)
    if (p <= max)
      SetBit(p);
}

} // namespace

void SievePass(const SegmentSizes &sizes) {
  const std::uint32_t max = maxinput::MaxNumber;
  const std::uint64_t limitBit = (std::uint64_t{max} + 1) >> 1;
  const std::size_t length = PrimeBits.Length();
  std::uint32_t *words = PrimeBits.Words();
  const std::uint32_t savedLastWord = words[length - 1];
  const std::size_t count = PrepareWheelPrimes(max, WheelPrimes);
  // Primes with several multiples per small segment are sieved there, in the
  // first-level cache; the rest once per large segment.
  const std::size_t smallCount = static_cast<std::size_t>(
      std::partition_point(WheelPrimes, WheelPrimes + count,
                           [&](const WheelPrime &p) {
                             return p.prime < sizes.smallPrimeLimit;
                           }) -
      WheelPrimes);
  const auto endBitOf = [&](std::size_t endWord) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(32 * std::uint64_t{endWord}, limitBit));
  };
  for (std::size_t large = 0; large < length; large += sizes.largeWords) {
    const std::size_t largeEnd = std::min(length, large + sizes.largeWords);
    for (std::size_t small = large; small < largeEnd;
         small += sizes.smallWords) {
      const std::size_t smallEnd = std::min(largeEnd, small + sizes.smallWords);
      AndSmallPrimeMasks(words, small, smallEnd);
      const std::uint32_t endBit = endBitOf(smallEnd);
      for (std::size_t i = 0; i < smallCount; ++i)
        ClearMultiples(words, WheelPrimes[i], endBit);
    }
    const std::uint32_t endBit = endBitOf(largeEnd);
    for (std::size_t i = smallCount; i < count; ++i)
      ClearMultiples(words, WheelPrimes[i], endBit);
  }
  RestoreMaskPrimes(max);
  RestoreBitsAboveMax(savedLastWord, limitBit);
}

void GeneratePhase() {
  FixUpSmallNumbers();
  SievePass(DefaultSegmentSizes);
}

} // namespace sieve
