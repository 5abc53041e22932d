#include "sieve/wheel_sieve.h"

#include <algorithm>
#include <array>
#include <cstring>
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
  unsigned stop;          // the slot where the prime stopped
  std::ptrdiff_t stopped; // and its byte

  // Whether the current turn of 30 lies whole below the segment's end.
  bool Fits() const { return turn + offset[7] < length; }
};

// Clears the multiple of slot S unless it is skipped; false, with the prime
// stopped there, when it lies past the segment's end. The last slot of a
// turn of 30 moves on to the next.
template <unsigned R, unsigned S>
[[gnu::always_inline]] inline bool ClearSlot(Clearing &c) {
  constexpr unsigned k = S % 8;
  if constexpr (!Skipped(S)) {
    const std::ptrdiff_t at = c.turn + c.offset[k];
    if (at >= c.length) {
      c.stop = S;
      c.stopped = at;
      return false;
    }
    c.segment[at] &= Turn<R>::Masks[k];
  }
  if constexpr (k == 7)
    c.turn += c.p;
  return true;
}

// The slots of turn J of 30 that are not skipped, with the masks as
// constants, when all of them lie below the segment's end; then the next.
template <unsigned R, unsigned J, unsigned... K>
[[gnu::always_inline]] inline void
ClearWholeTurn(Clearing &c, std::integer_sequence<unsigned, K...> /*k*/) {
  std::uint8_t *const t = c.segment + c.turn;
  ((Skipped(8 * J + K) ? void() : void(t[c.offset[K]] &= Turn<R>::Masks[K])),
   ...);
  c.turn += c.p;
}

template <unsigned R, unsigned J>
[[gnu::always_inline]] inline void ClearWholeTurn(Clearing &c) {
  ClearWholeTurn<R, J>(c, std::make_integer_sequence<unsigned, 8>{});
}

// The chain of ClearTurns: each slot entered by the jump for its number or
// from the slot before, and each turn of 30 cleared at once where it lies
// whole below the segment's end.
#define SIEVE_SLOT(S)                                                          \
  case S:                                                                      \
    if (!ClearSlot<R, S>(c))                                                   \
    goto stopped
#define SIEVE_TURN(J, NEXT)                                                    \
  turn##J : if (c.Fits()) {                                                    \
    ClearWholeTurn<R, J>(c);                                                   \
    goto turn##NEXT;                                                           \
  }                                                                            \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J));                                                         \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 1);                                                     \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 2);                                                     \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 3);                                                     \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 4);                                                     \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 5);                                                     \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 6);                                                     \
  [[fallthrough]];                                                             \
  SIEVE_SLOT(8 * (J) + 7);                                                     \
  goto turn##NEXT

// From the prime's slot on, every slot of its turns of 210 in order, until
// one lies past the segment's end: one jump into the slots, then each turn
// of 30 at once while it lies whole below the end, slot by slot where it
// does not. The slots are one flat chain that the jump enters anywhere,
// which the checks for nested logic and for unwritten parameters do not
// follow.
template <unsigned R>
// NOLINTNEXTLINE(readability-function-cognitive-complexity,readability-non-const-parameter)
void ClearTurns(std::uint8_t *segment, std::ptrdiff_t length,
                WheelPrime &prime) {
  const std::ptrdiff_t q = prime.quotient;
  const std::ptrdiff_t p = 30 * q + std::ptrdiff_t{Turn<R>::r};
  Clearing c{segment, length, p, 0, {}, 0, 0};
#pragma GCC unroll 8
  for (unsigned k = 0; k < 8; ++k)
    c.offset[k] = q * (Residues[k] - 1) + Turn<R>::Carry[k];
  // The offset of the prime's slot made apart from the offsets, which would
  // otherwise be kept in memory to be indexed by it.
  std::ptrdiff_t entryQuotient = q;
  asm("" : "+r"(entryQuotient));
  const unsigned k = prime.step % 8;
  c.turn = static_cast<std::ptrdiff_t>(prime.next) -
           (entryQuotient * (Residues[k] - 1) + Turn<R>::Carry[k]);
  switch (prime.step) {
    SIEVE_TURN(0, 1);
    SIEVE_TURN(1, 2);
    SIEVE_TURN(2, 3);
    SIEVE_TURN(3, 4);
    SIEVE_TURN(4, 5);
    SIEVE_TURN(5, 6);
    SIEVE_TURN(6, 0);
  }
stopped:
  prime.next = static_cast<std::uint32_t>(c.stopped - length);
  prime.step = static_cast<std::uint8_t>(c.stop);
}

#undef SIEVE_TURN
#undef SIEVE_SLOT

std::uint32_t SquareRoot(std::uint32_t max) {
  std::uint32_t root = 1;
  while (root < LargestSievingRoot &&
         std::uint64_t{root + 1} * (root + 1) <= max)
    ++root;
  return root;
}

// Byte b of the sieve spans the odd numbers 30b + 1 to 30b + 29, which are
// bits 15b to 15b + 14 of the bitmap: Spread[v] is the byte v laid over
// those 15 bits, the bits of the multiples of 3 and 5 clear.
constexpr std::array<std::uint16_t, 256> Spread = [] {
  std::array<std::uint16_t, 256> spread{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned j = 0; j < 8; ++j)
      if ((v >> j & 1) != 0)
        spread[v] |= static_cast<std::uint16_t>(1u << (Residues[j] / 2));
  return spread;
}();

// Four bytes of the sieve as the 60 bits of the bitmap they stand for.
std::uint64_t SpreadWithTable(const std::uint8_t *bytes) {
  return std::uint64_t{Spread[bytes[0]]} |
         std::uint64_t{Spread[bytes[1]]} << 15 |
         std::uint64_t{Spread[bytes[2]]} << 30 |
         std::uint64_t{Spread[bytes[3]]} << 45;
}

#if SIEVE_X86

// The bits of the residues in two and in four 15-bit fields.
constexpr std::uint32_t ResidueBits = Spread[0xFF] | Spread[0xFF] << 15;
constexpr std::uint64_t ResidueBits60 = ResidueBits | std::uint64_t{ResidueBits}
                                                          << 30;

// The same with the bit deposit instruction of BMI2 (pdep), which the caller
// makes sure the processor has: the bits of the bytes go, lowest first, to
// the residues' bits of the fields. 32-bit processors deposit two bytes at a
// time.
std::uint64_t SpreadWithDeposit(const std::uint8_t *bytes) {
#if defined(__x86_64__)
  std::uint32_t four;
  std::memcpy(&four, bytes, sizeof four);
  std::uint64_t bits;
  asm("pdep %2, %1, %0"
      : "=r"(bits)
      : "r"(std::uint64_t{four}), "r"(ResidueBits60));
  return bits;
#else
  std::uint32_t low, high;
  asm("pdep %2, %1, %0"
      : "=r"(low)
      : "r"(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8),
        "r"(ResidueBits));
  asm("pdep %2, %1, %0"
      : "=r"(high)
      : "r"(std::uint32_t{bytes[2]} | std::uint32_t{bytes[3]} << 8),
        "r"(ResidueBits));
  return std::uint64_t{low} | std::uint64_t{high} << 30;
#endif
}

#endif

using FourBytes = std::uint64_t(const std::uint8_t *);

// One group's 1920 numbers as 15 64-bit words: four bytes make 60 bits, so
// word j holds the last 60 - 4j bits of field j and the first 4j + 4 of the
// next one.
// The 64-bit words go to out's bytes low half first, as the little-endian
// processors that this code is for store them; out need not be aligned.
template <FourBytes Four>
[[gnu::always_inline]] inline void SpreadGroup(const std::uint8_t *bytes,
                                               void *out) {
  std::uint64_t fields[16];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < 16; ++k)
    fields[k] = Four(bytes + 4 * k);
#pragma GCC unroll 15
  for (unsigned j = 0; j < 15; ++j) {
    const std::uint64_t word = fields[j] >> (4 * j) | fields[j + 1]
                                                          << (60 - 4 * j);
    std::memcpy(static_cast<std::uint8_t *>(out) + sizeof word * j, &word,
                sizeof word);
  }
}

// Whole groups go straight into the bitmap: made on the stack and copied out,
// their wide loads would wait for the narrow stores there.
template <FourBytes Four>
[[gnu::always_inline]] inline void StoreGroups(const std::uint8_t *bytes,
                                               std::uint32_t *words,
                                               std::size_t count) {
  for (; count >= GroupWords;
       count -= GroupWords, bytes += GroupBytes, words += GroupWords)
    SpreadGroup<Four>(bytes, words);
  if (count == 0)
    return;
  std::uint64_t spread[15];
  SpreadGroup<Four>(bytes, spread);
  std::memcpy(words, spread, count * sizeof(std::uint32_t));
}

// Each copy moves the words with the instructions it is compiled for: the
// plain one of the 32-bit build has no SSE2 and moves them four bytes at a
// time. Every processor with the bit deposit has SSE2.
void StoreWithTable(const std::uint8_t *bytes, std::uint32_t *words,
                    std::size_t count) {
  StoreGroups<SpreadWithTable>(bytes, words, count);
}

#if SIEVE_X86

__attribute__((target("sse2"))) void
StoreWithTableSse2(const std::uint8_t *bytes, std::uint32_t *words,
                   std::size_t count) {
  StoreGroups<SpreadWithTable>(bytes, words, count);
}

__attribute__((target("sse2"))) void StoreWithDeposit(const std::uint8_t *bytes,
                                                      std::uint32_t *words,
                                                      std::size_t count) {
  StoreGroups<SpreadWithDeposit>(bytes, words, count);
}

// Some processors have the bit deposit but run it slowly.
bool RunsDepositFast(const cpu::Features &features) {
  return features.bmi2 && features.sse2 && !features.slowDeposit;
}

bool RunsSse2(const cpu::Features &features) {
  return features.sse2;
}

#endif

constexpr SpreadKernel Kernels[] = {
#if SIEVE_X86
    {"deposit", RunsDepositFast, StoreWithDeposit},
    {"table-sse2", RunsSse2, StoreWithTableSse2},
#endif
    {"table", kernels::RunsAnywhere, StoreWithTable},
};

} // namespace

constinit kernels::Family<SpreadPass> StoreIntoBitmap("spread", Kernels);

std::size_t PrepareWheelPrimes(std::uint32_t max, std::uint32_t smallLimit,
                               WheelPrime *primes, std::size_t &smallCount) {
  // A small sieve of the odd numbers up to the root; composite[i] is for 2i+1.
  const std::uint32_t root =
      max < FirstWheelPrime * FirstWheelPrime ? 0 : SquareRoot(max);
  const WorkingRoom room(root / 2 + 1);
  bool *const composite = room.As<bool>();
  std::size_t count = 0;
  smallCount = 0;
  for (std::uint32_t n = 3; n <= root; n += 2) {
    if (composite[n / 2])
      continue;
    for (std::uint32_t j = n * n; j <= root; j += 2 * n)
      composite[j / 2] = true;
    if (n < FirstWheelPrime)
      continue;
    // At its square the cofactor is the prime itself, so its slot is the
    // prime's own residue mod 210.
    const auto residue = static_cast<std::uint8_t>(IndexOf(n % 30));
    const auto slot = static_cast<std::uint8_t>(n % 210 / 30 * 8 + residue);
    primes[count++] = {n / 30, n * n / NumbersPerByte, residue, slot};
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
