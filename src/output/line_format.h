// Decimal lines for an increasing run of numbers. A number from 10000 up is
// its head, the digits of n div 10000, which changes only every 10000
// numbers, and four digits from a table; so a line costs three stores.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace output {

class DecimalLines {
public:
  // The most bytes Put stores: ten digits, CR and LF.
  static constexpr int MostBytes = 12;

  // Stores n's line, "n" CR LF, at out and gives the end of the line. Each n
  // is at least the one before.
  char *Put(char *out, std::uint32_t n) {
    if (n < Quad) {
      out = std::to_chars(out, out + MostBytes, n).ptr;
    } else {
      if (n >= headEnd_)
        NewHead(n);
      std::memcpy(out, &head_, sizeof head_);
      out += headLength_;
      std::memcpy(out, Quads[n - headStart_].data(), 4);
      out += 4;
    }
    std::memcpy(out, "\r\n", 2);
    return out + 2;
  }

private:
  static constexpr std::uint32_t Quad = 10000;

  static constexpr std::array<std::array<char, 4>, Quad> Quads = [] {
    std::array<std::array<char, 4>, Quad> quads{};
    for (std::uint32_t i = 0; i < Quad; ++i)
      for (std::uint32_t k = 0, v = i; k < 4; ++k, v /= 10)
        quads[i][3 - k] = static_cast<char>('0' + v % 10);
    return quads;
  }();

  [[gnu::noinline]] void NewHead(std::uint32_t n) {
    const std::uint32_t head = n / Quad;
    headStart_ = head * Quad;
    headEnd_ = std::uint64_t{headStart_} + Quad;
    char digits[sizeof head_] = {};
    headLength_ = static_cast<int>(
        std::to_chars(digits, digits + sizeof digits, head).ptr - digits);
    std::memcpy(&head_, digits, sizeof head_);
  }

  // At most six digits, stored as eight bytes of which the line keeps
  // headLength_; the four table digits then overwrite the rest.
  std::uint64_t head_ = 0;
  int headLength_ = 0;
  std::uint32_t headStart_ = 0;
  std::uint64_t headEnd_ = 0;
};

} // namespace output
