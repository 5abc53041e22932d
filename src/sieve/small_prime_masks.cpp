#include "sieve/small_prime_masks.h"

namespace sieve {

namespace {

// Words ANDed per step: one period's start can fall anywhere, so each table
// holds its period plus one chunk, and a chunk is read without wrapping.
constexpr std::size_t ChunkWords = 64;

constexpr std::size_t TableOffset(std::size_t index) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < index; ++i)
    offset += MaskPrimes[i] + ChunkWords;
  return offset;
}

constexpr std::size_t TableWords = TableOffset(MaskPrimes.size());

// Word k of prime p's table: the bits of 64k + 1 to 64k + 63 with the odd
// multiples of p cleared. Bit i stands for 2i + 1, a multiple of p exactly
// when i mod p is (p - 1) / 2.
constexpr std::array<std::uint32_t, TableWords> BuildTables() {
  std::array<std::uint32_t, TableWords> tables{};
  for (std::size_t index = 0; index < MaskPrimes.size(); ++index) {
    const std::uint32_t p = MaskPrimes[index];
    const std::size_t offset = TableOffset(index);
    const std::size_t words = p + ChunkWords;
    for (std::size_t k = 0; k < words; ++k)
      tables[offset + k] = ~std::uint32_t{0};
    for (std::size_t i = (p - 1) / 2; i < 32 * words; i += p)
      tables[offset + i / 32] &= ~(std::uint32_t{1} << (i % 32));
  }
  return tables;
}

constexpr std::array<std::uint32_t, TableWords> Tables = BuildTables();

constexpr std::array<std::size_t, MaskPrimes.size()> Offsets = [] {
  std::array<std::size_t, MaskPrimes.size()> offsets{};
  for (std::size_t i = 0; i < MaskPrimes.size(); ++i)
    offsets[i] = TableOffset(i);
  return offsets;
}();

// How far each period's position moves from one chunk to the next.
constexpr std::array<std::uint32_t, MaskPrimes.size()> ChunkSteps = [] {
  std::array<std::uint32_t, MaskPrimes.size()> steps{};
  for (std::size_t i = 0; i < MaskPrimes.size(); ++i)
    steps[i] = ChunkWords % MaskPrimes[i];
  return steps;
}();

// Sixteen words: one AVX-512 register, two AVX2 or four SSE2 registers,
// whichever width the calling copy of the pass was compiled for.
using Vector = std::uint32_t __attribute__((vector_size(64)));
constexpr std::size_t VectorWords = sizeof(Vector) / sizeof(std::uint32_t);
constexpr std::size_t GroupSize = 8;

// ANDs one chunk with the tables of eight primes, each read from its own
// position in its period.
[[gnu::always_inline]] inline void AndChunk(std::uint32_t *chunk,
                                            const std::uint32_t *const *rows) {
#pragma GCC unroll 4
  for (std::size_t k = 0; k < ChunkWords; k += VectorWords) {
    Vector v;
    __builtin_memcpy(&v, chunk + k, sizeof v);
#pragma GCC unroll 8
    for (std::size_t g = 0; g < GroupSize; ++g) {
      Vector t;
      __builtin_memcpy(&t, rows[g] + k, sizeof t);
      v &= t;
    }
    __builtin_memcpy(chunk + k, &v, sizeof v);
  }
}

// One pass of the masks over words [first, last); each vector width below
// compiles its own copy.
[[gnu::always_inline]] inline void
AndMasks(std::uint32_t *words, std::size_t first, std::size_t last) {
  // Where each prime's period stands at the current word.
  std::array<std::uint32_t, MaskPrimes.size()> phase;
  for (std::size_t i = 0; i < MaskPrimes.size(); ++i)
    phase[i] = static_cast<std::uint32_t>(first % MaskPrimes[i]);
  std::size_t w = first;
  for (; w + ChunkWords <= last; w += ChunkWords) {
    for (std::size_t group = 0; group < MaskPrimes.size(); group += GroupSize) {
      const std::uint32_t *rows[GroupSize];
      for (std::size_t g = 0; g < GroupSize; ++g)
        rows[g] = Tables.data() + Offsets[group + g] + phase[group + g];
      AndChunk(words + w, rows);
    }
    for (std::size_t i = 0; i < MaskPrimes.size(); ++i) {
      phase[i] += ChunkSteps[i];
      if (phase[i] >= MaskPrimes[i])
        phase[i] -= MaskPrimes[i];
    }
  }
  for (std::size_t k = 0; w + k < last; ++k)
    for (std::size_t i = 0; i < MaskPrimes.size(); ++i)
      words[w + k] &= Tables[Offsets[i] + phase[i] + k];
}

void AndMasksSse2(std::uint32_t *words, std::size_t first, std::size_t last) {
  AndMasks(words, first, last);
}

__attribute__((target("avx2"))) void
AndMasksAvx2(std::uint32_t *words, std::size_t first, std::size_t last) {
  AndMasks(words, first, last);
}

__attribute__((target("avx512f"))) void
AndMasksAvx512(std::uint32_t *words, std::size_t first, std::size_t last) {
  AndMasks(words, first, last);
}

using MaskPass = void(std::uint32_t *, std::size_t, std::size_t);

MaskPass *PassOf(MaskKernel kernel) {
  switch (kernel) {
  case MaskKernel::Avx512:
    return AndMasksAvx512;
  case MaskKernel::Avx2:
    return AndMasksAvx2;
  case MaskKernel::Sse2:
    break;
  }
  return AndMasksSse2;
}

MaskKernel WidestKernel() {
  for (const MaskKernel kernel : {MaskKernel::Avx512, MaskKernel::Avx2})
    if (ProcessorRuns(kernel))
      return kernel;
  return MaskKernel::Sse2;
}

// Chosen once, while the program starts, from what the processor reports.
MaskKernel Chosen = WidestKernel();
MaskPass *ChosenPass = PassOf(Chosen);

} // namespace

bool ProcessorRuns(MaskKernel kernel) {
  // The feature bits are read here, as this may run before the runtime's
  // own start-up code has read them.
  __builtin_cpu_init();
  switch (kernel) {
  case MaskKernel::Avx512:
    return __builtin_cpu_supports("avx512f");
  case MaskKernel::Avx2:
    return __builtin_cpu_supports("avx2");
  case MaskKernel::Sse2:
    break;
  }
  return __builtin_cpu_supports("sse2");
}

MaskKernel ChosenMaskKernel() {
  return Chosen;
}

void ChooseMaskKernel(MaskKernel kernel) {
  Chosen = kernel;
  ChosenPass = PassOf(kernel);
}

void AndSmallPrimeMasks(std::uint32_t *words, std::size_t first,
                        std::size_t last) {
  ChosenPass(words, first, last);
}

} // namespace sieve
