// Decimal lines for an increasing run of numbers. A number from 10000 up is
// its head, the digits of n div 10000, which changes only every 10000
// numbers, and four digits from a table followed by CR LF; so a line costs
// two stores of eight bytes, and all lines under one head have one length.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace output {

static_assert(std::endian::native == std::endian::little,
              "the digit table is laid out for little-endian stores");

// The numbers [start, end) share the head's digits, at most six, kept in the
// low bytes of `digits`; their lines are length + 6 bytes long.
struct LineHead {
  std::uint64_t digits = 0;
  std::uint32_t start = 0;
  int length = 0;
  std::uint64_t end = 0; // 0 before the first head: small numbers first
};

inline constexpr std::uint32_t Quad = 10000;

// The four digits of each number below 10000, leading zeros included, as the
// bytes of a little-endian word.
inline constexpr std::array<std::uint32_t, Quad> Quads = [] {
  std::array<std::uint32_t, Quad> quads{};
  for (std::uint32_t i = 0; i < Quad; ++i)
    for (std::uint32_t k = 0, v = i; k < 4; ++k, v /= 10)
      quads[i] |= ('0' + v % 10) << (8 * (3 - k));
  return quads;
}();

// The bytes PutLine may store past the end of the line it makes.
inline constexpr int LineStoreSlack = 8;

// Stores the line of n, which is under head, at out and gives its end.
[[gnu::always_inline]] inline char *PutLine(char *out, std::uint32_t n,
                                            const LineHead &head) {
  const std::uint64_t tail =
      Quads[n - head.start] | std::uint64_t{'\r' | '\n' << 8} << 32;
  std::memcpy(out, &head.digits, sizeof head.digits);
  std::memcpy(out + head.length, &tail, sizeof tail);
  return out + head.length + 6;
}

class DecimalLines {
public:
  // The most bytes Put stores: ten digits, CR and LF.
  static constexpr int MostBytes = 12;

  // Stores n's line, "n" CR LF, at out and gives the end of the line. Each n
  // is at least the one before.
  [[gnu::always_inline]] char *Put(char *out, std::uint32_t n) {
    if (!UnderHead(n)) [[unlikely]] {
      if (n < Quad)
        return PutSmall(out, n);
      head_ = HeadOf(n);
    }
    return PutLine(out, n, head_);
  }

  // Whether n, at least the numbers before, shares the current head, whose
  // lines are all LineLength() bytes long.
  bool UnderHead(std::uint32_t n) const { return n < head_.end; }
  int LineLength() const { return head_.length + 6; }
  const LineHead &Head() const { return head_; }

private:
  [[gnu::noinline]] static char *PutSmall(char *out, std::uint32_t n) {
    out = std::to_chars(out, out + MostBytes, n).ptr;
    std::memcpy(out, "\r\n", 2);
    return out + 2;
  }

  [[gnu::noinline]] static LineHead HeadOf(std::uint32_t n) {
    const std::uint32_t digits = n / Quad;
    LineHead head;
    head.start = digits * Quad;
    head.end = std::uint64_t{head.start} + Quad;
    char text[sizeof head.digits] = {};
    head.length = static_cast<int>(
        std::to_chars(text, text + sizeof text, digits).ptr - text);
    std::memcpy(&head.digits, text, sizeof head.digits);
    return head;
  }

  LineHead head_;
};

} // namespace output
