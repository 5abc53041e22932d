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

// The bits of the last word that stand for numbers above max keep what they
// had before the pass, which writes whole words.
void RestoreBitsAboveMax(std::uint32_t &lastWord, std::uint32_t savedLastWord,
                         std::uint32_t max) {
  const std::uint64_t limitBit = (std::uint64_t{max} + 1) >> 1;
  const std::uint64_t kept = limitBit - 32 * std::uint64_t{WordOf(max)};
  const auto below = static_cast<std::uint32_t>((std::uint64_t{1} << kept) - 1);
  lastWord = (lastWord & below) | (savedLastWord & ~below);
}

// The pass writes the numbers 1 to 13 as the wheel sieve has them (1 set,
// 3 and 5 clear, 7, 11 and 13 cleared with the pattern) and clears the mask
// primes themselves: they are put right again.
void RestoreSmallPrimes(std::uint32_t *words, std::uint32_t max) {
  FixUpSmallNumbers(words);
  for (const std::uint32_t p : MaskPrimes)
    if (p <= max)
      words[WordOf(p)] |= MaskOf(p);
}

// Sieves the bytes of one large segment, which begins at byte first of the
// wheel sieve: the pattern, the masks and the small wheel primes small
// segment by small segment, then the large wheel primes over the whole.
void SieveLargeSegment(std::size_t first, std::size_t bytes,
                       const SegmentSizes &sizes, std::size_t smallCount,
                       std::size_t count) {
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
}

} // namespace

void SievePass(std::uint32_t *words, std::uint32_t max,
               const SegmentSizes &sizes) {
  const std::size_t length = BitmapWords(max);
  const std::uint32_t savedLastWord = words[length - 1];
  // Primes with several multiples per small segment are sieved there, in the
  // first-level cache; the rest once per large segment.
  std::size_t smallCount = 0;
  const std::size_t count =
      PrepareWheelPrimes(max, sizes.smallPrimeLimit, WheelPrimes, smallCount);
  const std::size_t wordsPerLarge = sizes.largeBytes / GroupBytes * GroupWords;
  for (std::size_t large = 0; large < length; large += wordsPerLarge) {
    const std::size_t largeEnd = std::min(length, large + wordsPerLarge);
    const std::size_t bytes =
        (largeEnd - large + GroupWords - 1) / GroupWords * GroupBytes;
    SieveLargeSegment(large / GroupWords * GroupBytes, bytes, sizes, smallCount,
                      count);
    StoreIntoBitmap(SegmentBytes, words + large, largeEnd - large);
  }
  RestoreSmallPrimes(words, max);
  RestoreBitsAboveMax(words[length - 1], savedLastWord, max);
}

// The small numbers are put right twice. The fix-ups come first, as in the
// plain pass, so that the bits above the maximum, which the segmented pass
// keeps from the last word as it found it, carry them too: below 13 some of
// them lie above the maximum. The segmented pass then rewrites every word
// below the maximum from its own bytes, so it puts them right again at its
// end.
void GeneratePhase() {
  std::uint32_t *const words = PrimeBits.Words();
  FixUpSmallNumbers(words);
  SievePass(words, maxinput::MaxNumber, DefaultSegmentSizes);
}

} // namespace sieve
