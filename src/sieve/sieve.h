// The odd-number bitmap `PrimeBits`, one bit per odd number, and the phases
// that fill it: the Initial phase copies a repeating block free of the
// multiples of 3 to 13 over the bitmap, and the Generate phase runs the sieve
// pass over it (sieve_pass.h).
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

// Zero-filled room that a pass works in, taken from the OS layer; running
// out of memory raises EOutOfMemory, as for TInts. An empty one holds none.
class WorkingRoom {
public:
  WorkingRoom() = default;
  explicit WorkingRoom(std::size_t bytes) { Take(bytes); }
  WorkingRoom(const WorkingRoom &) = delete;
  WorkingRoom &operator=(const WorkingRoom &) = delete;
  ~WorkingRoom() { Release(); }

  // Gives back what the room held and takes `bytes` of fresh room.
  void Take(std::size_t bytes);
  void Release();
  std::size_t Bytes() const { return bytes_; }
  // The room as an array of trivial objects; the OS layer's memory is
  // aligned for any of them.
  template <class T> T *As() const { return static_cast<T *>(memory_); }

private:
  void *memory_ = nullptr;
  std::size_t bytes_ = 0;
};

extern TInts PrimeBits;
extern TInts PreSieveBlock;
// The room that the Generate phase's pass works in, taken in the Initial
// phase with the bitmap, so that memory runs out there or not at all, and
// given back once the pass is done.
extern WorkingRoom GenerateRoom;

// 3 × 5 × 7 × 11 × 13 words: one period of the pre-sieved odd numbers.
inline constexpr std::size_t BlockWords = 15015;
// The numbers 0 to 960959 that the block spans.
inline constexpr std::uint32_t BlockSpan = BlockWords * 64;

// The words of the bitmap for the bound max.
inline std::size_t BitmapWords(std::uint32_t max) {
  return (max >> 6) + std::size_t{1};
}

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
// All of them lie in the first word.
inline void FixUpSmallNumbers(std::uint32_t *words) {
  words[0] &= ~MaskOf(1);
  for (const std::uint32_t p : {3u, 5u, 7u, 11u, 13u})
    words[0] |= MaskOf(p);
}

// Makes PrimeBits (BitmapWords(MaxNumber) words) and PreSieveBlock, takes
// GenerateRoom, and fills PrimeBits from the block.
void InitialPhase();
// The sieve pass over PrimeBits for MaxNumber, in the segment sizes chosen for
// this processor, in GenerateRoom, which it then gives back.
void GeneratePhase();
// Releases both arrays, and GenerateRoom where a failure came before the
// Generate phase, at the end of the run.
void ReleaseArrays();

} // namespace sieve
