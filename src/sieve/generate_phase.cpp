#include <algorithm>
#include <cstring>

#include "max_input.h"
#include "sieve/segments.h"
#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"
#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

WheelPrime WheelPrimes[MaxWheelPrimes];
std::uint8_t SegmentBytes[LargestSegmentBytes];

// Words ANDed with the masks and then with the wheel sieve's bytes while they
// are in the first-level cache.
constexpr std::size_t MergeWords = 64 * GroupWords;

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

// Words [first, last) of the bitmap take the masks and the wheel sieve's
// bytes, which begin at word first.
void MergeIntoBitmap(const std::uint8_t *bytes, std::size_t first,
                     std::size_t last) {
  std::uint32_t *words = PrimeBits.Words();
  for (std::size_t w = first; w < last; w += MergeWords) {
    const std::size_t end = std::min(last, w + MergeWords);
    AndSmallPrimeMasks(words, w, end);
    AndIntoBitmap(bytes + (w - first) / GroupWords * GroupBytes, words + w,
                  end - w);
  }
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
    const std::size_t bytes =
        (largeEnd - large + GroupWords - 1) / GroupWords * GroupBytes;
    std::memset(SegmentBytes, 0xFF, bytes);
    for (std::size_t small = 0; small < bytes; small += sizes.smallBytes) {
      const auto smallLength =
          static_cast<std::uint32_t>(std::min(bytes - small, sizes.smallBytes));
      for (std::size_t i = 0; i < smallCount; ++i)
        ClearMultiples(SegmentBytes + small, smallLength, WheelPrimes[i]);
    }
    for (std::size_t i = smallCount; i < count; ++i)
      ClearMultiples(SegmentBytes, static_cast<std::uint32_t>(bytes),
                     WheelPrimes[i]);
    MergeIntoBitmap(SegmentBytes, large, largeEnd);
  }
  RestoreMaskPrimes(max);
  RestoreBitsAboveMax(savedLastWord, limitBit);
}

void GeneratePhase() {
  FixUpSmallNumbers();
  SievePass(DefaultSegmentSizes);
}

} // namespace sieve
