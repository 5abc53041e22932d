// The odd-number sieve: one bit per odd number, pre-sieved for 3 to 13 from a
// repeating block, then sieved for the primes from 17 up.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The bitmap's words are read two at a time as 64-bit words, the sieve's
// bytes stored as words, and the list's digits stored as 64-bit words, all in
// the order of a little-endian processor's loads and stores.
static_assert(std::endian::native == std::endian::little,
              "sieve is written for little-endian processors: the bitmap's "
              "words and the list's digits are laid out for their loads");

namespace sieve {

// A growable array of 32-bit signed integers, used as words of bits. Setting
// the length of an empty one gives that many zero words; running out of
// memory raises EOutOfMemory.
class TInts {
public:
  TInts() = default;
  TInts(const TInts &) = delete;
  TInts &operator=(const TInts &) = delete;
  ~TInts() { Release(); }

  void SetLength(std::size_t words);
  void Release();
  std::size_t Length() const { return length_; }
  std::uint32_t *Words() { return reinterpret_cast<std::uint32_t *>(words_); }
  const std::uint32_t *Words() const {
    return reinterpret_cast<const std::uint32_t *>(words_);
  }

private:
  std::int32_t *words_ = nullptr;
  std::size_t length_ = 0;
};

extern TInts PrimeBits;
extern TInts PreSieveBlock;

// 3 × 5 × 7 × 11 × 13 words: one period of the pre-sieved odd numbers.
inline constexpr std::size_t BlockWords = 15015;
// The numbers 0 to 960959 that the block spans.
inline constexpr std::uint32_t BlockSpan = BlockWords * 64;

// The bit of odd N: word N div 64, bit (N shr 1) and 31.
inline std::size_t WordOf(std::uint32_t n) {
  return n >> 6;
}
inline std::uint32_t MaskOf(std::uint32_t n) {
  return 1u << ((n >> 1) & 31);
}

inline void SetBit(std::uint32_t n) {
  PrimeBits.Words()[WordOf(n)] |= MaskOf(n);
}
inline void ClearBit(std::uint32_t n) {
  PrimeBits.Words()[WordOf(n)] &= ~MaskOf(n);
}
inline bool TestBit(std::uint32_t n) {
  return (PrimeBits.Words()[WordOf(n)] & MaskOf(n)) != 0;
}
inline void ClearBlockBit(std::uint32_t n) {
  PreSieveBlock.Words()[WordOf(n)] &= ~MaskOf(n);
}

// 1 is not prime; the pre-sieved block cleared the five small primes too.
inline void FixUpSmallNumbers() {
  ClearBit(1);
  for (const std::uint32_t p : {3u, 5u, 7u, 11u, 13u})
    SetBit(p);
}

// Makes PrimeBits ((MaxNumber shr 6) + 1 words) and PreSieveBlock, and fills
// PrimeBits from the block.
void InitialPhase();
// The fix-ups of 1 to 13 and the sieve pass from 17.
void GeneratePhase();
// Releases both arrays at the end of the run.
void ReleaseArrays();

} // namespace sieve
