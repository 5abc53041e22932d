// The AVX-512 VBMI2 line kernel, a block of 10000 numbers at a time: the 625
// bytes of the bitmap under one head are decoded by byte compress into the
// 16-bit residues of their set bits, and 32 lines at a time are made from
// those: their four low digits worked out together in 16-bit lanes and
// placed, with the head's digits and CR LF, by masked byte permutations.
#include "output/list_kernels.h"

#if SIEVE_X86

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <immintrin.h>

#include "precondition.h"

// The instructions of this file's kernel.
#define SIEVE_VECTOR_INSTRUCTIONS                                              \
  SIEVE_AVX512_TARGET("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt,bmi,"    \
                      "bmi2")

// Zeroes a vector by the processor's zeroing idiom, which the compiler can
// neither see through nor move: a byte compress into a register waits for
// the register's old value on some processors, even where it zeroes the
// lanes it does not write, so that compresses into one register each turn
// would run one after another. The emulated build's vectors are no
// registers of the processor: a plain zero there.
#if SIEVE_EMULATED_AVX512
#define SIEVE_FRESH_ZERO(vector) ((vector) = _mm512_setzero_si512())
#else
#define SIEVE_FRESH_ZERO(vector)                                               \
  __asm__ volatile("vpxord %0, %0, %0" : "=v"(vector))
#endif

namespace output {

namespace {

// GCC vector types: plain operators where an intrinsic would do no more.
using Lanes16 = std::uint16_t __attribute__((vector_size(64)));

SIEVE_VECTOR_INSTRUCTIONS inline __m512i Add16(__m512i a, __m512i b) {
  return reinterpret_cast<__m512i>(reinterpret_cast<Lanes16>(a) +
                                   reinterpret_cast<Lanes16>(b));
}

SIEVE_VECTOR_INSTRUCTIONS inline __m512i Subtract16(__m512i a, __m512i b) {
  return reinterpret_cast<__m512i>(reinterpret_cast<Lanes16>(a) -
                                   reinterpret_cast<Lanes16>(b));
}

// A head's odd numbers take 625 bytes of the bitmap, from a byte of its own:
// the head of 10000 b starts at bit 5000 b.
constexpr std::ptrdiff_t HeadBytes = HeadBits / 8;
static_assert(HeadBytes * 8 == HeadBits);

// The most residues a head's bytes give, and the room the decode stores past
// them: 64 lanes from the last word's first residue.
constexpr std::size_t ResidueRoom = HeadBits + 64;

constexpr int LinesPerGroup = 32;

// The residues 2 × bit + 1 of the set bits of the bitmap's bytes [from, to)
// of the run's bytes, of which the head's start is headByte, stored from
// residues on; gives their count. Eight bytes at a time, the byte offsets
// 2 × bit of the set bits packed to the front of a vector, widened to 16-bit
// lanes and offset by the eight bytes' first residue. A load reaches no
// byte past runBytes.
[[gnu::always_inline]] SIEVE_VECTOR_INSTRUCTIONS inline std::size_t
DecodeResidues(const std::uint8_t *bytes, std::ptrdiff_t from,
               std::ptrdiff_t to, std::ptrdiff_t headByte,
               std::ptrdiff_t runBytes, std::uint16_t *residues) {
  alignas(64) static constexpr std::array<std::uint8_t, 64> Offsets = [] {
    std::array<std::uint8_t, 64> offsets{};
    for (std::size_t i = 0; i < 64; ++i)
      offsets[i] = static_cast<std::uint8_t>(2 * i);
    return offsets;
  }();
  alignas(64) static constexpr std::array<std::array<std::uint8_t, 64>, 2>
      WidenPicks = [] {
        std::array<std::array<std::uint8_t, 64>, 2> picks{};
        for (std::size_t i = 0; i < 32; ++i) {
          picks[0][2 * i] = static_cast<std::uint8_t>(i);
          picks[1][2 * i] = static_cast<std::uint8_t>(32 + i);
        }
        return picks;
      }();
  const __m512i offsets = _mm512_load_si512(Offsets.data());
  // The low and the high 32 offsets of a vector widened to 16-bit lanes: put
  // in the low byte of each lane, the high byte zeroed.
  constexpr __mmask64 LowBytes = 0x5555555555555555;
  const __m512i widenLow = _mm512_load_si512(WidenPicks[0].data());
  const __m512i widenHigh = _mm512_load_si512(WidenPicks[1].data());
  std::size_t count = 0;
  // The first residue of the eight bytes at `from`, and of those after.
  __m512i first =
      _mm512_set1_epi16(static_cast<short>(16 * (from - headByte) + 1));
  const __m512i step = _mm512_set1_epi16(128);
  const auto decode = [&](std::uint64_t bits) SIEVE_VECTOR_INSTRUCTIONS {
    __m512i packed;
    SIEVE_FRESH_ZERO(packed);
    packed = _mm512_mask_compress_epi8(packed, bits, offsets);
    _mm512_storeu_si512(residues + count, Add16(_mm512_maskz_permutexvar_epi8(
                                                    LowBytes, widenLow, packed),
                                                first));
    const int found = std::popcount(bits);
    if (found > LinesPerGroup) [[unlikely]]
      _mm512_storeu_si512(
          residues + count + LinesPerGroup,
          Add16(_mm512_maskz_permutexvar_epi8(LowBytes, widenHigh, packed),
                first));
    count += static_cast<std::size_t>(found);
    first = Add16(first, step);
  };
  std::ptrdiff_t at = from;
#pragma GCC unroll 2
  for (; at + 8 <= to; at += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, bytes + at, sizeof bits);
    decode(bits);
  }
  if (at < to) {
    // The last few bytes, loaded from where eight bytes end at the run's end
    // at the latest.
    const std::ptrdiff_t load = at + 8 <= runBytes ? at : runBytes - 8;
    std::uint64_t bits;
    std::memcpy(&bits, bytes + load, sizeof bits);
    bits >>= 8 * (at - load);
    decode(bits & ~std::uint64_t{0} >> (64 - 8 * (to - at)));
  }
  return count;
}

// How the bytes of 32 lines of Length + 6 bytes, in up to six vectors of 64
// bytes, are made from the digits of the lines, two vectors of 16-bit lanes:
// the thousands and hundreds of each line (high), the tens and ones (low).
// Byte b of a vector is pick[b] of the 128 bytes of high and low where the
// bit of b in digits is set; else the byte pick[b] of the head's digits and
// CR LF.
template <int Length> struct LinePicks {
  static constexpr int Line = Length + 6;
  static constexpr int Vectors = (LinesPerGroup * Line + 63) / 64;
  // Read through PicksFor, which cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  std::array<std::array<std::uint8_t, 64>, Vectors> pick;
  // cppcheck-suppress unusedStructMember
  std::array<std::uint64_t, Vectors> digits;
};

// The head's digits from 0, CR at 8 and LF at 9.
constexpr int FixedCr = 8;

template <int Length>
alignas(64) constexpr LinePicks<Length> PicksFor = [] {
  LinePicks<Length> picks{};
  for (int v = 0; v < picks.Vectors; ++v)
    for (int b = 0; b < 64; ++b) {
      const int at = 64 * v + b;
      const int line = at / picks.Line;
      const int place = at % picks.Line;
      int pick = FixedCr + place - (Length + 4); // CR or LF
      if (line >= LinesPerGroup || place < Length) {
        pick = line >= LinesPerGroup ? 0 : place;
      } else if (place < Length + 4) {
        const int digit = place - Length;
        pick = (digit < 2 ? 0 : 64) + 2 * line + digit % 2;
        picks.digits[v] |= std::uint64_t{1} << b;
      }
      picks.pick[v][b] = static_cast<std::uint8_t>(pick);
    }
  return picks;
}();

// The placing of the lines under one head: each vector's picks with the
// head's digits, CR and LF put in the bytes that take no digit.
template <int Length> struct LinePlacing {
  using Picks = LinePicks<Length>;
  SIEVE_VECTOR_INSTRUCTIONS explicit LinePlacing(const LineHead &head) {
    const __m512i fixed = _mm512_set_epi64(0, 0, 0, 0, 0, 0, '\r' | '\n' << 8,
                                           static_cast<long long>(head.digits));
    for (int v = 0; v < Picks::Vectors; ++v) {
      const __m512i pick = _mm512_load_si512(PicksFor<Length>.pick[v].data());
      picks[v] = _mm512_mask_permutexvar_epi8(pick, ~PicksFor<Length>.digits[v],
                                              pick, fixed);
    }
  }
  __m512i picks[Picks::Vectors];
};

// The digits of 32 residues below 10000, in two vectors: the thousands and
// hundreds of each, and its tens and ones, as bytes in reading order, worked
// out by multiplying with reciprocals (exact below 10000 and 100).
struct LineDigits {
  __m512i high;
  __m512i low;
};

SIEVE_VECTOR_INSTRUCTIONS inline __m512i TwoDigits(__m512i pairs) {
  // pairs × 6554 / 65536 is pairs / 10 with its ones in tenths in the low
  // 16 bits, which ten times over 65536 bring out: multiplications the
  // compiler cannot turn into longer runs of shifts and adds.
  const __m512i tenth = _mm512_set1_epi16(6554);
  const __m512i tens = _mm512_mulhi_epu16(pairs, tenth);
  const __m512i ones = _mm512_mulhi_epu16(_mm512_mullo_epi16(pairs, tenth),
                                          _mm512_set1_epi16(10));
  // tens | ones << 8 | "00"
  return _mm512_ternarylogic_epi32(tens, _mm512_slli_epi16(ones, 8),
                                   _mm512_set1_epi16(0x3030), 0xFE);
}

SIEVE_VECTOR_INSTRUCTIONS inline LineDigits DigitsOf(__m512i residues) {
  const __m512i hundreds = _mm512_srli_epi16(
      _mm512_mulhi_epu16(residues, _mm512_set1_epi16(-23592)), 6); // 41944
  // hundreds × 100 as (hundreds × 256) × 25600 / 65536: a multiplication
  // the compiler keeps, where it makes five shifts and adds of × 100.
  const __m512i rest =
      Subtract16(residues, _mm512_mulhi_epu16(_mm512_slli_epi16(hundreds, 8),
                                              _mm512_set1_epi16(25600)));
  return {TwoDigits(hundreds), TwoDigits(rest)};
}

// Vector v of the lines of a group, from their digits.
template <int Length>
SIEVE_VECTOR_INSTRUCTIONS inline __m512i
LineVector(const LinePlacing<Length> &placing, const LineDigits &digits,
           int v) {
  return _mm512_mask2_permutex2var_epi8(digits.high, placing.picks[v],
                                        PicksFor<Length>.digits[v], digits.low);
}

// The lines of count residues under one head, 32 at a time; the bytes of
// the last group's vectors past its lines are not stored.
template <int Length>
SIEVE_VECTOR_INSTRUCTIONS char *
PutResidueLines(const std::uint16_t *residues, std::size_t count, char *out,
                const LinePlacing<Length> &placing) {
  using Picks = LinePicks<Length>;
  constexpr int GroupBytes = LinesPerGroup * Picks::Line;
  constexpr int LastBytes = GroupBytes - 64 * (Picks::Vectors - 1);
  constexpr __mmask64 LastStored = ~std::uint64_t{0} >> (64 - LastBytes);
  std::size_t i = 0;
  for (; i + LinesPerGroup <= count; i += LinesPerGroup, out += GroupBytes) {
    const LineDigits digits = DigitsOf(_mm512_loadu_si512(residues + i));
#pragma GCC unroll 6
    for (int v = 0; v + 1 < Picks::Vectors; ++v)
      _mm512_storeu_si512(out + std::ptrdiff_t{64} * v,
                          LineVector(placing, digits, v));
    _mm512_mask_storeu_epi8(out + 64 * (Picks::Vectors - 1), LastStored,
                            LineVector(placing, digits, Picks::Vectors - 1));
  }
  if (i == count)
    return out;
  // The last lines, fewer than 32: the vectors they reach, the last stored
  // by a mask up to the lines' end.
  const LineDigits digits = DigitsOf(_mm512_loadu_si512(residues + i));
  const int bytes = static_cast<int>(count - i) * Picks::Line;
  for (int v = 0; 64 * v < bytes; ++v) {
    const int left = bytes - 64 * v;
    _mm512_mask_storeu_epi8(out + std::ptrdiff_t{64} * v,
                            left >= 64 ? ~std::uint64_t{0}
                                       : ~std::uint64_t{0} >> (64 - left),
                            LineVector(placing, digits, v));
  }
  return out + bytes;
}

// The lines of a run of words, a head at a time: the bytes of the run under
// each head that the run reaches, decoded and put as lines.
template <int Length>
SIEVE_VECTOR_INSTRUCTIONS char *
PutLinesByBlocks(const std::uint32_t *words, std::size_t words64,
                 std::uint32_t firstNumber, char *out, LineHead &head) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(words);
  const auto runBytes = static_cast<std::ptrdiff_t>(8 * words64);
  // Heads start on byte edges, and the run at the latest where head ends.
  SIEVE_ASSERT(words64 > 0 && BitUnderHead(firstNumber, head) % 8 == 0 &&
               BitUnderHead(firstNumber, head) <= HeadBits);
  std::ptrdiff_t headByte = -BitUnderHead(firstNumber, head) / 8;
  if (headByte + HeadBytes <= 0) { // a run that starts at the next head
    head = NextHead(head);
    headByte += HeadBytes;
  }
  std::uint16_t residues[ResidueRoom];
  for (;;) {
    const std::size_t count = DecodeResidues(
        bytes, headByte > 0 ? headByte : 0,
        std::min(headByte + HeadBytes, runBytes), headByte, runBytes, residues);
    out = PutResidueLines(residues, count, out, LinePlacing<Length>(head));
    if (headByte + HeadBytes >= runBytes)
      return out;
    head = NextHead(head);
    headByte += HeadBytes;
  }
}

struct ByBlocks {
  static constexpr LinesPass *ByLength[] = {
      PutLinesByBlocks<1>, PutLinesByBlocks<2>, PutLinesByBlocks<3>,
      PutLinesByBlocks<4>, PutLinesByBlocks<5>, PutLinesByBlocks<6>};
};

} // namespace

char *PutLinesWithVectors(const std::uint32_t *words, std::size_t words64,
                          std::uint32_t firstNumber, char *out,
                          LineHead &head) {
  return PutLinesByHeadLength<ByBlocks>(words, words64, firstNumber, out, head);
}

} // namespace output

#endif
