// The walk that the Output phase and its kernels share: the bitmap cut into
// stretches of numbers with one number of digits, each stretch into runs of
// 64-bit words, and each run into the words under one head of 10000 numbers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "output/line_format.h"
#include "precondition.h"

namespace output {

// The 32-bit words of a bitmap; bit i stands for the odd number 2i + 1.
using Bitmap = std::span<const std::uint32_t>;

// The numbers [from, to] with one number of digits, whose lines all have
// one length. From NumbersPerHead up the line kernels make a stretch's
// lines; below it they go one by one.
struct DigitStretch {
  std::uint32_t from;
  std::uint32_t to;
};

// Calls run(stretch) for each number of digits from first's up, to max; the
// first stretch begins at first.
template <class Run>
void ForEachDigitStretch(std::uint32_t first, std::uint32_t max, Run run) {
  std::uint64_t next = 10;
  while (next <= first)
    next *= 10;
  for (std::uint64_t from = first; from <= max; from = next, next *= 10)
    run(DigitStretch{
        static_cast<std::uint32_t>(from),
        static_cast<std::uint32_t>(std::min<std::uint64_t>(next - 1, max))});
}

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

[[gnu::always_inline]] inline std::uint64_t Word64At(const std::uint32_t *words,
                                                     std::size_t q) {
  std::uint64_t bits;
  std::memcpy(&bits, words + 2 * q, sizeof bits);
  return bits;
}

// The bit of the word's first bit among the odd numbers under head, from the
// bit of head.start + 1; below 0 for a word that starts under the head before.
[[gnu::always_inline]] inline std::ptrdiff_t
BitUnderHead(std::uint32_t firstNumber, const LineHead &head) {
  return static_cast<std::ptrdiff_t>(
      (std::int64_t{firstNumber} - head.start - 1) / 2);
}

// Runs putUnderHead(words, words64, firstNumber, out, head) over the words,
// each time on words whose set bits are all under head: the whole words
// before the head's end together, and the word that the end cuts as two
// masked copies, one under each head. Gives the end of the last line.
template <class PutUnderHead>
[[gnu::always_inline]] inline char *
PutLinesByHead(const std::uint32_t *words, std::size_t words64,
               std::uint32_t firstNumber, char *out, LineHead &head,
               PutUnderHead putUnderHead) {
  std::ptrdiff_t bit = BitUnderHead(firstNumber, head);
  const auto advance = [&](std::size_t passed) {
    words += 2 * passed;
    words64 -= passed;
    firstNumber += static_cast<std::uint32_t>(128 * passed);
    bit += static_cast<std::ptrdiff_t>(64 * passed);
  };
  const auto putCopy = [&](std::uint64_t bits) {
    const std::uint32_t copy[2] = {static_cast<std::uint32_t>(bits),
                                   static_cast<std::uint32_t>(bits >> 32)};
    out = putUnderHead(copy, std::size_t{1}, firstNumber, out, head);
  };
  for (;;) {
    if (bit >= HeadBits) { // a word that starts at the next head
      head = NextHead(head);
      bit -= HeadBits;
    }
    const std::size_t whole =
        std::min(static_cast<std::size_t>((HeadBits - bit) / 64), words64);
    out = putUnderHead(words, whole, firstNumber, out, head);
    advance(whole);
    if (words64 == 0)
      return out;
    if (bit < HeadBits) {
      const std::uint64_t bits = Word64At(words, 0);
      const std::uint64_t underHead =
          (std::uint64_t{1} << (HeadBits - bit)) - 1;
      putCopy(bits & underHead);
      head = NextHead(head);
      bit -= HeadBits;
      putCopy(bits & ~underHead);
      advance(1);
    }
  }
}

// A kernel made for each length of the head, 1 to 6 digits, each in a
// function of its own; the head's length picks one.
template <class Lengths>
char *PutLinesByHeadLength(const std::uint32_t *words, std::size_t words64,
                           std::uint32_t firstNumber, char *out,
                           LineHead &head) {
  SIEVE_ASSERT(head.length >= 1 && head.length <= 6);
  return Lengths::ByLength[head.length - 1](words, words64, firstNumber, out,
                                            head);
}

} // namespace output
