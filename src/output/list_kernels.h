// The kernels of the Output phase, chosen at run time for the processor's
// instructions: counting the set bits of the sieved bitmap, read as 64-bit
// words (two of its 32-bit words each, 128 numbers), and making the lines of
// their numbers straight from the bits. The kernels take a 32-bit word
// pointer and a count of the 64-bit words from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel_table.h"
#include "output/line_format.h"

namespace output {

// The most bytes a kernel's putLines stores beyond the lines it makes: the
// eight lines of a word with no bit set, the last a 16-byte store.
inline constexpr int PutLinesSlack = 7 * 12 + 16;

// The set bits of the 32-bit words words[0..2 × words64).
using CountPass = std::uint64_t(const std::uint32_t *words,
                                std::size_t words64);

// Stores at out the lines of the odd numbers whose bits are set in the 32-bit
// words words[0..2 × words64), the first bit standing for firstNumber, and
// gives the end of the last. They all have head.length + 4 digits, and none
// is below head.start; the first word starts at the latest where the head's
// numbers end. head moves on past each head's end that the words reach, so
// that it suits the words after them.
using LinesPass = char *(const std::uint32_t *words, std::size_t words64,
                         std::uint32_t firstNumber, char *out, LineHead &head);

// Every kernel of this build for each, the fastest first; the last runs
// anywhere.
using CountKernel = kernels::Kernel<CountPass>;
extern kernels::Family<CountPass> CountBits;

using ListKernel = kernels::Kernel<LinesPass>;
extern kernels::Family<LinesPass> PutLines;

// The 32-bit words of a bitmap; bit i stands for the odd number 2i + 1.
using Bitmap = std::span<const std::uint32_t>;

// Calls run(run, words64, firstNumber) over the bits [firstBit, endBit) of
// the bitmap, at most maxWords64 64-bit words at a time. Whole words are
// passed in place; a word cut by either end is passed as a copy with the bits
// outside the range cleared.
template <class Run>
void ForEachRun(Bitmap bitmap, std::uint64_t firstBit, std::uint64_t endBit,
                std::size_t maxWords64, Run run) {
  if (firstBit >= endBit)
    return;
  const std::uint32_t *words = bitmap.data();
  const std::size_t length = bitmap.size();
  const auto runCut = [&](std::uint64_t q, std::uint64_t keep) {
    std::uint64_t bits = words[2 * q];
    if (2 * q + 1 < length)
      bits |= std::uint64_t{words[2 * q + 1]} << 32;
    bits &= keep;
    const std::uint32_t copy[2] = {static_cast<std::uint32_t>(bits),
                                   static_cast<std::uint32_t>(bits >> 32)};
    run(copy, std::size_t{1}, static_cast<std::uint32_t>(q << 7) + 1);
  };
  const auto bitsFrom = [](std::uint64_t bit) {
    return ~std::uint64_t{0} << (bit & 63);
  };
  std::uint64_t q = firstBit >> 6;
  const std::uint64_t last = (endBit - 1) >> 6;
  const std::uint64_t lastKeep =
      ~std::uint64_t{0} >> (63 - ((endBit - 1) & 63));
  if (q == last) {
    runCut(q, bitsFrom(firstBit) & lastKeep);
    return;
  }
  if ((firstBit & 63) != 0)
    runCut(q++, bitsFrom(firstBit));
  const std::uint64_t wholeEnd =
      lastKeep == ~std::uint64_t{0} ? last + 1 : last;
  while (q < wholeEnd) {
    const std::uint64_t words64 =
        wholeEnd - q < maxWords64 ? wholeEnd - q : maxWords64;
    run(words + 2 * q, static_cast<std::size_t>(words64),
        static_cast<std::uint32_t>(q << 7) + 1);
    q += words64;
  }
  if (wholeEnd == last)
    runCut(last, lastKeep);
}

// The set bits of the odd numbers from `from` to `to`, both included, counted
// by the kernel in the bitmap; none when to < from.
std::uint64_t CountSetBits(const CountKernel &kernel, Bitmap words,
                           std::uint32_t from, std::uint32_t to);

} // namespace output
