// The AVX-512 VBMI2 line kernel: the words' set bits turned into numbers by
// byte compress, and sixteen lines at a time placed by byte permutations.
#include "output/list_kernels.h"

#if SIEVE_X86

#include <array>
#include <bit>
#include <cstring>

#include <immintrin.h>

namespace output {

namespace {

// GCC vector types: plain operators where an intrinsic would do no more.
using Lanes32 = std::uint32_t __attribute__((vector_size(64)));
using Lanes16 = std::uint16_t __attribute__((vector_size(64)));

#define SIEVE_VECTOR_INSTRUCTIONS                                              \
  SIEVE_AVX512_TARGET("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi,"    \
                      "bmi2")

// A whole word at a time: the byte offsets 2 × bit of its set bits packed to
// the front of a vector by one instruction, the first sixteen widened to
// numbers and stored whole, the output advanced by their count. Only words
// with more than sixteen, which come only among the first few thousand
// numbers, take a second turn.
SIEVE_VECTOR_INSTRUCTIONS std::uint32_t *
DecodeWordAtOnce(const std::uint32_t *words, std::size_t words64,
                 std::uint32_t firstNumber, std::uint32_t *out) {
  alignas(64) static constexpr std::array<char, 64> Offsets = [] {
    std::array<char, 64> offsets{};
    for (int i = 0; i < 64; ++i)
      offsets[i] = static_cast<char>(2 * i);
    return offsets;
  }();
  const __m512i offsets = _mm512_load_si512(Offsets.data());
  for (std::size_t q = 0; q < words64; ++q, firstNumber += 128) {
    const std::uint64_t bits = Word64At(words, q);
    const int count = std::popcount(bits);
    __m512i packed = _mm512_maskz_compress_epi8(bits, offsets);
    // The all-lanes masked forms: the plain ones start from an "undefined"
    // vector, which the compiler warns is used uninitialised.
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
// operators, not intrinsics: the shift intrinsics' own code draws the
// compiler's uninitialised-value warning.)
SIEVE_VECTOR_INSTRUCTIONS __m512i FourDigits(Lanes32 x) {
  const Lanes32 hundreds = (x * 5243) >> 19;
  const Lanes32 rest = x - hundreds * 100;
  const auto halves = reinterpret_cast<Lanes16>(hundreds | rest << 16);
  const Lanes16 tens = (halves * 103) >> 10;
  const Lanes16 ones = halves - tens * 10;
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

// The lines of numbers under one head, one by one.
[[gnu::always_inline]] inline char *
PutNumberLinesOneByOne(const std::uint32_t *numbers, std::size_t count,
                       char *out, const LineHead &shared) {
  const LineHead head = shared; // a copy, which the stores cannot change
  for (std::size_t i = 0; i < count; ++i)
    out = PutLine(out, numbers[i], head);
  return out;
}

// Sixteen lines of numbers under one head at a time: their digit groups
// worked out in one vector and placed, with the head's digits and CR LF, by
// three byte permutations into three stores. The lines left over go one by
// one.
SIEVE_VECTOR_INSTRUCTIONS char *
PutNumberLinesSixteenAtOnce(const std::uint32_t *numbers, std::size_t count,
                            char *out, const LineHead &shared) {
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
  return PutNumberLinesOneByOne(numbers + i, count - i, out, head);
}

// The most words under one head that PutLinesByHead passes at once: a head's
// odd numbers and the part of a word below its start.
constexpr std::size_t MostWordsUnderHead = (HeadBits + 63) / 64;
// The most entries DecodeWordAtOnce stores beyond the numbers it finds.
constexpr std::size_t DecodeSlack = 16;

// The words under one head decoded into an array, which then goes sixteen
// lines at a time.
SIEVE_VECTOR_INSTRUCTIONS char *
PutLinesOfDecodedWords(const std::uint32_t *words, std::size_t words64,
                       std::uint32_t firstNumber, char *out,
                       const LineHead &head) {
  std::uint32_t numbers[64 * MostWordsUnderHead + DecodeSlack];
  const std::uint32_t *const end =
      DecodeWordAtOnce(words, words64, firstNumber, numbers);
  return PutNumberLinesSixteenAtOnce(
      numbers, static_cast<std::size_t>(end - numbers), out, head);
}

} // namespace

SIEVE_VECTOR_INSTRUCTIONS char *PutLinesWithVectors(const std::uint32_t *words,
                                                    std::size_t words64,
                                                    std::uint32_t firstNumber,
                                                    char *out, LineHead &head) {
  return PutLinesByHead(words, words64, firstNumber, out, head,
                        PutLinesOfDecodedWords);
}

} // namespace output

#endif
