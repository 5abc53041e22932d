#include "output/list_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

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
  std::uint64_t count = 0;
  for (std::size_t q = 0; q < words64; ++q)
    count += static_cast<std::uint64_t>(std::popcount(Word64At(words, q)));
  return count;
}

std::uint64_t CountLoop(const std::uint32_t *words, std::size_t words64) {
  return CountWords64(words, words64);
}

#if SIEVE_X86

#define SIEVE_BIT_INSTRUCTIONS __attribute__((target("popcnt,bmi,bmi2")))

bool HasBitInstructions(const cpu::Features &features) {
  return features.popcnt && features.bmi && features.bmi2;
}

// Eight lines a word stored whatever the word holds, the output advanced by
// its popcount: a loop that ends on the bit count mispredicts once a word,
// and most words of the bitmap hold eight primes or fewer. The lines past the
// last set bit, whose tails come from the entries after the word's, are
// overwritten by the next word. The line's length is a constant, so that
// every store of a word goes at a fixed offset from the output.
template <int Length>
[[gnu::always_inline]] inline char *
PutLinesEightSlots(const std::uint32_t *words, std::size_t words64,
                   std::uint32_t firstNumber, char *out, const LineHead &head) {
  constexpr std::ptrdiff_t Line = Length + 6;
  const std::uint64_t digits = head.digits;
  const std::uint64_t *tails =
      OddTails.data() + TailsBefore + BitUnderHead(firstNumber, head);
  for (std::size_t q = 0; q < words64; ++q, tails += 64) {
    const auto putLine = [&](char *line, std::uint64_t bits) {
      const std::uint64_t tail = tails[std::countr_zero(bits)];
      std::memcpy(line, &digits, sizeof digits);
      std::memcpy(line + Length, &tail, sizeof tail);
    };
    std::uint64_t bits = Word64At(words, q);
    const int count = std::popcount(bits);
#pragma GCC unroll 8
    for (std::ptrdiff_t k = 0; k < 8; ++k) {
      putLine(out + k * Line, bits);
      bits &= bits - 1;
      // Hidden from the optimiser, which would otherwise branch out of the
      // stores once the word is used up.
      __asm__("" : "+r"(bits));
    }
    if (count > 8) [[unlikely]] {
      for (std::ptrdiff_t k = 8; k < count; ++k) {
        putLine(out + k * Line, bits);
        bits &= bits - 1;
      }
    }
    out += count * Line;
  }
  return out;
}

// The eight-slot lines for each length, in a function of their own.
template <int Length>
SIEVE_BIT_INSTRUCTIONS char *
PutLinesEightPerWordOfLength(const std::uint32_t *words, std::size_t words64,
                             std::uint32_t firstNumber, char *out,
                             LineHead &head) {
  return PutLinesByHead(words, words64, firstNumber, out, head,
                        [](auto... arguments) {
                          return PutLinesEightSlots<Length>(arguments...);
                        });
}

SIEVE_BIT_INSTRUCTIONS char *PutLinesEightPerWord(const std::uint32_t *words,
                                                  std::size_t words64,
                                                  std::uint32_t firstNumber,
                                                  char *out, LineHead &head) {
  using PutLines = char *(*)(const std::uint32_t *, std::size_t, std::uint32_t,
                             char *, LineHead &);
  static constexpr PutLines ByLength[] = {
      PutLinesEightPerWordOfLength<1>, PutLinesEightPerWordOfLength<2>,
      PutLinesEightPerWordOfLength<3>, PutLinesEightPerWordOfLength<4>,
      PutLinesEightPerWordOfLength<5>, PutLinesEightPerWordOfLength<6>};
  return ByLength[head.length - 1](words, words64, firstNumber, out, head);
}

SIEVE_BIT_INSTRUCTIONS std::uint64_t CountWithPopcnt(const std::uint32_t *words,
                                                     std::size_t words64) {
  return CountWords64(words, words64);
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

// A block of 10000 numbers is 625 bytes of the bitmap, starting at byte
// 625 × b, so every byte's bits are under one head, and the odd residues of a
// head's numbers, below 10000, fit in 16 bits. The bytes under a head are
// decoded into residues, which then go into lines of one length sixteen at a
// time.
#define SIEVE_AVX2_INSTRUCTIONS __attribute__((target("avx2,popcnt,bmi,bmi2")))

bool HasAvx2Instructions(const cpu::Features &features) {
  return HasBitInstructions(features) && features.avx2;
}

constexpr std::uint32_t BytesPerHead = HeadBits / 8;
static_assert(HeadBits % 8 == 0, "a head's bits fill whole bytes");

// For each byte, the offsets 2i of its set bits i from the bit of its first
// number, lowest first, as 16-bit lanes; the lanes past its bits are zero.
alignas(
    16) constexpr std::array<std::array<std::uint16_t, 8>, 256> ByteBitOffsets =
    [] {
      std::array<std::array<std::uint16_t, 8>, 256> offsets{};
      for (int byte = 0; byte < 256; ++byte)
        for (int bit = 0, k = 0; bit < 8; ++bit)
          if ((byte >> bit) & 1)
            offsets[byte][k++] = static_cast<std::uint16_t>(2 * bit);
      return offsets;
    }();

// The residues of a 64-bit word's set bits from firstResidue, the first bit's,
// at out, and gives the end. Eight bits are scanned whatever the word holds,
// four residues packed in a 64-bit store: a loop that ends on the bit count
// mispredicts once a word, and most words of the bitmap hold eight primes or
// fewer. Up to eight lanes past the end are stored.
[[gnu::always_inline]] SIEVE_AVX2_INSTRUCTIONS inline std::uint16_t *
PutWordResidues(std::uint64_t bits, std::uint16_t firstResidue,
                std::uint16_t *out) {
  const int count = std::popcount(bits);
  // The lanes' sums stay below 2^16, so that no carry crosses a lane.
  const std::uint64_t residues = firstResidue * 0x0001000100010001u;
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    std::uint64_t packed = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      packed |= static_cast<std::uint64_t>(std::countr_zero(bits)) << (16 * k);
      bits &= bits - 1;
      // Hidden from the optimiser, which would otherwise branch out of the
      // scans once the word is used up.
      __asm__("" : "+r"(bits));
    }
    const std::uint64_t lanes = 2 * packed + residues;
    std::memcpy(out + 4 * half, &lanes, sizeof lanes);
  }
  if (count > 8) [[unlikely]] {
    for (int k = 8; k < count; ++k) {
      out[k] =
          static_cast<std::uint16_t>(firstResidue + 2 * std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
  return out + count;
}

// Stores the residues of the set bits of bytes[0..count), the first bit's
// residue being firstResidue, at out, and gives the end; up to eight lanes
// past the end are stored.
SIEVE_AVX2_INSTRUCTIONS std::uint16_t *
DecodeResidues(const std::uint8_t *bytes, std::size_t count,
               std::uint16_t firstResidue, std::uint16_t *out) {
  std::size_t j = 0;
  for (; j + 8 <= count; j += 8, firstResidue += 128) {
    std::uint64_t bits;
    std::memcpy(&bits, bytes + j, sizeof bits);
    out = PutWordResidues(bits, firstResidue, out);
  }
  std::uint64_t rest = 0;
  for (std::size_t k = j; k < count; ++k)
    rest |= std::uint64_t{bytes[k]} << (8 * (k - j));
  return PutWordResidues(rest, firstResidue, out);
}

// Sixteen lines of one length W take W runs of 16 bytes. Run c starts in
// line k = 16c div W and takes bytes of at most four lines from there, which
// lie in one or two of the four groups of four lines whose digits the vector
// code works out together: in one, the run picks its digit bytes from that
// group; in two, from the sixteen bytes that start at line k.
struct LineRun {
  int group;       // the group of four lines, or the first of two
  int lineInGroup; // line k's place in it, where two groups are used
  bool twoGroups;
};

template <int Length> constexpr int LineBytes = Length + 6;

template <int Length>
constexpr std::array<LineRun, LineBytes<Length>> LineRuns = [] {
  constexpr int Line = LineBytes<Length>;
  std::array<LineRun, Line> runs{};
  for (int c = 0; c < Line; ++c) {
    const int first = 16 * c / Line;
    const int last = (16 * c + 15) / Line;
    runs[c] = {first / 4, first % 4, last / 4 != first / 4};
  }
  return runs;
}();

// For each run, its bytes' sources: the digits' bytes, numbered from the
// first line the run reads (0x80 elsewhere), and the fixed bytes from a
// vector of the head's digits at 0 and CR LF at 8 (0x80 elsewhere).
template <int Length> struct RunPicks {
  alignas(
      16) std::array<std::array<std::uint8_t, 16>, LineBytes<Length>> digits;
  alignas(16) std::array<std::array<std::uint8_t, 16>, LineBytes<Length>> fixed;
};

template <int Length>
constexpr RunPicks<Length> LineRunPicks = [] {
  constexpr int Line = LineBytes<Length>;
  RunPicks<Length> picks{};
  for (int c = 0; c < Line; ++c) {
    const LineRun run = LineRuns<Length>[c];
    const int firstRead = 4 * run.group + (run.twoGroups ? run.lineInGroup : 0);
    for (int t = 0; t < 16; ++t) {
      const int at = 16 * c + t;
      const int line = at / Line;
      const int place = at % Line;
      std::uint8_t digit = 0x80;
      std::uint8_t fixed = 0x80;
      if (place < Length)
        fixed = static_cast<std::uint8_t>(place);
      else if (place < Length + 4)
        digit = static_cast<std::uint8_t>(4 * (line - firstRead) +
                                          (place - Length));
      else
        fixed = static_cast<std::uint8_t>(8 + place - Length - 4);
      picks.digits[c][t] = digit;
      picks.fixed[c][t] = fixed;
    }
  }
  return picks;
}();

// The four digits of a 16-bit lane below 100 twice over: its tens and ones as
// two bytes in reading order, by multiplying with a reciprocal.
[[gnu::always_inline]] SIEVE_AVX2_INSTRUCTIONS inline __m256i
TwoDigits(__m256i x) {
  const __m256i tens =
      _mm256_srli_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(103)), 10);
  const __m256i ones =
      _mm256_sub_epi16(x, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  return _mm256_add_epi16(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)),
                          _mm256_set1_epi16(0x3030));
}

// The four digits of sixteen residues below 10000, as four groups of four
// lines' digits (line i at bytes 4i of its group).
[[gnu::always_inline]] SIEVE_AVX2_INSTRUCTIONS inline void
DigitGroups(const std::uint16_t *residues, __m128i (&groups)[4]) {
  const __m256i r =
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(residues));
  // r div 100 as (r × 20972) >> 21, exact below 10000.
  const __m256i hundreds =
      _mm256_srli_epi16(_mm256_mulhi_epu16(r, _mm256_set1_epi16(20972)), 5);
  const __m256i rest =
      _mm256_sub_epi16(r, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
  // Lines 0-3 and 8-11, then 4-7 and 12-15, each hundreds beside its rest.
  const __m256i low = TwoDigits(_mm256_unpacklo_epi16(hundreds, rest));
  const __m256i high = TwoDigits(_mm256_unpackhi_epi16(hundreds, rest));
  groups[0] = _mm256_castsi256_si128(low);
  groups[1] = _mm256_castsi256_si128(high);
  groups[2] = _mm256_extracti128_si256(low, 1);
  groups[3] = _mm256_extracti128_si256(high, 1);
}

template <int Length, int C>
[[gnu::always_inline]] SIEVE_AVX2_INSTRUCTIONS inline void
PutLineRun(const __m128i (&groups)[4], const __m128i *fixed, char *out) {
  constexpr LineRun run = LineRuns<Length>[C];
  __m128i digits = groups[run.group];
  if constexpr (run.twoGroups)
    digits =
        _mm_alignr_epi8(groups[run.group + 1], digits, 4 * run.lineInGroup);
  const __m128i pick = _mm_load_si128(
      reinterpret_cast<const __m128i *>(LineRunPicks<Length>.digits[C].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * C),
                   _mm_or_si128(_mm_shuffle_epi8(digits, pick), fixed[C]));
}

template <int Length, std::size_t... C>
[[gnu::always_inline]] SIEVE_AVX2_INSTRUCTIONS inline void
PutSixteenLines(const __m128i (&groups)[4], const __m128i *fixed, char *out,
                std::index_sequence<C...>) {
  (PutLineRun<Length, static_cast<int>(C)>(groups, fixed, out), ...);
}

// The lines of residues[0..count) under head, sixteen at a time; the last
// sixteen are stored whole, those past count among them holding whatever
// residues lie there. Gives the end of the last line.
template <int Length>
SIEVE_AVX2_INSTRUCTIONS char *PutResidueLines(const std::uint16_t *residues,
                                              std::size_t count, char *out,
                                              const LineHead &head) {
  constexpr int Line = LineBytes<Length>;
  const __m128i headBytes =
      _mm_set_epi64x('\r' | '\n' << 8, static_cast<long long>(head.digits));
  __m128i fixed[Line];
  for (int c = 0; c < Line; ++c)
    fixed[c] = _mm_shuffle_epi8(
        headBytes, _mm_load_si128(reinterpret_cast<const __m128i *>(
                       LineRunPicks<Length>.fixed[c].data())));
  char *const end = out + count * Line;
  for (std::size_t i = 0; i < count; i += 16, out += 16 * Line) {
    __m128i groups[4];
    DigitGroups(residues + i, groups);
    PutSixteenLines<Length>(groups, fixed, out,
                            std::make_index_sequence<Line>{});
  }
  return end;
}

SIEVE_AVX2_INSTRUCTIONS char *PutHeadLines(const std::uint16_t *residues,
                                           std::size_t count, char *out,
                                           const LineHead &head) {
  using PutLines =
      char *(*)(const std::uint16_t *, std::size_t, char *, const LineHead &);
  static constexpr PutLines ByLength[] = {
      PutResidueLines<1>, PutResidueLines<2>, PutResidueLines<3>,
      PutResidueLines<4>, PutResidueLines<5>, PutResidueLines<6>};
  return ByLength[head.length - 1](residues, count, out, head);
}

// A head's bytes at a time: the bytes of the words under the head decoded
// into residues, then put as lines.
SIEVE_AVX2_INSTRUCTIONS char *PutLinesByBlocks(const std::uint32_t *words,
                                               std::size_t words64,
                                               std::uint32_t firstNumber,
                                               char *out, LineHead &head) {
  // A head's residues, the lanes the decoding stores past them, and the
  // lanes of a last sixteen read past them, which are cleared.
  std::uint16_t residues[HeadBits + 8 + 16];
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(words);
  const std::size_t byteCount = 8 * words64;
  // The byte's place among the head's bytes, from its first; below 0 for
  // the bytes before the head's numbers, which hold no set bit.
  std::ptrdiff_t place = static_cast<std::ptrdiff_t>(firstNumber / 16) -
                         static_cast<std::ptrdiff_t>(head.start / 16);
  std::size_t j = 0;
  if (place < 0) {
    j = static_cast<std::size_t>(-place);
    assert(
        std::all_of(bytes, bytes + j, [](std::uint8_t b) { return b == 0; }));
    place = 0;
  }
  assert(place <= static_cast<std::ptrdiff_t>(BytesPerHead));
  while (j < byteCount) {
    if (place >= static_cast<std::ptrdiff_t>(BytesPerHead)) {
      head = NextHead(head);
      place -= BytesPerHead;
    }
    const std::size_t take =
        std::min(byteCount - j, static_cast<std::size_t>(BytesPerHead - place));
    std::uint16_t *const end = DecodeResidues(
        bytes + j, take, static_cast<std::uint16_t>(16 * place + 1), residues);
    std::memset(end, 0, 16 * sizeof *end);
    out = PutHeadLines(residues, static_cast<std::size_t>(end - residues), out,
                       head);
    j += take;
    place += static_cast<std::ptrdiff_t>(take);
  }
  return out;
}

// EXPERIMENT: one 16-byte store a line.
template <int Length>
[[gnu::always_inline]] SIEVE_AVX2_INSTRUCTIONS inline char *
PutLinesOneStore(const std::uint32_t *words, std::size_t words64,
                 std::uint32_t firstNumber, char *out, const LineHead &head) {
  constexpr std::ptrdiff_t Line = Length + 6;
  const __m128i digits =
      _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&head.digits));
  const std::uint64_t *tails =
      OddTails.data() + TailsBefore + BitUnderHead(firstNumber, head);
  for (std::size_t q = 0; q < words64; ++q, tails += 64) {
    const auto putLine = [&](char *line, std::uint64_t bits)
                             SIEVE_AVX2_INSTRUCTIONS {
      const __m128i tail = _mm_loadl_epi64(
          reinterpret_cast<const __m128i *>(tails + std::countr_zero(bits)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(line),
                       _mm_or_si128(digits, _mm_slli_si128(tail, Length)));
    };
    std::uint64_t bits = Word64At(words, q);
    const int count = std::popcount(bits);
#pragma GCC unroll 8
    for (std::ptrdiff_t k = 0; k < 8; ++k) {
      putLine(out + k * Line, bits);
      bits &= bits - 1;
      __asm__("" : "+r"(bits));
    }
    if (count > 8) [[unlikely]] {
      for (std::ptrdiff_t k = 8; k < count; ++k) {
        putLine(out + k * Line, bits);
        bits &= bits - 1;
      }
    }
    out += count * Line;
  }
  return out;
}

template <int Length>
SIEVE_AVX2_INSTRUCTIONS char *
PutLinesOneStoreOfLength(const std::uint32_t *words, std::size_t words64,
                         std::uint32_t firstNumber, char *out, LineHead &head) {
  return PutLinesByHead(words, words64, firstNumber, out, head,
                        [](auto... arguments) SIEVE_AVX2_INSTRUCTIONS {
                          return PutLinesOneStore<Length>(arguments...);
                        });
}

SIEVE_AVX2_INSTRUCTIONS char *PutLinesOneStoreEach(const std::uint32_t *words,
                                                   std::size_t words64,
                                                   std::uint32_t firstNumber,
                                                   char *out, LineHead &head) {
  using PutLines = char *(*)(const std::uint32_t *, std::size_t, std::uint32_t,
                             char *, LineHead &);
  static constexpr PutLines ByLength[] = {
      PutLinesOneStoreOfLength<1>, PutLinesOneStoreOfLength<2>,
      PutLinesOneStoreOfLength<3>, PutLinesOneStoreOfLength<4>,
      PutLinesOneStoreOfLength<5>, PutLinesOneStoreOfLength<6>};
  return ByLength[head.length - 1](words, words64, firstNumber, out, head);
}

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
    {"avx2-blocks", HasAvx2Instructions, PutLinesByBlocks},
    {"avx2-onestore", HasAvx2Instructions, PutLinesOneStoreEach},
    {"popcnt-bmi", HasBitInstructions, PutLinesEightPerWord},
#endif
    {"loop", kernels::RunsAnywhere, PutLinesLoop},
};

// Chosen once, while the program starts, from what the processor reports.
const CountKernel *ChosenCount = &kernels::FirstThatRunsHere(CountKernels());
const ListKernel *ChosenList = &kernels::FirstThatRunsHere(ListKernels());

} // namespace

std::span<const CountKernel> CountKernels() noexcept {
  return Counts;
}

const CountKernel &ChosenCountKernel() {
  return *ChosenCount;
}

std::span<const ListKernel> ListKernels() noexcept {
  return Lists;
}

const ListKernel &ChosenListKernel() {
  return *ChosenList;
}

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
