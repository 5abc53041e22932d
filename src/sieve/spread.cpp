#include "sieve/spread.h"

#include <array>
#include <cstring>

#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

// Byte b of the sieve spans the odd numbers 30b + 1 to 30b + 29, which are
// bits 15b to 15b + 14 of the bitmap: Spread[v] is the byte v laid over
// those 15 bits, the bits of the multiples of 3 and 5 clear.
constexpr std::array<std::uint16_t, 256> Spread = [] {
  std::array<std::uint16_t, 256> spread{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned j = 0; j < 8; ++j)
      if ((v >> j & 1) != 0)
        spread[v] |= static_cast<std::uint16_t>(1u << (WheelResidues[j] / 2));
  return spread;
}();

// Four bytes of the sieve as the 60 bits of the bitmap they stand for.
std::uint64_t SpreadWithTable(const std::uint8_t *bytes) {
  return std::uint64_t{Spread[bytes[0]]} |
         std::uint64_t{Spread[bytes[1]]} << 15 |
         std::uint64_t{Spread[bytes[2]]} << 30 |
         std::uint64_t{Spread[bytes[3]]} << 45;
}

#if SIEVE_X86

// The bits of the residues in two and in four 15-bit fields.
constexpr std::uint32_t ResidueBits = Spread[0xFF] | Spread[0xFF] << 15;
constexpr std::uint64_t ResidueBits60 = ResidueBits | std::uint64_t{ResidueBits}
                                                          << 30;

// The same with the bit deposit instruction of BMI2 (pdep), which the caller
// makes sure the processor has: the bits of the bytes go, lowest first, to
// the residues' bits of the fields. 32-bit processors deposit two bytes at a
// time.
std::uint64_t SpreadWithDeposit(const std::uint8_t *bytes) {
#if defined(__x86_64__)
  std::uint32_t four;
  std::memcpy(&four, bytes, sizeof four);
  std::uint64_t bits;
  asm("pdep %2, %1, %0"
      : "=r"(bits)
      : "r"(std::uint64_t{four}), "r"(ResidueBits60));
  return bits;
#else
  std::uint32_t low, high;
  asm("pdep %2, %1, %0"
      : "=r"(low)
      : "r"(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8),
        "r"(ResidueBits));
  asm("pdep %2, %1, %0"
      : "=r"(high)
      : "r"(std::uint32_t{bytes[2]} | std::uint32_t{bytes[3]} << 8),
        "r"(ResidueBits));
  return std::uint64_t{low} | std::uint64_t{high} << 30;
#endif
}

#endif

using FourBytes = std::uint64_t(const std::uint8_t *);

// How the spread words are stored: plainly, or past the caches.
using WordStore = void(void *out, std::uint64_t word);

inline void StoreWord(void *out, std::uint64_t word) {
  std::memcpy(out, &word, sizeof word);
}

#if SIEVE_X86

// A store that goes past the caches into memory: each word of the bitmap is
// written once, in order, and read again only by the Output phase, from the
// start, when the early lines have long left the caches. The lines are then
// neither read in before they are written nor kept in place of the sieve's
// own. out need not be aligned.
__attribute__((target("sse2"))) inline void StreamWord(void *out,
                                                       std::uint64_t word) {
#if defined(__x86_64__)
  __builtin_ia32_movnti64(static_cast<long long *>(out),
                          static_cast<long long>(word));
#else
  int *const halves = static_cast<int *>(out);
  __builtin_ia32_movnti(halves, static_cast<int>(word));
  __builtin_ia32_movnti(halves + 1, static_cast<int>(word >> 32));
#endif
}

#endif

// One group's 1920 numbers as 15 64-bit words: four bytes make 60 bits, so
// word j holds the last 60 - 4j bits of field j and the first 4j + 4 of the
// next one.
// The 64-bit words go to out's bytes low half first, as the little-endian
// processors that this code is for store them; out need not be aligned.
// Store puts each word in place.
template <FourBytes Four, WordStore Store>
[[gnu::always_inline]] inline void SpreadGroup(const std::uint8_t *bytes,
                                               void *out) {
  std::uint64_t fields[16];
#pragma GCC unroll 16
  for (std::size_t k = 0; k < 16; ++k)
    fields[k] = Four(bytes + 4 * k);
#pragma GCC unroll 15
  for (unsigned j = 0; j < 15; ++j) {
    const std::uint64_t word = fields[j] >> (4 * j) | fields[j + 1]
                                                          << (60 - 4 * j);
    Store(static_cast<std::uint8_t *>(out) + sizeof word * j, word);
  }
}

// Whole groups go straight into the bitmap: made on the stack and copied out,
// their wide loads would wait for the narrow stores there.
template <FourBytes Four, WordStore Store = StoreWord>
[[gnu::always_inline]] inline void StoreGroups(const std::uint8_t *bytes,
                                               std::uint32_t *words,
                                               std::size_t count) {
  for (; count >= GroupWords;
       count -= GroupWords, bytes += GroupBytes, words += GroupWords)
    SpreadGroup<Four, Store>(bytes, words);
  if (count == 0)
    return;
  std::uint64_t spread[15];
  SpreadGroup<Four, StoreWord>(bytes, spread);
  std::memcpy(words, spread, count * sizeof(std::uint32_t));
}

// Each copy moves the words with the instructions it is compiled for: the
// plain one of the 32-bit build has no SSE2 and moves them four bytes at a
// time; the SSE2 ones stream whole groups past the caches and end with an
// sfence, which orders those weakly ordered stores before any that follow,
// as plain stores are. Every processor with the bit deposit has SSE2.
void StoreWithTable(const std::uint8_t *bytes, std::uint32_t *words,
                    std::size_t count) {
  StoreGroups<SpreadWithTable>(bytes, words, count);
}

#if SIEVE_X86

__attribute__((target("sse2"))) void
StoreWithTableSse2(const std::uint8_t *bytes, std::uint32_t *words,
                   std::size_t count) {
  StoreGroups<SpreadWithTable, StreamWord>(bytes, words, count);
  __builtin_ia32_sfence();
}

__attribute__((target("sse2"))) void StoreWithDeposit(const std::uint8_t *bytes,
                                                      std::uint32_t *words,
                                                      std::size_t count) {
  StoreGroups<SpreadWithDeposit, StreamWord>(bytes, words, count);
  __builtin_ia32_sfence();
}

// Some processors have the bit deposit but run it slowly.
bool RunsDepositFast(const cpu::Features &features) {
  return features.bmi2 && features.sse2 && !features.slowDeposit;
}

bool RunsSse2(const cpu::Features &features) {
  return features.sse2;
}

#endif

constexpr SpreadKernel Kernels[] = {
#if SIEVE_X86
    {"deposit", RunsDepositFast, StoreWithDeposit},
    {"table-sse2", RunsSse2, StoreWithTableSse2},
#endif
    {"table", kernels::RunsAnywhere, StoreWithTable},
};

} // namespace

constinit kernels::Family<SpreadPass> StoreIntoBitmap("spread", Kernels);

} // namespace sieve
