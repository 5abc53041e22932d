// The tables of the small primes' masks and the pass that ANDs them over the
// wheel sieve's bytes, a template over the vector width: each kernel's file
// compiles its own copy with its own instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sieve/small_prime_masks.h"
#include "sieve/wheel_sieve.h"

namespace sieve::masks {

// Bytes ANDed per step: one period's start can fall anywhere, so each table
// holds its period plus one chunk, and a chunk is read without wrapping.
inline constexpr std::size_t ChunkBytes = 256;

// Each table clears the multiples of one or two mask primes: a pair takes one
// load for both, at the price of a period of their product.
struct TablePrimes {
  std::uint32_t first;
  std::uint32_t second; // 1 for a table of one prime
  constexpr std::uint32_t Period() const { return first * second; }
};

// The mask primes that share a table, the smallest with the largest of them,
// which keeps the longest period and the tables' total down.
inline constexpr std::size_t PairedPrimes = 32;
inline constexpr std::size_t TableCount = MaskPrimes.size() - PairedPrimes / 2;

inline constexpr std::array<TablePrimes, TableCount> TableOrder = [] {
  std::array<TablePrimes, TableCount> tables{};
  for (std::size_t i = 0; i < PairedPrimes / 2; ++i)
    tables[i] = {MaskPrimes[i], MaskPrimes[PairedPrimes - 1 - i]};
  for (std::size_t i = PairedPrimes; i < MaskPrimes.size(); ++i)
    tables[i - PairedPrimes / 2] = {MaskPrimes[i], 1};
  return tables;
}();

constexpr std::size_t TableOffset(std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i)
    offset += TableOrder[i].Period() + ChunkBytes;
  return offset;
}

inline constexpr std::size_t TableBytes = TableOffset(TableCount);

// Clears the multiples of p in a table of length bytes: for each residue r
// the bytes k with 30k + r divisible by p recur every p bytes from the first.
constexpr void ClearMultiplesIn(std::uint8_t *table, std::size_t length,
                                std::uint32_t p) {
  for (unsigned j = 0; j < 8; ++j) {
    std::size_t k = 0;
    while ((NumbersPerByte * k + WheelResidues[j]) % p != 0)
      ++k;
    for (; k < length; k += p)
      table[k] &= static_cast<std::uint8_t>(~(1u << j));
  }
}

// Byte k of a table: the numbers 30k + r for the eight residues r prime to
// 30, with the multiples of its primes cleared. They recur every period.
constexpr std::array<std::uint8_t, TableBytes> BuildTables() {
  std::array<std::uint8_t, TableBytes> tables{};
  for (std::size_t index = 0; index < TableCount; ++index) {
    const TablePrimes primes = TableOrder[index];
    std::uint8_t *const table = tables.data() + TableOffset(index);
    const std::size_t length = primes.Period() + ChunkBytes;
    for (std::size_t k = 0; k < length; ++k)
      table[k] = 0xFF;
    ClearMultiplesIn(table, length, primes.first);
    if (primes.second > 1)
      ClearMultiplesIn(table, length, primes.second);
  }
  return tables;
}

inline constexpr std::array<std::uint8_t, TableBytes> Tables = BuildTables();

inline constexpr std::array<std::size_t, TableCount> Offsets = [] {
  std::array<std::size_t, TableCount> offsets{};
  for (std::size_t i = 0; i < TableCount; ++i)
    offsets[i] = TableOffset(i);
  return offsets;
}();

inline constexpr std::array<std::uint32_t, TableCount> Periods = [] {
  std::array<std::uint32_t, TableCount> periods{};
  for (std::size_t i = 0; i < TableCount; ++i)
    periods[i] = TableOrder[i].Period();
  return periods;
}();

// How far each period's position moves from one chunk to the next.
inline constexpr std::array<std::uint32_t, TableCount> ChunkSteps = [] {
  std::array<std::uint32_t, TableCount> steps{};
  for (std::size_t i = 0; i < TableCount; ++i)
    steps[i] = ChunkBytes % Periods[i];
  return steps;
}();

// One register of the width that a copy of the pass is compiled for: 16
// bytes for SSE2, 32 for AVX2, 64 for AVX-512. Its elements are 64-bit for
// the AND alone. A vector wider than the registers would have the compiler
// store each result on the stack and copy it out in halves, which then wait
// for that store.
using Vector8 = std::uint64_t __attribute__((vector_size(8)));
using Vector16 = std::uint64_t __attribute__((vector_size(16)));
using Vector32 = std::uint64_t __attribute__((vector_size(32)));
using Vector64 = std::uint64_t __attribute__((vector_size(64)));
inline constexpr std::size_t GroupSize = 8;

// ANDs one chunk with the tables of eight primes, each read from its own
// position in its period.
template <class Vector>
[[gnu::always_inline]] inline void AndChunk(std::uint8_t *chunk,
                                            const std::uint8_t *const *rows) {
#pragma GCC unroll 16
  for (std::size_t k = 0; k < ChunkBytes; k += sizeof(Vector)) {
    Vector v;
    __builtin_memcpy(&v, chunk + k, sizeof v);
#pragma GCC unroll 8
    for (std::size_t g = 0; g < GroupSize; ++g) {
      Vector t;
      __builtin_memcpy(&t, rows[g] + k, sizeof t);
      v &= t;
    }
    __builtin_memcpy(chunk + k, &v, sizeof v);
  }
}

// One pass of the masks over bytes [0, count) of a run that begins at byte
// first of the sieve; each vector width below compiles its own copy.
template <class Vector>
[[gnu::always_inline]] inline void
AndMasks(std::uint8_t *bytes, std::size_t first, std::size_t count) {
  static_assert(TableCount % GroupSize == 0);
  // Where each table's period stands at the current byte.
  std::array<std::uint32_t, TableCount> phase;
  for (std::size_t i = 0; i < TableCount; ++i)
    phase[i] = static_cast<std::uint32_t>(first % Periods[i]);
  std::size_t b = 0;
  for (; b + ChunkBytes <= count; b += ChunkBytes) {
    for (std::size_t group = 0; group < TableCount; group += GroupSize) {
      const std::uint8_t *rows[GroupSize];
      for (std::size_t g = 0; g < GroupSize; ++g)
        rows[g] = Tables.data() + Offsets[group + g] + phase[group + g];
      AndChunk<Vector>(bytes + b, rows);
    }
    for (std::size_t i = 0; i < TableCount; ++i) {
      phase[i] += ChunkSteps[i];
      if (phase[i] >= Periods[i])
        phase[i] -= Periods[i];
    }
  }
  for (std::size_t k = 0; b + k < count; ++k)
    for (std::size_t i = 0; i < TableCount; ++i)
      bytes[b + k] &= Tables[Offsets[i] + phase[i] + k];
}

#if SIEVE_X86
// The pass with AVX-512's 64-byte registers, in a file of its own.
MaskPass AndMasksAvx512;
#endif

} // namespace sieve::masks
