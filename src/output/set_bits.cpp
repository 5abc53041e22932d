#include "output/set_bits.h"

#include <array>
#include <bit>
#include <cstring>
#include <immintrin.h>

namespace output {

namespace {

[[gnu::always_inline]] inline std::uint64_t PairAt(const std::uint32_t *words,
                                                   std::size_t q) {
  std::uint64_t bits;
  std::memcpy(&bits, words + 2 * q, sizeof bits);
  return bits;
}

// Any x86-64: one loop turn per set bit.
std::uint32_t *DecodeLoop(const std::uint32_t *words, std::size_t pairs,
                          std::uint32_t firstNumber, std::uint32_t *out) {
  for (std::size_t q = 0; q < pairs; ++q, firstNumber += 128)
    for (std::uint64_t bits = PairAt(words, q); bits != 0; bits &= bits - 1)
      *out++ =
          firstNumber + 2 * static_cast<std::uint32_t>(std::countr_zero(bits));
  return out;
}

// Inlined into each kernel, so that it takes the kernel's instructions.
[[gnu::always_inline]] inline std::uint64_t
CountPairs(const std::uint32_t *words, std::size_t pairs) {
  std::uint64_t count = 0;
  for (std::size_t q = 0; q < pairs; ++q)
    count += static_cast<std::uint64_t>(std::popcount(PairAt(words, q)));
  return count;
}

std::uint64_t CountLoop(const std::uint32_t *words, std::size_t pairs) {
  return CountPairs(words, pairs);
}

bool Always() {
  return true;
}

#define SIEVE_BIT_INSTRUCTIONS __attribute__((target("popcnt,bmi,bmi2")))

bool HasBitInstructions() {
  return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

// Eight numbers a word stored whatever the word holds, the output advanced by
// its popcount: a loop that ends on the bit count mispredicts once a word,
// and most words of the bitmap hold eight primes or fewer. The stores past
// the last set bit are overwritten by the next word.
SIEVE_BIT_INSTRUCTIONS std::uint32_t *
DecodeEightAtOnce(const std::uint32_t *words, std::size_t pairs,
                  std::uint32_t firstNumber, std::uint32_t *out) {
  for (std::size_t q = 0; q < pairs; ++q, firstNumber += 128) {
    std::uint64_t bits = PairAt(words, q);
    const int count = std::popcount(bits);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      out[k] =
          firstNumber + 2 * static_cast<std::uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
      // Hidden from the optimiser, which would otherwise branch out of the
      // stores once the word is used up.
      __asm__("" : "+r"(bits));
    }
    for (int k = 8; k < count; ++k) {
      out[k] =
          firstNumber + 2 * static_cast<std::uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
    }
    out += count;
  }
  return out;
}

SIEVE_BIT_INSTRUCTIONS std::uint64_t CountWithPopcnt(const std::uint32_t *words,
                                                     std::size_t pairs) {
  return CountPairs(words, pairs);
}

#define SIEVE_VECTOR_INSTRUCTIONS                                              \
  __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi,bmi2")))

bool HasVectorInstructions() {
  return HasBitInstructions() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2");
}

// A whole word at a time: the byte offsets 2 × bit of its set bits packed to
// the front of a vector by one instruction, the first sixteen widened to
// numbers and stored whole, the output advanced by their count. Only words
// with more than sixteen, which come only among the first few thousand
// numbers, take a second turn.
SIEVE_VECTOR_INSTRUCTIONS std::uint32_t *
DecodeWordAtOnce(const std::uint32_t *words, std::size_t pairs,
                 std::uint32_t firstNumber, std::uint32_t *out) {
  alignas(64) static constexpr std::array<char, 64> Offsets = [] {
    std::array<char, 64> offsets{};
    for (int i = 0; i < 64; ++i)
      offsets[i] = static_cast<char>(2 * i);
    return offsets;
  }();
  const __m512i offsets = _mm512_load_si512(Offsets.data());
  for (std::size_t q = 0; q < pairs; ++q, firstNumber += 128) {
    const std::uint64_t bits = PairAt(words, q);
    const int count = std::popcount(bits);
    __m512i packed = _mm512_maskz_compress_epi8(bits, offsets);
    const __m512i base = _mm512_set1_epi32(static_cast<int>(firstNumber));
    // The all-lanes masked forms: the plain ones start from an "undefined"
    // vector that GCC 12 warns about.
    constexpr __mmask16 All = 0xFFFF;
    for (int k = 0;; k += 16) {
      const __m128i group = _mm512_maskz_extracti32x4_epi32(0xF, packed, 0);
      _mm512_storeu_si512(
          out + k,
          _mm512_add_epi32(base, _mm512_maskz_cvtepu8_epi32(All, group)));
      if (k + 16 >= count)
        break;
      // The next sixteen offsets to the bottom lane.
      packed = _mm512_maskz_shuffle_i32x4(All, packed, packed,
                                          _MM_SHUFFLE(0, 3, 2, 1));
    }
    out += count;
  }
  return out;
}

constexpr SetBitKernel Kernels[] = {
    {"avx512-vbmi2", HasVectorInstructions, DecodeWordAtOnce, CountWithPopcnt},
    {"popcnt-bmi", HasBitInstructions, DecodeEightAtOnce, CountWithPopcnt},
    {"loop", Always, DecodeLoop, CountLoop},
};

} // namespace

std::span<const SetBitKernel> SetBitKernels() {
  return Kernels;
}

const SetBitKernel &BestSetBitKernel() {
  static const SetBitKernel &best = [&]() -> const SetBitKernel & {
    for (const SetBitKernel &kernel : Kernels)
      if (kernel.supported())
        return kernel;
    return Kernels[std::size(Kernels) - 1];
  }();
  return best;
}

std::uint64_t CountSetBits(const SetBitKernel &kernel, std::uint32_t from,
                           std::uint32_t to) {
  std::uint64_t count = 0;
  ForEachRun(from >> 1, (std::uint64_t{to} + 1) >> 1, SIZE_MAX,
             [&](const std::uint32_t *words, std::size_t pairs, std::uint32_t) {
               count += kernel.count(words, pairs);
             });
  return count;
}

} // namespace output
