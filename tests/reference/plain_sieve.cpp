// The sieve phases as a straightforward bit-by-bit rendering: the reference
// that the fast phases are compared against, word for word.
#include <cstring>

#include "max_input.h"
#include "reference/plain.h"
#include "sieve/sieve.h"

namespace plain {

using sieve::BlockSpan;
using sieve::BlockWords;
using sieve::PreSieveBlock;
using sieve::PrimeBits;

namespace {

// Odd multiples of 3 cleared: the pattern repeats every three words.
constexpr std::uint32_t ThreePattern[3] = {0x6DB6DB6D, 0xDB6DB6DB, 0xB6DB6DB6};

void FillBlockPattern() {
  std::uint32_t *block = PreSieveBlock.Words();
  for (std::size_t k = 0; k < BlockWords; k += 3) {
    block[k] = ThreePattern[0];
    block[k + 1] = ThreePattern[1];
    block[k + 2] = ThreePattern[2];
  }
}

// Every odd multiple of 5, 7, 11 and 13 in the block, the prime included.
void ClearBlockMultiples() {
  for (const std::uint32_t p : {5u, 7u, 11u, 13u})
    for (std::uint32_t j = p; j < BlockSpan; j += 2 * p)
      sieve::ClearBlockBit(j);
}

// Word w of PrimeBits receives word w mod 15015 of the block.
void CopyBlockOverBitmap() {
  const std::size_t length = PrimeBits.Length();
  const std::size_t remainder = length % BlockWords;
  const std::uint32_t *block = PreSieveBlock.Words();
  std::uint32_t *bits = PrimeBits.Words();
  for (std::size_t offset = 0; offset < length - remainder;
       offset += BlockWords)
    std::memcpy(bits + offset, block, BlockWords * sizeof(std::uint32_t));
  if (remainder > 0)
    std::memcpy(bits + (length - remainder), block,
                remainder * sizeof(std::uint32_t));
}

// Eratosthenes over the odd numbers from 17, each prime clearing its odd
// multiples from its square. 64-bit square and multiple: nothing wraps.
void SievePass(std::uint64_t max) {
  for (std::uint32_t i = 17; i <= max; i += 2) {
    if (!sieve::TestBit(i))
      continue;
    const std::uint64_t square = std::uint64_t{i} * i;
    if (square > max)
      return;
    const std::uint64_t step = 2 * std::uint64_t{i};
    for (std::uint64_t j = square; j <= max; j += step)
      sieve::ClearBit(static_cast<std::uint32_t>(j));
  }
}

} // namespace

void InitialPhase() {
  PrimeBits.SetLength(sieve::BitmapWords(maxinput::MaxNumber));
  PreSieveBlock.SetLength(BlockWords);
  FillBlockPattern();
  ClearBlockMultiples();
  CopyBlockOverBitmap();
}

void GeneratePhase() {
  sieve::FixUpSmallNumbers(PrimeBits.Words());
  SievePass(maxinput::MaxNumber);
}

} // namespace plain
