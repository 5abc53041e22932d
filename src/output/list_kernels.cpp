#include "output/list_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "precondition.h"

#if SIEVE_X86
#include <immintrin.h>
#endif

namespace output {

namespace {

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

// Any processor, the 32-bit build's floor included: one loop turn per set
// bit.
char *PutLinesBitByBit(const std::uint32_t *words, std::size_t words64,
                       std::uint32_t firstNumber, char *out,
                       const LineHead &shared) {
  const LineHead head = shared; // a copy, which the stores cannot change
  for (std::size_t q = 0; q < words64; ++q, firstNumber += 128)
    for (std::uint64_t bits = Word64At(words, q); bits != 0; bits &= bits - 1)
      out = PutLine(out,
                    firstNumber +
                        2 * static_cast<std::uint32_t>(std::countr_zero(bits)),
                    head);
  return out;
}

char *PutLinesLoop(const std::uint32_t *words, std::size_t words64,
                   std::uint32_t firstNumber, char *out, LineHead &head) {
  return PutLinesByHead(words, words64, firstNumber, out, head,
                        PutLinesBitByBit);
}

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

std::uint64_t CountLoop(const std::uint32_t *words, std::size_t words64) {
  return CountWords64(words, words64);
}

#if SIEVE_X86

#define SIEVE_BIT_INSTRUCTIONS __attribute__((target("popcnt,bmi,bmi2")))
// A kernel with everything it calls made part of it: the words that a head's
// end cuts then take no call and no setting up of their own.
#define SIEVE_FLATTENED __attribute__((flatten))

bool HasBitInstructions(const cpu::Features &features) {
  return features.popcnt && features.bmi && features.bmi2;
}

// The bit of bits' lowest set bit, 64 for none, which is then cleared. The
// count is made in the register of the bits' old value, which nothing else
// needs once the cleared bits are made: a count into another register would
// wait for that register's last value on some processors, or take an
// instruction to clear it first.
[[gnu::always_inline]] inline std::uint64_t TakeLowestBit(std::uint64_t &bits) {
#if defined(__x86_64__)
  std::uint64_t bit = bits;
  bits &= bits - 1;
  __asm__("tzcnt %0, %0" : "+r"(bit));
#else // a 64-bit count takes two registers here
  const auto bit = static_cast<std::uint64_t>(std::countr_zero(bits));
  bits &= bits - 1;
#endif
  return bit;
}

// The lines of the next eight set bits of a word, from out on, whether the
// word has them or not.
template <int Length, class Lines, class Tail>
[[gnu::always_inline]] inline void PutEightLines(char *out, const Lines &lines,
                                                 const Tail *tails,
                                                 std::uint64_t &bits) {
#pragma GCC unroll 8
  for (std::ptrdiff_t k = 0; k < 8; ++k) {
    lines.Put(out + k * (Length + 6), tails + TakeLowestBit(bits));
    // Hidden from the optimiser, which would otherwise branch out of the
    // stores once the word is used up.
    __asm__("" : "+r"(bits));
  }
}

// Eight lines a word stored whatever the word holds, the output advanced by
// its popcount: a loop that ends on the bit count mispredicts once a word,
// and most words of the bitmap hold eight primes or fewer. A word of more
// (near the top of the range about one in ten) stores eight more the same
// way, so that only the words of more than sixteen, among the first numbers
// alone, end on a loop. The lines past the last set bit, whose tails come
// from the entries after the word's, are overwritten by the next word. The
// line's length is a constant, so that every store of a word goes at a fixed
// offset from the output. Lines(head).Put(line, tail) stores a line of the
// head's digits and the tail at `tail`, an entry of Lines::Table().
template <int Length, class Lines>
[[gnu::always_inline]] inline char *
PutLinesEightSlots(const std::uint32_t *words, std::size_t words64,
                   std::uint32_t firstNumber, char *out, const LineHead &head) {
  constexpr std::ptrdiff_t Line = Length + 6;
  const Lines lines(head);
  const auto *tails =
      Lines::Table().data() + TailsBefore + BitUnderHead(firstNumber, head);
  for (std::size_t q = 0; q < words64; ++q, tails += 64) {
    std::uint64_t bits = Word64At(words, q);
    const int count = std::popcount(bits);
    PutEightLines<Length>(out, lines, tails, bits);
    if (count > 8) [[unlikely]] {
      PutEightLines<Length>(out + 8 * Line, lines, tails, bits);
      for (std::ptrdiff_t k = 16; k < count; ++k)
        lines.Put(out + k * Line, tails + TakeLowestBit(bits));
    }
    out += count * Line;
  }
  return out;
}

// Two stores of eight bytes a line: the head's digits, then the entry of
// OddTails, four digits and CR LF, at the head's length.
template <int Length> struct TwoStoreLines {
  static constexpr const auto &Table() { return OddTails; }
  explicit TwoStoreLines(const LineHead &head) : digits(head.digits) {}
  void Put(char *line, const std::uint64_t *tail) const {
    std::memcpy(line, &digits, sizeof digits);
    std::memcpy(line + Length, tail, sizeof *tail);
  }
  std::uint64_t digits;
};

// The eight-slot lines for each length, in a function of their own.
template <int Length>
SIEVE_BIT_INSTRUCTIONS SIEVE_FLATTENED char *
PutLinesEightPerWordOfLength(const std::uint32_t *words, std::size_t words64,
                             std::uint32_t firstNumber, char *out,
                             LineHead &head) {
  return PutLinesByHead(
      words, words64, firstNumber, out, head, [](auto... arguments) {
        return PutLinesEightSlots<Length, TwoStoreLines<Length>>(arguments...);
      });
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

struct EightPerWord {
  static constexpr LinesPass *ByLength[] = {
      PutLinesEightPerWordOfLength<1>, PutLinesEightPerWordOfLength<2>,
      PutLinesEightPerWordOfLength<3>, PutLinesEightPerWordOfLength<4>,
      PutLinesEightPerWordOfLength<5>, PutLinesEightPerWordOfLength<6>};
};

SIEVE_BIT_INSTRUCTIONS std::uint64_t CountWithPopcnt(const std::uint32_t *words,
                                                     std::size_t words64) {
  return CountWords64(words, words64);
}

// GCC vector types: plain operators where an intrinsic would do no more.
using Lanes32 = std::uint32_t __attribute__((vector_size(64)));
using Lanes16 = std::uint16_t __attribute__((vector_size(64)));

#define SIEVE_VECTOR_INSTRUCTIONS                                              \
  SIEVE_AVX512_TARGET("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi,"    \
                      "bmi2")

bool HasVectorInstructions(const cpu::Features &features) {
  return kernels::RunsAvx512Kernel(HasBitInstructions(features) &&
                                   features.avx512f && features.avx512bw &&
                                   features.avx512vbmi && features.avx512vbmi2);
}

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

SIEVE_VECTOR_INSTRUCTIONS char *PutLinesWithVectors(const std::uint32_t *words,
                                                    std::size_t words64,
                                                    std::uint32_t firstNumber,
                                                    char *out, LineHead &head) {
  return PutLinesByHead(words, words64, firstNumber, out, head,
                        PutLinesOfDecodedWords);
}

#define SIEVE_AVX2_INSTRUCTIONS __attribute__((target("avx2,popcnt,bmi,bmi2")))

bool HasAvx2Instructions(const cpu::Features &features) {
  return HasBitInstructions(features) && features.avx2;
}

// The eight-slot lines, each made in a vector register and stored in one
// 16-byte store: the 16 bytes around the tail's entry of OddDigits, loaded
// from the head's length before it, give the line's four digits in place, and
// a blend with the head's digits and CR LF, fixed for the block of 10000
// numbers under the head, makes the rest: a load, a blend and a store a line.
// One store a line in place of two, on processors where the stores and the
// bit scans bound the kernel and a decode of the bits into a buffer costs
// more than the stores it saves; and the digits from OddDigits, which stays
// in a 32 KiB first-level cache. Each store reaches past its line into the
// next, which overwrites it.
template <int Length> struct BlendedLines {
  static constexpr const auto &Table() { return OddDigits; }
  SIEVE_AVX2_INSTRUCTIONS explicit BlendedLines(const LineHead &head)
      : fixed(_mm_or_si128(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&head.digits)),
            _mm_slli_si128(_mm_cvtsi32_si128('\r' | '\n' << 8), Length + 4))),
        digitBytes(_mm_slli_si128(_mm_cvtsi32_si128(-1), Length)) {}
  SIEVE_AVX2_INSTRUCTIONS void Put(char *line,
                                   const std::uint32_t *tail) const {
    const __m128i around = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
        reinterpret_cast<const char *>(tail) - Length));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(line),
                     _mm_blendv_epi8(fixed, around, digitBytes));
  }
  __m128i fixed;
  __m128i digitBytes; // the high bit set in the bytes of the four digits
};

template <int Length>
SIEVE_AVX2_INSTRUCTIONS SIEVE_FLATTENED char *
PutLinesOneStoreOfLength(const std::uint32_t *words, std::size_t words64,
                         std::uint32_t firstNumber, char *out, LineHead &head) {
  return PutLinesByHead(
      words, words64, firstNumber, out, head,
      [](auto... arguments) SIEVE_AVX2_INSTRUCTIONS {
        return PutLinesEightSlots<Length, BlendedLines<Length>>(arguments...);
      });
}

struct OneStoreEach {
  static constexpr LinesPass *ByLength[] = {
      PutLinesOneStoreOfLength<1>, PutLinesOneStoreOfLength<2>,
      PutLinesOneStoreOfLength<3>, PutLinesOneStoreOfLength<4>,
      PutLinesOneStoreOfLength<5>, PutLinesOneStoreOfLength<6>};
};

#endif

constexpr CountKernel Counts[] = {
#if SIEVE_X86
    {"popcnt-bmi", HasBitInstructions, CountWithPopcnt},
#endif
    {"loop", kernels::RunsAnywhere, CountLoop},
};

constexpr ListKernel Lists[] = {
#if SIEVE_X86
    {"avx512-vbmi", HasVectorInstructions, PutLinesWithVectors},
    {"avx2-one-store", HasAvx2Instructions, PutLinesByHeadLength<OneStoreEach>},
    {"popcnt-bmi", HasBitInstructions, PutLinesByHeadLength<EightPerWord>},
#endif
    {"loop", kernels::RunsAnywhere, PutLinesLoop},
};

} // namespace

constinit kernels::Family<CountPass> CountBits("count", Counts);
constinit kernels::Family<LinesPass> PutLines("lines", Lists);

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
