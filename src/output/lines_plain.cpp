// The line kernel that runs anywhere, the 32-bit build's floor included.
#include <bit>

#include "output/list_kernels.h"

namespace output {

namespace {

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

} // namespace

char *PutLinesLoop(const std::uint32_t *words, std::size_t words64,
                   std::uint32_t firstNumber, char *out, LineHead &head) {
  return PutLinesByHead(words, words64, firstNumber, out, head,
                        PutLinesBitByBit);
}

} // namespace output
