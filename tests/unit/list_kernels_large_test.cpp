#include "list_against_plain.h"

namespace {

// Bits set only in windows around the digit-length edges and the top of the
// range, so that the lists stay small: bounds on either side of the eight-
// and nine-digit edges, numbers from 2147483648 up, ten-digit lines, and the
// last candidate 4294967295. Below the top, a window across a few heads for
// each density of bits.
TEST_F(ListAgainstPlain, DigitEdgesAndTopOfTheRangeAsPlainDoes) {
  std::mt19937_64 random(4294967295u);
  for (const std::uint32_t max :
       {99999999u, 100000001u, 999999999u, 1000000001u, 2147483647u,
        2147483648u, 4294967295u}) {
    ClearedBitmap(max);
    for (std::uint64_t edge = 1000; edge <= max; edge *= 10)
      SetOddRange(edge - 300, edge + 300);
    SetOddRange(2147483648u - 300, 2147483648u + 300);
    std::uint64_t window = max - 400000;
    for (const BitPattern pattern : BitPatterns) {
      SetBits(window, window + 25000, pattern, random);
      window += 50000;
    }
    SetOddRange(max - 600, max);
    ExpectSameListAsPlain(max);
  }
}

} // namespace
