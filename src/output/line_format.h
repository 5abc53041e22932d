// Decimal lines for an increasing run of odd numbers. A number from 10000 up
// is its head, the digits of n div 10000, which changes only every 10000
// numbers, and four digits and CR LF from a table; so a line costs two stores
// of eight bytes, and all lines under one head have one length.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "precondition.h"

namespace output {

static_assert(std::endian::native == std::endian::little,
              "the digit table is laid out for little-endian stores");

// The numbers from start to start + 9999 share the head's digits, at most
// six, kept in the low bytes of `digits`; their lines are length + 6 bytes
// long.
struct LineHead {
  std::uint64_t digits = 0;
  std::uint32_t start = 0;
  int length = 0;
};

inline constexpr std::uint32_t NumbersPerHead = 10000;
// The odd numbers under one head: bit i of a word stands for head.start +
// 2i + 1 when the word's first bit stands for head.start + 1.
inline constexpr std::int64_t HeadBits = NumbersPerHead / 2;

// The tails of the lines under a head: entry TailsBefore + i holds the four
// digits of 2i + 1, leading zeros included, then CR LF and two zero bytes, as
// the bytes of a little-endian word. The word kernels read the entries of a
// word from a pointer to its first bit's entry, so the table reaches a word
// before the head's odd numbers and a word after them, whose entries are
// read, but not kept, for bits a word does not have.
inline constexpr std::ptrdiff_t TailsBefore = 64;
inline constexpr std::size_t TailCount = TailsBefore + HeadBits + 64;
inline constexpr std::array<std::uint64_t, TailCount> OddTails = [] {
  std::array<std::uint64_t, TailCount> tails{};
  for (std::size_t i = 0; i < TailCount; ++i) {
    std::uint64_t tail = std::uint64_t{'\r' | '\n' << 8} << 32;
    const std::int64_t number =
        2 * (static_cast<std::int64_t>(i) - TailsBefore) + 1;
    for (std::int64_t k = 0, v = (number + NumbersPerHead) % NumbersPerHead;
         k < 4; ++k, v /= 10)
      tail |= static_cast<std::uint64_t>('0' + v % 10) << (8 * (3 - k));
    tails[i] = tail;
  }
  return tails;
}();

// The same entries' four digits alone, a quarter of the bytes of the odd
// numbers under a head each: 20 KB, which a 32 KiB first-level cache holds
// beside the lines being stored, where OddTails' 40 KB would come from the
// second-level cache. A kernel that makes its CR LF itself reads these, 16
// bytes from up to six before an entry; three zero entries at the end keep
// those reads inside the table.
inline constexpr std::size_t DigitsReadPast = 3;
inline constexpr std::array<std::uint32_t, TailCount + DigitsReadPast>
    OddDigits = [] {
      std::array<std::uint32_t, TailCount + DigitsReadPast> digits{};
      for (std::size_t i = 0; i < TailCount; ++i)
        digits[i] = static_cast<std::uint32_t>(OddTails[i]);
      return digits;
    }();

// Stores the line of the odd number n, which is under head, at out and gives
// its end; it stores up to two bytes past the end.
[[gnu::always_inline]] inline char *PutLine(char *out, std::uint32_t n,
                                            const LineHead &head) {
  const std::uint64_t tail = OddTails[TailsBefore + ((n - head.start) >> 1)];
  std::memcpy(out, &head.digits, sizeof head.digits);
  std::memcpy(out + head.length, &tail, sizeof tail);
  return out + head.length + 6;
}

// Adds one to the decimal number in the low `length` bytes of digits, which
// keeps its length: all nines wrap round to zeros. (That head is never used:
// the lines one digit longer start under a head of their own.)
inline std::uint64_t NextDigits(std::uint64_t digits, int length) {
  for (int shift = 8 * (length - 1); shift >= 0; shift -= 8) {
    if (((digits >> shift) & 0xFF) != '9')
      return digits + (std::uint64_t{1} << shift);
    digits -= std::uint64_t{'9' - '0'} << shift;
  }
  return digits;
}

// The head after head, of the same length.
inline LineHead NextHead(const LineHead &head) {
  return {NextDigits(head.digits, head.length), head.start + NumbersPerHead,
          head.length};
}

// The most bytes PutSmallLine stores: four digits, CR and LF.
inline constexpr int SmallLineBytes = 6;

// Stores the line of n, below NumbersPerHead, at out and gives its end: numbers
// that short have no head.
inline char *PutSmallLine(char *out, std::uint32_t n) {
  out = std::to_chars(out, out + SmallLineBytes, n).ptr;
  std::memcpy(out, "\r\n", 2);
  return out + 2;
}

// The head of n, which is at least NumbersPerHead.
inline LineHead HeadOf(std::uint32_t n) {
  SIEVE_ASSERT(n >= NumbersPerHead);
  const std::uint32_t digits = n / NumbersPerHead;
  LineHead head;
  head.start = digits * NumbersPerHead;
  char text[sizeof head.digits] = {};
  head.length = static_cast<int>(
      std::to_chars(text, text + sizeof text, digits).ptr - text);
  std::memcpy(&head.digits, text, sizeof head.digits);
  return head;
}

} // namespace output
