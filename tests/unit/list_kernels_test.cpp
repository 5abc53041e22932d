#include <random>
#include <vector>

#include "list_against_plain.h"

namespace {

using output::ListKernel;

// The numbers of the set bits in [from, to] found by the kernel, in runs of
// at most maxPairs words.
std::vector<std::uint32_t> Decoded(const ListKernel &kernel,
                                   std::uint32_t from, std::uint32_t to,
                                   std::size_t maxPairs) {
  std::vector<std::uint32_t> found;
  output::ForEachRun(
      from >> 1, (std::uint64_t{to} + 1) >> 1, maxPairs,
      [&](const std::uint32_t *words, std::size_t pairs, std::uint32_t first) {
        std::vector<std::uint32_t> run(64 * pairs + output::DecodeSlack);
        std::uint32_t *end = kernel.decode(words, pairs, first, run.data());
        found.insert(found.end(), run.data(), end);
      });
  return found;
}

std::vector<std::uint32_t> ByTestBit(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> found;
  for (std::uint64_t n = from | 1; n <= to; n += 2)
    if (sieve::TestBit(static_cast<std::uint32_t>(n)))
      found.push_back(static_cast<std::uint32_t>(n));
  return found;
}

// Bit patterns of every density, the full word included, which no word of
// primes reaches, and ranges that start and end on either side of word edges.
TEST_F(ListAgainstPlain, KernelsFindExactlyTheSetBitsOfARange) {
  const std::uint32_t max = 1000;
  std::mt19937 random(7);
  const std::vector<std::uint32_t (*)(std::size_t, std::mt19937 &)> patterns = {
      [](std::size_t, std::mt19937 &) { return ~0u; },
      [](std::size_t w, std::mt19937 &) {
        return 0xFFFFFFFF - static_cast<std::uint32_t>(w);
      },
      [](std::size_t, std::mt19937 &r) {
        return static_cast<std::uint32_t>(r());
      },
      [](std::size_t, std::mt19937 &r) {
        return static_cast<std::uint32_t>(r() & r() & r());
      },
  };
  const std::uint32_t ends[] = {1,   2,   3,   4,   63,  64,  65,  127,
                                128, 129, 130, 255, 256, 257, 999, 1000};
  for (const ListKernel &kernel : output::ListKernels()) {
    if (!kernel.supported())
      continue;
    for (const auto pattern : patterns) {
      ClearedBitmap(max);
      for (std::size_t w = 0; w < sieve::PrimeBits.Length(); ++w)
        sieve::PrimeBits.Words()[w] = pattern(w, random);
      for (const std::uint32_t from : ends)
        for (const std::uint32_t to : ends) {
          const std::vector<std::uint32_t> expected = ByTestBit(from, to);
          for (const std::size_t maxPairs : {1, 3, 64})
            ASSERT_EQ(Decoded(kernel, from, to, maxPairs), expected)
                << kernel.name << " " << from << ".." << to << " by "
                << maxPairs;
          ASSERT_EQ(output::CountSetBits(kernel, from, to), expected.size())
              << kernel.name << " " << from << ".." << to;
        }
    }
  }
}

class SievedList : public ListAgainstPlain {
protected:
  static void ExpectSameList(std::uint32_t max) {
    maxinput::MaxNumber = max;
    sieve::InitialPhase();
    sieve::GeneratePhase();
    ExpectSameListAsPlain(max);
  }
};

// Digit-length, head, word and buffer edges.
TEST_F(SievedList, SameBytesAndWritesAsPlainAtEdges) {
  for (const std::uint32_t max :
       {1u,       2u,       3u,       10u,       127u,     128u,
        129u,     1248u,    1249u,    9999u,     10000u,   10007u,
        19999u,   20000u,   99999u,   100000u,   100003u,  999999u,
        1000000u, 1000003u, 9999999u, 10000000u, 10000019u})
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
