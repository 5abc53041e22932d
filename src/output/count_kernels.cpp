// The count kernels: the set bits of the bitmap's words, for the list file's
// exact size and the count of primes.
#include <bit>

#include "output/list_kernels.h"

namespace output {

namespace {

// Inlined into each kernel, so that it takes the kernel's instructions.
[[gnu::always_inline]] inline std::uint64_t
CountWords64(const std::uint32_t *words, std::size_t words64) {
  const auto bitsIn = [&](std::size_t q) {
    return static_cast<std::uint64_t>(std::popcount(Word64At(words, q)));
  };
  // Two sums, a cache line of words a turn, the line 2 KiB ahead fetched:
  // one sum a word waits on each add in turn, and the processor's own fetch
  // ahead keeps too few lines coming for the loads to keep up with memory.
  constexpr std::size_t FetchAhead = 2048 / sizeof(std::uint64_t);
  std::uint64_t even = 0;
  std::uint64_t odd = 0;
  std::size_t q = 0;
  for (; q + 8 <= words64; q += 8) {
    __builtin_prefetch(words + 2 * (q + FetchAhead));
    even += bitsIn(q) + bitsIn(q + 2) + bitsIn(q + 4) + bitsIn(q + 6);
    odd += bitsIn(q + 1) + bitsIn(q + 3) + bitsIn(q + 5) + bitsIn(q + 7);
  }
  for (; q < words64; ++q)
    even += bitsIn(q);
  return even + odd;
}

} // namespace

std::uint64_t CountLoop(const std::uint32_t *words, std::size_t words64) {
  return CountWords64(words, words64);
}

#if SIEVE_X86

SIEVE_BIT_INSTRUCTIONS std::uint64_t CountWithPopcnt(const std::uint32_t *words,
                                                     std::size_t words64) {
  return CountWords64(words, words64);
}

#endif

namespace {

constexpr CountKernel Counts[] = {
#if SIEVE_X86
    {"popcnt-bmi", HasBitInstructions, CountWithPopcnt},
#endif
    {"loop", kernels::RunsAnywhere, CountLoop},
};

} // namespace

constinit kernels::Family<CountPass> CountBits("count", Counts);

std::uint64_t CountSetBits(const CountKernel &kernel, Bitmap words,
                           std::uint32_t from, std::uint32_t to) {
  std::uint64_t count = 0;
  ForEachRun(words, from >> 1, (std::uint64_t{to} + 1) >> 1, SIZE_MAX,
             [&](const std::uint32_t *run, std::size_t words64, std::uint32_t) {
               count += kernel.function(run, words64);
             });
  return count;
}

} // namespace output
