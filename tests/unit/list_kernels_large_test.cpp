#include "list_against_plain.h"

namespace {

// Bits set only in windows around the digit-length edges and the top of the
// range, so that the lists stay small: numbers from 2147483648 up, ten-digit
// lines, and the last candidate 4294967295.
TEST_F(ListAgainstPlain, TopOfTheRangeAsPlainDoes) {
  for (const std::uint32_t max : {2147483647u, 2147483648u, 4294967295u}) {
    ClearedBitmap(max);
    for (std::uint64_t edge = 1000; edge <= max; edge *= 10)
      SetOddRange(edge - 300, edge + 300);
    SetOddRange(2147483648u - 300, 2147483648u + 300);
    SetOddRange(max - 600, max);
    ExpectSameListAsPlain(max);
  }
}

} // namespace
