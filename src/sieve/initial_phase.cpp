#include <array>
#include <cstring>

#include "max_input.h"
#include "sieve/sieve.h"
#include "sieve/sieve_pass.h"

namespace sieve {

namespace {

// Word k of the block is the AND of one word per small prime: the multiples
// of p recur every p bits, and 32 is prime to p, so p's word depends on k mod
// p only. Each pattern clears p itself too.
template <std::uint32_t P> constexpr std::array<std::uint32_t, P> Pattern() {
  std::array<std::uint32_t, P> words{};
  for (std::uint32_t k = 0; k < P; ++k) {
    words[k] = ~std::uint32_t{0};
    for (std::uint32_t b = 0; b < 32; ++b)
      if ((64 * k + 2 * b + 1) % P == 0)
        words[k] &= ~(std::uint32_t{1} << b);
  }
  return words;
}

constexpr auto Pattern3 = Pattern<3>();
constexpr auto Pattern5 = Pattern<5>();
constexpr auto Pattern7 = Pattern<7>();
constexpr auto Pattern11 = Pattern<11>();
constexpr auto Pattern13 = Pattern<13>();

void BuildBlock(std::uint32_t *block) {
  for (std::uint32_t k = 0; k < BlockWords; ++k)
    block[k] = Pattern3[k % 3] & Pattern5[k % 5] & Pattern7[k % 7] &
               Pattern11[k % 11] & Pattern13[k % 13];
}

// Word w of the bitmap receives word w mod 15015 of the block: whole copies,
// then the block's head for the rest.
void CopyBlockOverBitmap(const std::uint32_t *block, std::uint32_t *bits,
                         std::size_t length) {
  std::size_t offset = 0;
  for (; offset + BlockWords <= length; offset += BlockWords)
    std::memcpy(bits + offset, block, BlockWords * sizeof(std::uint32_t));
  std::memcpy(bits + offset, block, (length - offset) * sizeof(std::uint32_t));
}

} // namespace

void InitialPhase() {
  PrimeBits.SetLength(BitmapWords(maxinput::MaxNumber));
  PreSieveBlock.SetLength(BlockWords);
  GenerateRoom.Take(PassRoomBytes(maxinput::MaxNumber, ChosenSegmentSizes()));
  BuildBlock(PreSieveBlock.Words());
  CopyBlockOverBitmap(PreSieveBlock.Words(), PrimeBits.Words(),
                      PrimeBits.Length());
}

} // namespace sieve
