// The primes from 257 up clear their multiples in a sieve of their own that
// holds 30 numbers a byte: one bit for each number prime to 30 (the residues
// 1, 7, 11, 13, 17, 19, 23 and 29 mod 30). The multiples of 2, 3 and 5 have no
// bits there, so a prime steps over them, and clearing a multiple is one AND
// of a byte with a constant mask. A prime also passes over its multiples
// whose cofactor 7 divides, which 7 has cleared: 48 of every 210 cofactors
// are left. A prime clears a turn of 30 cofactors at a time, whole, and
// keeps the next turn, so a pass can go segment by segment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sieve {

// The numbers from 30 × b to 30 × b + 29 that are prime to 30 are bits 0 to 7
// of byte b, in increasing order.
inline constexpr std::uint32_t NumbersPerByte = 30;
inline constexpr std::array<std::uint32_t, 8> WheelResidues = {1,  7,  11, 13,
                                                               17, 19, 23, 29};

struct WheelPrime {
  std::uint32_t quotient; // the prime div 30
  std::uint32_t next;     // byte of the first multiple of the next turn of
                          // 30 cofactors, from the segment's start
  std::uint8_t residue;   // which of the eight residues the prime has mod 30
  std::uint8_t step;      // that turn's place in its turn of 210 cofactors,
                          // 0 to 6: the first cofactor m's (m mod 210) div 30
};

// Room for the wheel primes of every 32-bit bound: 6542 is the count of all
// the primes below 65536, 2 to 251 included.
inline constexpr std::size_t MaxWheelPrimes = 6542;

// The largest number whose square is max or less, 65535 at most; 0 where no
// wheel prime sieves max (below 17 × 17). No wheel prime for max exceeds it.
std::uint32_t SievingRoot(std::uint32_t max);
// The flags of the odd numbers up to a root, in which PrepareWheelPrimes
// finds the primes up to it.
inline std::size_t FlagsUpTo(std::uint32_t root) {
  return root / 2 + 1;
}

// Stores the primes from 257 up to the square root of max, each at the turn
// of 30 that holds its square: those below smallLimit first, each part ordered
// by residue so that the same clearing code runs for long stretches. Gives
// their count and, in smallCount, how many are below smallLimit. It finds
// them with FlagsUpTo(SievingRoot(max)) flags at `composite`, which it clears
// first.
std::size_t PrepareWheelPrimes(std::uint32_t max, std::uint32_t smallLimit,
                               WheelPrime *primes, std::size_t &smallCount,
                               bool *composite);

// Clears the prime's multiples in every turn of 30 that begins in bytes
// [0, length) of a segment, from its next one, and leaves the next turn
// counted from the segment's end. The last turn reaches past the end by less
// than the prime, into bytes that must already hold the next segment's
// pattern and masks.
void ClearMultiples(std::uint8_t *segment, std::uint32_t length,
                    WheelPrime &prime);

} // namespace sieve
