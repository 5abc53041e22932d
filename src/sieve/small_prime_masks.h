// Periodic masks for the primes from 17 to 251. In the wheel sieve's bytes of
// 30 numbers the multiples of a prime p recur every p bytes, those of two
// primes p and q every p × q bytes: one period of bytes per table, ANDed over
// a run of them, clears the multiples of its primes at once. The 32 primes up
// to 163 go two to a table, the rest one, so that 32 tables take 48 primes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel_table.h"

namespace sieve {

// How many primes the masks take, from 17 on.
inline constexpr std::size_t MaskPrimeCount = 48;

constexpr bool IsOddPrime(std::uint32_t n) {
  for (std::uint32_t d = 3; d * d <= n; d += 2)
    if (n % d == 0)
      return false;
  return n > 1;
}

constexpr std::uint32_t NextOddPrime(std::uint32_t n) {
  do
    n += 2;
  while (!IsOddPrime(n));
  return n;
}

inline constexpr std::array<std::uint32_t, MaskPrimeCount> MaskPrimes = [] {
  std::array<std::uint32_t, MaskPrimeCount> primes{};
  std::uint32_t p = 13;
  for (std::uint32_t &prime : primes)
    prime = p = NextOddPrime(p);
  return primes;
}();

// The first prime whose multiples are cleared one by one.
inline constexpr std::uint32_t FirstWheelPrime =
    NextOddPrime(MaskPrimes.back());

// Clears every multiple of the mask primes, the primes themselves included,
// in bytes [0, count) of a run of the wheel sieve that begins at its byte
// first.
using MaskPass = void(std::uint8_t *bytes, std::size_t first,
                      std::size_t count);

// The vector widths the masks are ANDed with, the widest first; plain takes
// the build's own registers: SSE2's on x86-64, two general ones on the 32-bit
// build, whose processors may lack SSE2, the vector registers of the other
// 64-bit processors.
using MaskKernel = kernels::Kernel<MaskPass>;
extern kernels::Family<MaskPass> AndSmallPrimeMasks;

// Fills bytes [0, count) of a run of the wheel sieve that begins at its byte
// first with the numbers prime to 7, 11 and 13, 1 included: a pattern of
// 7 × 11 × 13 bytes.
void FillFreeOfSevenToThirteen(std::uint8_t *bytes, std::size_t first,
                               std::size_t count);

} // namespace sieve
