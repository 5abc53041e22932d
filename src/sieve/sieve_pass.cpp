#include "sieve/sieve_pass.h"

#include <algorithm>

#include "precondition.h"
#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"
#include "sieve/spread.h"
#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

// The bits of the last word that stand for numbers above max keep what they
// had before the pass, which writes whole words.
void RestoreBitsAboveMax(std::uint32_t &lastWord, std::uint32_t savedLastWord,
                         std::uint32_t max) {
  const std::uint64_t limitBit = (std::uint64_t{max} + 1) >> 1;
  const std::uint64_t kept = limitBit - 32 * std::uint64_t{WordOf(max)};
  const auto below = static_cast<std::uint32_t>((std::uint64_t{1} << kept) - 1);
  lastWord = (lastWord & below) | (savedLastWord & ~below);
}

// The wheel sieve has the numbers 1 to 13 as its layout and pattern leave
// them (1 set, 3 and 5 clear, 7, 11 and 13 cleared with the pattern), and the
// masks clear their own primes: the pass puts them right last, 1 to 13 above
// max too.
void PutSmallNumbersRight(std::uint32_t *words, std::uint32_t max) {
  FixUpSmallNumbers(words);
  for (const std::uint32_t p : MaskPrimes)
    if (p <= max)
      words[WordOf(p)] |= MaskOf(p);
}

// The wheel primes of a pass, the small ones first.
struct WheelPrimeList {
  WheelPrime *primes;
  std::size_t smallCount;
  std::size_t count;
};

// Sieves the bytes of one large segment, which begins at byte first of the
// wheel sieve: the pattern, the masks and the small wheel primes small
// segment by small segment, then the large wheel primes over the whole.
void SieveLargeSegment(std::uint8_t *segmentBytes, std::size_t first,
                       std::size_t bytes, std::size_t smallBytes,
                       const WheelPrimeList &wheel) {
  for (std::size_t small = 0; small < bytes; small += smallBytes) {
    const std::size_t smallLength = std::min(bytes - small, smallBytes);
    std::uint8_t *const segment = segmentBytes + small;
    FillFreeOfSevenToThirteen(segment, first + small, smallLength);
    AndSmallPrimeMasks(segment, first + small, smallLength);
    for (std::size_t i = 0; i < wheel.smallCount; ++i)
      ClearMultiples(segment, static_cast<std::uint32_t>(smallLength),
                     wheel.primes[i]);
  }
  for (std::size_t i = wheel.smallCount; i < wheel.count; ++i)
    ClearMultiples(segmentBytes, static_cast<std::uint32_t>(bytes),
                   wheel.primes[i]);
}

} // namespace

void SievePass(std::uint32_t *words, std::uint32_t max,
               const SegmentSizes &sizes) {
  SIEVE_ASSERT(words != nullptr && max >= 1);
  SIEVE_ASSERT(sizes.smallBytes > 0 && sizes.largeBytes > 0 &&
               sizes.largeBytes % GroupBytes == 0);
  const std::size_t length = BitmapWords(max);
  const std::uint32_t savedLastWord = words[length - 1];
  const auto groupBytes = [](std::size_t words) {
    return (words + GroupWords - 1) / GroupWords * GroupBytes;
  };
  // A large segment's room, no more than the bitmap needs.
  const WorkingRoom segment(std::min(sizes.largeBytes, groupBytes(length)));
  // Primes with several multiples per small segment are sieved there, in the
  // first-level cache; the rest once per large segment.
  const WorkingRoom primes(MaxWheelPrimes * sizeof(WheelPrime));
  WheelPrimeList wheel{primes.As<WheelPrime>(), 0, 0};
  wheel.count = PrepareWheelPrimes(max, sizes.smallPrimeLimit, wheel.primes,
                                   wheel.smallCount);
  const std::size_t wordsPerLarge = sizes.largeBytes / GroupBytes * GroupWords;
  for (std::size_t large = 0; large < length; large += wordsPerLarge) {
    const std::size_t largeEnd = std::min(length, large + wordsPerLarge);
    SieveLargeSegment(segment.As<std::uint8_t>(),
                      large / GroupWords * GroupBytes,
                      groupBytes(largeEnd - large), sizes.smallBytes, wheel);
    StoreIntoBitmap(segment.As<std::uint8_t>(), words + large,
                    largeEnd - large);
  }
  RestoreBitsAboveMax(words[length - 1], savedLastWord, max);
  PutSmallNumbersRight(words, max);
}

} // namespace sieve
