#include "sieve/wheel_sieve.h"

#include <algorithm>
#include <array>

#include "sieve/small_prime_masks.h"

namespace sieve {

namespace {

// The cofactors m of p × m that are odd and prime to 3 and 5 are 1, 7, 11, 13,
// 17, 19, 23, 29 mod 30. From one to the next the multiple grows by 6, 4, 2,
// 4, 2, 4, 6, 2 times p, that is its bit by half of that.
constexpr std::array<std::uint32_t, 8> Residues = {1,  7,  11, 13,
                                                   17, 19, 23, 29};
constexpr std::array<std::uint32_t, 8> BitSteps = {3, 2, 1, 2, 1, 2, 3, 1};

constexpr std::uint32_t LargestSievingRoot = 65535;

inline void Clear(std::uint32_t *words, std::uint32_t bit) {
  words[bit >> 5] &= ~(std::uint32_t{1} << (bit & 31));
}

std::uint32_t PhaseOf(std::uint32_t cofactor) {
  std::uint32_t phase = 0;
  while (Residues[phase] != cofactor % 30)
    ++phase;
  return phase;
}

std::uint32_t SquareRoot(std::uint32_t max) {
  std::uint32_t root = 1;
  while (root < LargestSievingRoot &&
         std::uint64_t{root + 1} * (root + 1) <= max)
    ++root;
  return root;
}

} // namespace

std::size_t PrepareWheelPrimes(std::uint32_t max, WheelPrime *primes) {
  // A small sieve of the odd numbers up to the root; composite[i] is for 2i+1.
  const std::uint32_t root =
      max < FirstWheelPrime * FirstWheelPrime ? 0 : SquareRoot(max);
  static std::array<bool, LargestSievingRoot / 2 + 1> composite;
  std::fill(composite.begin(), composite.begin() + root / 2 + 1, false);
  std::size_t count = 0;
  for (std::uint32_t n = 3; n <= root; n += 2) {
    if (composite[n / 2])
      continue;
    for (std::uint32_t j = n * n; j <= root; j += 2 * n)
      composite[j / 2] = true;
    if (n >= FirstWheelPrime)
      primes[count++] = {
          n, static_cast<std::uint32_t>((std::uint64_t{n} * n) >> 1),
          PhaseOf(n)};
  }
  return count;
}

void ClearMultiples(std::uint32_t *words, WheelPrime &prime,
                    std::uint32_t endBit) {
  const std::uint32_t p = prime.prime;
  std::uint32_t bit = prime.next;
  std::uint32_t phase = prime.phase;
  // Up to the start of a turn of the wheel, then whole turns unrolled, then
  // the rest of the last turn.
  for (; phase != 0 && bit < endBit; phase = (phase + 1) & 7) {
    Clear(words, bit);
    bit += BitSteps[phase] * p;
  }
  if (phase == 0) {
    for (; bit + 14 * p < endBit; bit += 15 * p) {
      Clear(words, bit);
      Clear(words, bit + 3 * p);
      Clear(words, bit + 5 * p);
      Clear(words, bit + 6 * p);
      Clear(words, bit + 8 * p);
      Clear(words, bit + 9 * p);
      Clear(words, bit + 11 * p);
      Clear(words, bit + 14 * p);
    }
    for (; bit < endBit; phase = (phase + 1) & 7) {
      Clear(words, bit);
      bit += BitSteps[phase] * p;
    }
  }
  prime.next = bit;
  prime.phase = phase;
}

} // namespace sieve
