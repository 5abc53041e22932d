#include "output/list_kernels.h"

#include <algorithm>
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

// Inlined into each kernel, so that it takes the kernel's instructions.
[[gnu::always_inline]] inline char *
PutLinesOneByOne(const std::uint32_t *numbers, std::size_t count, char *out,
                 const LineHead &shared) {
  const LineHead head = shared; // a copy, which the stores cannot change
  for (std::size_t i = 0; i < count; ++i)
    out = PutLine(out, numbers[i], head);
  return out;
}

char *PutLinesLoop(const std::uint32_t *numbers, std::size_t count, char *out,
                   const LineHead &head) {
  return PutLinesOneByOne(numbers, count, out, head);
}

bool Always(const cpu::Features & /*features*/) {
  return true;
}

#define SIEVE_BIT_INSTRUCTIONS __attribute__((target("popcnt,bmi,bmi2")))

bool HasBitInstructions(const cpu::Features &features) {
  return features.popcnt && features.bmi && features.bmi2;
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

// GCC vector types: plain operators where an intrinsic would do no more.
using Lanes32 = std::uint32_t __attribute__((vector_size(64)));
using Lanes16 = std::uint16_t __attribute__((vector_size(64)));

#define SIEVE_VECTOR_INSTRUCTIONS                                              \
  __attribute__((                                                              \
      target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2")))

bool HasVectorInstructions(const cpu::Features &features) {
  return HasBitInstructions(features) && features.avx512f &&
         features.avx512bw && features.avx512vbmi && features.avx512vbmi2;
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
    // The all-lanes masked forms: the plain ones start from an "undefined"
    // vector that GCC 12 warns about.
    constexpr __mmask16 All = 0xFFFF;
    for (int k = 0;; k += 16) {
      const __m128i group = _mm512_maskz_extracti32x4_epi32(0xF, packed, 0);
      const Lanes32 numbers =
          reinterpret_cast<Lanes32>(_mm512_maskz_cvtepu8_epi32(All, group)) +
          firstNumber;
      std::memcpy(out + k, &numbers, sizeof numbers);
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

// The four decimal digits, as bytes in reading order, of each 32-bit lane
// of x, every lane below 10000: x div 100 and x mod 100 by multiplying with
// a reciprocal, then the same for tens and ones in 16-bit lanes. (Vector
// operators, not intrinsics: GCC 12 warns inside the shift intrinsics.)
SIEVE_VECTOR_INSTRUCTIONS __m512i FourDigits(Lanes32 x) {
  const Lanes32 hundreds = (x * 5243) >> 19;
  const Lanes32 rest = x - hundreds * 100;
  const auto pairs = reinterpret_cast<Lanes16>(hundreds | rest << 16);
  const Lanes16 tens = (pairs * 103) >> 10;
  const Lanes16 ones = pairs - tens * 10;
  return reinterpret_cast<__m512i>((tens | ones << 8) + 0x3030);
}

// Sixteen lines of one head take 16 × (length + 6) of these 192 bytes. Each
// byte comes from the sixteen digit groups (0 to 63: group k at 4k) or, from
// 64 up, from the fixed bytes: the head's digits at 64, CR at 72, LF at 73.
constexpr int FixedBytes = 64;
constexpr int FixedCr = FixedBytes + 8;
constexpr std::size_t PickBytes = 192;
alignas(64) constexpr std::array<std::array<std::uint8_t, PickBytes>,
                                 6> LineBytePicks = [] {
  std::array<std::array<std::uint8_t, PickBytes>, 6> picks{};
  for (int length = 1; length <= 6; ++length) {
    const int line = length + 6;
    for (int g = 0; g < 16 * line; ++g) {
      const int k = g / line;
      const int at = g % line;
      int from = FixedCr + (at - length - 4); // CR or LF
      if (at < length)
        from = FixedBytes + at;
      else if (at < length + 4)
        from = 4 * k + (at - length);
      picks[length - 1][g] = static_cast<std::uint8_t>(from);
    }
  }
  return picks;
}();

// Sixteen lines at a time: their digit groups worked out in one vector and
// placed, with the head's digits and CR LF, by three byte permutations into
// three stores. The lines left over go one by one.
SIEVE_VECTOR_INSTRUCTIONS char *
PutLinesSixteenAtOnce(const std::uint32_t *numbers, std::size_t count,
                      char *out, const LineHead &shared) {
  // Fewer than sixteen lines, as before the first head (length 0, which has
  // no permutation), go one by one.
  if (count < 16)
    return PutLinesOneByOne(numbers, count, out, shared);
  const LineHead head = shared;
  const std::ptrdiff_t line = head.length + 6;
  const std::uint8_t *picks = LineBytePicks[head.length - 1].data();
  const __m512i pick0 = _mm512_load_si512(picks);
  const __m512i pick1 = _mm512_load_si512(picks + 64);
  const __m512i pick2 = _mm512_load_si512(picks + 128);
  const __m512i fixed = _mm512_set_epi64(0, 0, 0, 0, 0, 0, '\r' | '\n' << 8,
                                         static_cast<long long>(head.digits));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16, out += 16 * line) {
    Lanes32 group;
    std::memcpy(&group, numbers + i, sizeof group);
    const __m512i digits = FourDigits(group - head.start);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi8(digits, pick0, fixed));
    _mm512_storeu_si512(out + 64,
                        _mm512_permutex2var_epi8(digits, pick1, fixed));
    _mm512_storeu_si512(out + 128,
                        _mm512_permutex2var_epi8(digits, pick2, fixed));
  }
  return PutLinesOneByOne(numbers + i, count - i, out, head);
}

#define SIEVE_AVX2_INSTRUCTIONS __attribute__((target("avx2,popcnt,bmi,bmi2")))

bool HasAvx2Instructions(const cpu::Features &features) {
  return HasBitInstructions(features) && features.avx2;
}

// GCC vector types of AVX2's width, for the plain operators.
using Lanes32x8 = std::uint32_t __attribute__((vector_size(32)));
using Lanes16x16 = std::uint16_t __attribute__((vector_size(32)));

// The four decimal digits of each 32-bit lane of x, every lane below 10000,
// as the numbers 0 to 9 in bytes in reading order: x div 100 by a high
// multiply, x mod 100 put into the high half with one low multiply, then the
// same for tens and ones in 16-bit lanes. Constant factors by intrinsics, so
// that the compiler keeps them one instruction.
SIEVE_AVX2_INSTRUCTIONS __m256i FourDigitValues(Lanes32x8 x) {
  const auto lanes = reinterpret_cast<__m256i>(x);
  const __m256i hundreds =
      _mm256_srli_epi16(_mm256_mulhi_epu16(lanes, _mm256_set1_epi32(5243)), 3);
  const Lanes32x8 pairs =
      reinterpret_cast<Lanes32x8>(_mm256_slli_epi32(lanes, 16)) +
      reinterpret_cast<Lanes32x8>(
          _mm256_mullo_epi32(hundreds, _mm256_set1_epi32(1 - (100 << 16))));
  const __m256i tens = _mm256_mulhi_epu16(reinterpret_cast<__m256i>(pairs),
                                          _mm256_set1_epi16(6554));
  return reinterpret_cast<__m256i>(
      reinterpret_cast<Lanes16x16>(
          _mm256_slli_epi16(reinterpret_cast<__m256i>(pairs), 8)) +
      reinterpret_cast<Lanes16x16>(
          _mm256_mullo_epi16(tens, _mm256_set1_epi16(-2559))));
}

// Four lines of one head take 4 × (length + 6) of three 16-byte chunks. For
// byte j of chunk c, `digits` gives the byte of the four digit groups it
// takes (group k at 4k), or 0x80 for none; `fixed` the byte it takes from
// the head's digits (0 to 7), CR (8), LF (9) or, under a digit, '0' (10).
struct FourLinePicks {
  std::array<std::array<std::uint8_t, 16>, 3> digits;
  std::array<std::array<std::uint8_t, 16>, 3> fixed;
};
constexpr std::array<FourLinePicks, 6> FourLineBytePicks = [] {
  std::array<FourLinePicks, 6> picks{};
  for (int length = 1; length <= 6; ++length) {
    const int line = length + 6;
    for (int g = 0; g < 48; ++g) {
      std::uint8_t digit = 0x80;
      std::uint8_t fixed = 0x80;
      if (g < 4 * line) {
        const int k = g / line;
        const int at = g % line;
        if (at < length) {
          fixed = static_cast<std::uint8_t>(at);
        } else if (at < length + 4) {
          digit = static_cast<std::uint8_t>(4 * k + at - length);
          fixed = 10;
        } else {
          fixed = static_cast<std::uint8_t>(8 + at - length - 4);
        }
      }
      picks[length - 1].digits[g / 16][g % 16] = digit;
      picks[length - 1].fixed[g / 16][g % 16] = fixed;
    }
  }
  return picks;
}();

SIEVE_AVX2_INSTRUCTIONS __m256i BothLanes(const std::uint8_t *bytes) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)));
}

// Eight lines at a time: their digit groups worked out in one vector, each
// half of it (four lines) placed with the head's digits and CR LF by three
// byte shuffles into three 16-byte stores. The second half's stores overlap
// the end of the first's, which they overwrite. The lines left over go one
// by one.
SIEVE_AVX2_INSTRUCTIONS char *PutLinesEightAtOnce(const std::uint32_t *numbers,
                                                  std::size_t count, char *out,
                                                  const LineHead &shared) {
  if (count < 8)
    return PutLinesOneByOne(numbers, count, out, shared);
  const LineHead head = shared;
  const std::ptrdiff_t line = head.length + 6;
  const FourLinePicks &picks = FourLineBytePicks[head.length - 1];
  constexpr long long CrLfZero = '\r' | '\n' << 8 | '0' << 16;
  const auto headDigits = static_cast<long long>(head.digits);
  const __m256i fixedBytes =
      _mm256_set_epi64x(CrLfZero, headDigits, CrLfZero, headDigits);
  __m256i pick[3];
  __m256i fixed[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    pick[c] = BothLanes(picks.digits[c].data());
    fixed[c] =
        _mm256_shuffle_epi8(fixedBytes, BothLanes(picks.fixed[c].data()));
  }

  std::size_t i = 0;
  for (; i + 8 <= count; i += 8, out += 8 * line) {
    Lanes32x8 group;
    std::memcpy(&group, numbers + i, sizeof group);
    const __m256i digits = FourDigitValues(group - head.start);
    __m256i chunk[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      chunk[c] =
          _mm256_or_si256(_mm256_shuffle_epi8(digits, pick[c]), fixed[c]);
#pragma GCC unroll 3
    for (std::ptrdiff_t c = 0; c < 3; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * c),
                       _mm256_castsi256_si128(chunk[c]));
#pragma GCC unroll 3
    for (std::ptrdiff_t c = 0; c < 3; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * line + 16 * c),
                       _mm256_extracti128_si256(chunk[c], 1));
  }
  return PutLinesOneByOne(numbers + i, count - i, out, head);
}

constexpr ListKernel Kernels[] = {
    {"avx512-vbmi", HasVectorInstructions, DecodeWordAtOnce, CountWithPopcnt,
     PutLinesSixteenAtOnce},
    {"avx2", HasAvx2Instructions, DecodeEightAtOnce, CountWithPopcnt,
     PutLinesEightAtOnce},
    {"popcnt-bmi", HasBitInstructions, DecodeEightAtOnce, CountWithPopcnt,
     PutLinesLoop},
    {"loop", Always, DecodeLoop, CountLoop, PutLinesLoop},
};

} // namespace

std::span<const ListKernel> ListKernels() {
  return Kernels;
}

const ListKernel &BestListKernel() {
  static const ListKernel &best = BestListKernel(cpu::ThisProcessor());
  return best;
}

const ListKernel &BestListKernel(const cpu::Features &features) {
  // The last kernel runs anywhere, so the search always ends on one.
  return *std::find_if(
      std::begin(Kernels), std::end(Kernels),
      [&](const ListKernel &kernel) { return kernel.runsOn(features); });
}

std::uint64_t CountSetBits(const ListKernel &kernel, std::uint32_t from,
                           std::uint32_t to) {
  std::uint64_t count = 0;
  ForEachRun(from >> 1, (std::uint64_t{to} + 1) >> 1, SIZE_MAX,
             [&](const std::uint32_t *words, std::size_t pairs, std::uint32_t) {
               count += kernel.count(words, pairs);
             });
  return count;
}

} // namespace output
