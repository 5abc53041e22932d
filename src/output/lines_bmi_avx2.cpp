// The eight-slot line kernels: eight lines stored for each word whatever it
// holds, from the bit scans of BMI; with two 8-byte stores a line, or with
// AVX2 one 16-byte store of a line made in a vector register.
#include "output/list_kernels.h"

#if SIEVE_X86

#include <bit>
#include <cstring>

#include <immintrin.h>

namespace output {

namespace {

// A kernel with everything it calls made part of it: the words that a head's
// end cuts then take no call and no setting up of their own.
#define SIEVE_FLATTENED __attribute__((flatten))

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

#define SIEVE_AVX2_INSTRUCTIONS __attribute__((target("avx2,popcnt,bmi,bmi2")))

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

struct EightPerWord {
  static constexpr LinesPass *ByLength[] = {
      PutLinesEightPerWordOfLength<1>, PutLinesEightPerWordOfLength<2>,
      PutLinesEightPerWordOfLength<3>, PutLinesEightPerWordOfLength<4>,
      PutLinesEightPerWordOfLength<5>, PutLinesEightPerWordOfLength<6>};
};

struct OneStoreEach {
  static constexpr LinesPass *ByLength[] = {
      PutLinesOneStoreOfLength<1>, PutLinesOneStoreOfLength<2>,
      PutLinesOneStoreOfLength<3>, PutLinesOneStoreOfLength<4>,
      PutLinesOneStoreOfLength<5>, PutLinesOneStoreOfLength<6>};
};

} // namespace

char *PutLinesEightPerWord(const std::uint32_t *words, std::size_t words64,
                           std::uint32_t firstNumber, char *out,
                           LineHead &head) {
  return PutLinesByHeadLength<EightPerWord>(words, words64, firstNumber, out,
                                            head);
}

char *PutLinesOneStoreEach(const std::uint32_t *words, std::size_t words64,
                           std::uint32_t firstNumber, char *out,
                           LineHead &head) {
  return PutLinesByHeadLength<OneStoreEach>(words, words64, firstNumber, out,
                                            head);
}

} // namespace output

#endif
