// The primes from 167 up clear their multiples one bit at a time, stepping
// with a wheel over the multiples of 3 and 5, which the pre-sieved block has
// already cleared. Each prime keeps its next multiple, so a pass over the
// bitmap can go segment by segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sieve {

struct WheelPrime {
  std::uint32_t prime;
  std::uint32_t next;  // bit of the next multiple to clear
  std::uint32_t phase; // where the cofactor of that multiple stands, mod 30
};

// The primes below 65536, enough for every 32-bit bound.
inline constexpr std::size_t MaxWheelPrimes = 6542;

// Stores the primes from 167 up to the square root of max, each at its
// square, and gives their count.
std::size_t PrepareWheelPrimes(std::uint32_t max, WheelPrime *primes);

// Clears the prime's multiples whose bits lie below endBit, from its next one.
void ClearMultiples(std::uint32_t *words, WheelPrime &prime,
                    std::uint32_t endBit);

} // namespace sieve
