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
#include "output/line_walk.h"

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

// The kernels of the tables, one instruction set to a file: count_kernels.cpp,
// lines_plain.cpp, lines_bmi_avx2.cpp and lines_avx512.cpp. The x86 ones run
// only where the processor has what their runs-on test asks.
CountPass CountLoop;
LinesPass PutLinesLoop;
#if SIEVE_X86
// The instructions of the bit kernels, which every faster kernel has too.
#define SIEVE_BIT_INSTRUCTIONS __attribute__((target("popcnt,bmi,bmi2")))

CountPass CountWithPopcnt;
LinesPass PutLinesEightPerWord;
LinesPass PutLinesOneStoreEach;
LinesPass PutLinesWithVectors;

inline bool HasBitInstructions(const cpu::Features &features) {
  return features.popcnt && features.bmi && features.bmi2;
}

inline bool HasAvx2Instructions(const cpu::Features &features) {
  return HasBitInstructions(features) && features.avx2;
}

inline bool HasVectorInstructions(const cpu::Features &features) {
  return kernels::RunsAvx512Kernel(HasBitInstructions(features) &&
                                   features.avx512f && features.avx512bw &&
                                   features.avx512vbmi && features.avx512vbmi2);
}
#endif

// The set bits of the odd numbers from `from` to `to`, both included, counted
// by the kernel in the bitmap; none when to < from.
std::uint64_t CountSetBits(const CountKernel &kernel, Bitmap words,
                           std::uint32_t from, std::uint32_t to);

} // namespace output
