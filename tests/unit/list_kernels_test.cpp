#include <cstdio>
#include <random>

#include "list_against_plain.h"

namespace {

std::uint64_t ByTestBit(std::uint32_t from, std::uint32_t to) {
  std::uint64_t found = 0;
  for (std::uint64_t n = from | 1; n <= to; n += 2)
    found += sieve::TestBit(static_cast<std::uint32_t>(n)) ? 1 : 0;
  return found;
}

// Bit patterns of every density, the full word included, which no word of
// primes reaches, and ranges that start and end on either side of word edges,
// shorter and longer than the eight words a counting turn may take.
TEST_F(ListAgainstPlain, KernelsCountExactlyTheSetBitsOfARange) {
  const std::uint32_t max = 5000;
  std::mt19937_64 random(7);
  const std::uint32_t ends[] = {
      1,   2,   3,    4,    63,   64,   65,   127,  128,  129,  130,  255, 256,
      257, 999, 1000, 1023, 1024, 1025, 2047, 2048, 2049, 2177, 4999, 5000};
  ForEachKernelForced(
      output::CountBits, [&](const output::CountKernel &kernel) {
        for (const BitPattern pattern : BitPatterns) {
          ClearedBitmap(max);
          SetBits(1, max, pattern, random);
          for (const std::uint32_t from : ends)
            for (const std::uint32_t to : ends)
              ASSERT_EQ(output::CountSetBits(kernel, SievedWords(), from, to),
                        ByTestBit(from, to))
                  << kernel.name << " " << from << ".." << to;
        }
      });
}

// Every density of bits across the heads of the five- to seven-digit
// numbers: words with none, with more than eight and with every bit set,
// cut by a head's end at each place, since 10000 is no multiple of 128.
TEST_F(ListAgainstPlain, BitsOfEveryDensityListedAsPlainDoes) {
  std::mt19937_64 random(1216);
  for (const std::uint32_t max : {1000000u, 1000127u}) {
    for (const BitPattern pattern : BitPatterns) {
      ClearedBitmap(max);
      SetBits(3, max, pattern, random);
      ExpectSameListAsPlain(max);
    }
  }
}

class SievedList : public ListAgainstPlain {
protected:
  static void ExpectSameList(std::uint32_t max) {
    RunInitialAndGenerate(max);
    ExpectSameListAsPlain(max);
  }
};

// Digit-length, head, word and buffer edges.
TEST_F(SievedList, SameBytesAndWritesAsPlainAtEdges) {
  for (const std::uint32_t max :
       {1u,       2u,       3u,       10u,       127u,      128u,     129u,
        1248u,    1249u,    9999u,    10000u,    10001u,    10007u,   19999u,
        20000u,   99999u,   100000u,  100001u,   100003u,   999999u,  1000000u,
        1000001u, 1000003u, 9999999u, 10000000u, 10000001u, 10000019u})
    ExpectSameList(max);
}

// Every bound of the small numbers and the first heads: each last line and
// each write's end in turn.
TEST_F(SievedList, SameBytesAndWritesAsPlainAtEveryBoundTo2000) {
  for (std::uint32_t max = 1; max <= 2000; ++max)
    ExpectSameList(max);
}

TEST_F(SievedList, SameBytesAndWritesAsPlainAtRandomBounds) {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::uint32_t> bounds(3, 3000000);
  for (int i = 0; i < 40; ++i)
    ExpectSameList(bounds(random));
}

// Every odd number listed: more lines per word than primes ever give, and
// every head from the small numbers on.
TEST_F(ListAgainstPlain, EveryOddNumberListedAsPlainDoes) {
  for (const std::uint32_t max : {129u, 10000u, 10001u, 100000u, 300001u}) {
    ClearedBitmap(max);
    SetOddRange(3, max);
    ExpectSameListAsPlain(max);
  }
}

} // namespace
