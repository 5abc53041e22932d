#include "sieve/wheel_sieve.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"

namespace sieve {

namespace {

constexpr const std::array<std::uint32_t, 8> &Residues = WheelResidues;

constexpr std::uint32_t LargestSievingRoot = 65535;

constexpr unsigned IndexOf(std::uint32_t residue) {
  unsigned index = 0;
  while (Residues[index] != residue)
    ++index;
  return index;
}

// A prime p = 30q + r clears p × m for the cofactors m prime to 30. With
// m = 30t + Residues[k], that multiple lies in byte p × t + q × Residues[k] +
// (r × Residues[k]) div 30, at the bit of (r × Residues[k]) mod 30. So one
// turn of t has eight multiples at offsets q × (Residues[k] - 1) + Carry[k]
// from its first, with masks that depend on r alone; the next turn begins p
// bytes on.
template <unsigned R> struct Turn {
  static constexpr std::uint32_t r = Residues[R];
  static constexpr std::array<std::uint32_t, 8> Carry = [] {
    std::array<std::uint32_t, 8> carry{};
    for (unsigned k = 0; k < 8; ++k)
      carry[k] = r * Residues[k] / 30;
    return carry;
  }();
  static constexpr std::array<std::uint8_t, 8> Masks = [] {
    std::array<std::uint8_t, 8> masks{};
    for (unsigned k = 0; k < 8; ++k)
      masks[k] =
          static_cast<std::uint8_t>(~(1u << IndexOf(r * Residues[k] % 30)));
    return masks;
  }();
};

// Seven turns make a turn of 210 cofactors, whose 56 slots (8 × turn +
// residue index) the clearing goes through. The cofactors divisible by 7
// give multiples that 7 has cleared already, so their 8 slots are passed
// over: 48 multiples a turn of 210.
constexpr bool Skipped(unsigned slot) {
  return (30 * (slot / 8) + Residues[slot % 8]) % 7 == 0;
}

// Where a prime's clearing stands in a segment: turn is the byte from which
// the offsets of the current turn of 30 count. It lives in the registers of
// one clearing function, its offsets indexed by constants alone.
struct Clearing {
  std::uint8_t *segment;
  std::ptrdiff_t length;
  std::ptrdiff_t p;
  std::ptrdiff_t turn;
  std::array<std::ptrdiff_t, 8> offset;
  unsigned stop; // the turn of 210's turn where the prime stopped

  bool BeginsBelowEnd() const { return turn < length; }
};

// The slots of turn J of 30 that are not skipped, with the masks as
// constants; then the next turn.
template <unsigned R, unsigned J, unsigned... K>
[[gnu::always_inline]] inline void
ClearWholeTurn(Clearing &c, std::integer_sequence<unsigned, K...> /*k*/) {
  std::uint8_t *const t = c.segment + c.turn;
  ((Skipped(8 * J + K) ? void() : void(t[c.offset[K]] &= Turn<R>::Masks[K])),
   ...);
  c.turn += c.p;
}

// Turn J of 30 cleared whole when it begins below the segment's end; false,
// with the prime stopped there, when it does not.
template <unsigned R, unsigned J>
[[gnu::always_inline]] inline bool ClearTurnBelowEnd(Clearing &c) {
  if (!c.BeginsBelowEnd()) [[unlikely]] {
    c.stop = J;
    return false;
  }
  ClearWholeTurn<R, J>(c, std::make_integer_sequence<unsigned, 8>{});
  return true;
}

// From the prime's turn on, the turns of 210 one turn of 30 after another,
// until one begins at or past the segment's end: one jump into the seven
// turns, each a straight line of ANDs behind one check. The segment is
// written through the clearing's copy of it, which the check for unwritten
// parameters does not follow.
template <unsigned R>
// NOLINTNEXTLINE(readability-non-const-parameter)
void ClearTurns(std::uint8_t *segment, std::ptrdiff_t length,
                WheelPrime &prime) {
  const std::ptrdiff_t q = prime.quotient;
  const std::ptrdiff_t p = 30 * q + std::ptrdiff_t{Turn<R>::r};
  const auto next = static_cast<std::ptrdiff_t>(prime.next);
  Clearing c{segment, length, p, next, {}, 0};
#pragma GCC unroll 8
  for (unsigned k = 0; k < 8; ++k)
    c.offset[k] = q * (Residues[k] - 1) + Turn<R>::Carry[k];
  for (unsigned turn = prime.step;; turn = 0) {
    switch (turn) {
    case 0:
      if (!ClearTurnBelowEnd<R, 0>(c))
        goto stopped;
      [[fallthrough]];
    case 1:
      if (!ClearTurnBelowEnd<R, 1>(c))
        goto stopped;
      [[fallthrough]];
    case 2:
      if (!ClearTurnBelowEnd<R, 2>(c))
        goto stopped;
      [[fallthrough]];
    case 3:
      if (!ClearTurnBelowEnd<R, 3>(c))
        goto stopped;
      [[fallthrough]];
    case 4:
      if (!ClearTurnBelowEnd<R, 4>(c))
        goto stopped;
      [[fallthrough]];
    case 5:
      if (!ClearTurnBelowEnd<R, 5>(c))
        goto stopped;
      [[fallthrough]];
    default:
      if (!ClearTurnBelowEnd<R, 6>(c))
        goto stopped;
    }
  }
stopped:
  prime.next = static_cast<std::uint32_t>(c.turn - length);
  prime.step = static_cast<std::uint8_t>(c.stop);
}

} // namespace

std::uint32_t SievingRoot(std::uint32_t max) {
  if (max < FirstWheelPrime * FirstWheelPrime)
    return 0;
  std::uint32_t root = 1;
  while (root < LargestSievingRoot &&
         std::uint64_t{root + 1} * (root + 1) <= max)
    ++root;
  return root;
}

std::size_t PrepareWheelPrimes(std::uint32_t max, std::uint32_t smallLimit,
                               WheelPrime *primes, std::size_t &smallCount,
                               bool *composite) {
  // A small sieve of the odd numbers up to the root; composite[i] is for 2i+1.
  const std::uint32_t root = SievingRoot(max);
  std::fill_n(composite, FlagsUpTo(root), false);
  std::size_t count = 0;
  smallCount = 0;
  for (std::uint32_t n = 3; n <= root; n += 2) {
    if (composite[n / 2])
      continue;
    for (std::uint32_t j = n * n; j <= root; j += 2 * n)
      composite[j / 2] = true;
    if (n < FirstWheelPrime)
      continue;
    // Each starts at the turn of 30 of its square, from the cofactor
    // 30 × (n div 30) + 1: the multiples below the square that the turn
    // holds have smaller prime factors, so clearing them changes nothing.
    const std::uint32_t q = n / 30;
    const auto residue = static_cast<std::uint8_t>(IndexOf(n % 30));
    primes[count++] = {q, n * q + q, residue, static_cast<std::uint8_t>(q % 7)};
    smallCount += n < smallLimit ? 1 : 0;
  }
  // The primes below the limit are the first smallCount already; ordering each
  // part by residue keeps them apart.
  const auto byResidue = [](const WheelPrime &a, const WheelPrime &b) {
    return std::tie(a.residue, a.quotient) < std::tie(b.residue, b.quotient);
  };
  std::sort(primes, primes + smallCount, byResidue);
  std::sort(primes + smallCount, primes + count, byResidue);
  return count;
}

void ClearMultiples(std::uint8_t *segment, std::uint32_t length,
                    WheelPrime &prime) {
  switch (prime.residue) {
  case 0:
    return ClearTurns<0>(segment, length, prime);
  case 1:
    return ClearTurns<1>(segment, length, prime);
  case 2:
    return ClearTurns<2>(segment, length, prime);
  case 3:
    return ClearTurns<3>(segment, length, prime);
  case 4:
    return ClearTurns<4>(segment, length, prime);
  case 5:
    return ClearTurns<5>(segment, length, prime);
  case 6:
    return ClearTurns<6>(segment, length, prime);
  default:
    return ClearTurns<7>(segment, length, prime);
  }
}

} // namespace sieve
