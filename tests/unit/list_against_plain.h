// Writes the list of the current bitmap with the plain Output phase and with
// the fast one under each set-bit kernel this processor runs, and compares
// the bytes, the write calls and the count, and the room reserved for the
// file against its size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "forced_kernels.h"
#include "max_input.h"
#include "output/list_kernels.h"
#include "reference/plain.h"
#include "sieve_fixture.h"

// A 64-bit word of bits for the word that starts at bit `bit`.
using BitPattern = std::uint64_t (*)(std::uint64_t bit,
                                     std::mt19937_64 &random);

// Every bit; all but a few low ones; about half, an eighth, a thirty-second
// of the bits (near the primes' density); and one word in three empty.
inline const BitPattern BitPatterns[] = {
    [](std::uint64_t, std::mt19937_64 &) { return ~std::uint64_t{0}; },
    [](std::uint64_t bit, std::mt19937_64 &) {
      return ~std::uint64_t{0} << (bit / 64 % 8);
    },
    [](std::uint64_t, std::mt19937_64 &r) { return r(); },
    [](std::uint64_t, std::mt19937_64 &r) { return r() & r() & r(); },
    [](std::uint64_t, std::mt19937_64 &r) {
      return r() & r() & r() & r() & r();
    },
    [](std::uint64_t bit, std::mt19937_64 &r) {
      return bit / 64 % 3 == 0 ? 0 : r() & r() & r();
    },
};

class ListAgainstPlain : public SieveTest {
protected:
  static void ExpectSameListAsPlain(std::uint32_t max) {
    SetBound(max);
    fake::Reset();
    plain::OutputPhase();
    const fake::State plainSystem = System();
    const std::uint32_t plainCount = output::PrimeCount;
    const auto expectSame = [&](const auto &kernel) {
      fake::Reset();
      output::OutputPhase();
      EXPECT_EQ(output::PrimeCount, plainCount) << kernel.name << ", " << max;
      EXPECT_EQ(System().fileWrites, plainSystem.fileWrites)
          << kernel.name << ", " << max;
      EXPECT_TRUE(System().file == plainSystem.file)
          << kernel.name << ", " << max;
      EXPECT_EQ(System().closes, 1) << kernel.name << ", " << max;
      // The room reserved first is the file's exact size.
      EXPECT_EQ(System().reservations,
                std::vector<std::uint64_t>{System().file.size()})
          << kernel.name << ", " << max;
    };
    ForEachKernelForced(output::PutLines, expectSame);
    ForEachKernelForced(output::CountBits, expectSame);
  }

  static output::Bitmap SievedWords() {
    return {sieve::PrimeBits.Words(), sieve::PrimeBits.Length()};
  }

  // A bitmap for max with no bit set: the cases then set their own.
  static void ClearedBitmap(std::uint32_t max) {
    SetBound(max);
    sieve::PrimeBits.SetLength(sieve::BitmapWords(max));
  }

  // Sets every odd number's bit in [from, to], up to MaxNumber at most (the
  // sieve's bitmap need not hold primes for the list to be compared).
  static void SetOddRange(std::uint64_t from, std::uint64_t to) {
    const std::uint64_t last = std::min<std::uint64_t>(to, maxinput::MaxNumber);
    for (std::uint64_t n = from | 1; n <= last; n += 2)
      sieve::SetBit(static_cast<std::uint32_t>(n));
  }

  // Sets the odd numbers' bits in [from, to], up to MaxNumber at most, that
  // the pattern sets.
  static void SetBits(std::uint64_t from, std::uint64_t to, BitPattern pattern,
                      std::mt19937_64 &random) {
    const std::uint64_t last = std::min<std::uint64_t>(to, maxinput::MaxNumber);
    std::uint64_t bits = 0;
    for (std::uint64_t n = from | 1; n <= last; n += 2) {
      const std::uint64_t bit = n >> 1;
      if (bit % 64 == 0 || n == (from | 1))
        bits = pattern(bit & ~std::uint64_t{63}, random);
      if ((bits >> (bit % 64)) & 1)
        sieve::SetBit(static_cast<std::uint32_t>(n));
    }
  }
};
