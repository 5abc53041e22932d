/*
 * Prepares runs of the wheel sieve's bytes before primes are cleared one by one. A run is first
 * filled from a compile-time pattern that leaves only numbers prime to 7, 11 and 13. The mask
 * primes' multiples are then ANDed out by one kernel from a family, listed widest registers first,
 * each with a test of the processor's features.
 */
#include "sieve/small_prime_masks.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "sieve/mask_pass.h"
#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

constexpr std::size_t FillPeriod = std::size_t{7} * 11 * 13;

// Bit j of byte k is set when 30k + WheelResidues[j] has none of 7, 11 and 13 as a factor; the
// period is 7 × 11 × 13 = 1001 bytes.
constexpr std::array<std::uint8_t, FillPeriod> FillPattern = [] {
  std::array<std::uint8_t, FillPeriod> pattern{};
  for (std::size_t k = 0; k < FillPeriod; ++k)
    for (unsigned j = 0; j < 8; ++j) {
      const std::size_t n = NumbersPerByte * k + WheelResidues[j];
      if (n % 7 != 0 && n % 11 != 0 && n % 13 != 0)
        pattern[k] |= static_cast<std::uint8_t>(1u << j);
    }
  return pattern;
}();

// The build's own registers: SSE2's on x86-64 and the vector registers of
// the other 64-bit processors, two general ones on the 32-bit build.
using PlainVector =
    std::conditional_t<sizeof(void *) == 8, masks::Vector16, masks::Vector8>;

void AndMasksPlain(std::uint8_t *bytes, std::size_t first, std::size_t count) {
  masks::AndMasks<PlainVector>(bytes, first, count);
}

#if SIEVE_X86

__attribute__((target("sse2"))) void
AndMasksSse2(std::uint8_t *bytes, std::size_t first, std::size_t count) {
  masks::AndMasks<masks::Vector16>(bytes, first, count);
}

__attribute__((target("avx2"))) void
AndMasksAvx2(std::uint8_t *bytes, std::size_t first, std::size_t count) {
  masks::AndMasks<masks::Vector32>(bytes, first, count);
}

#endif

constexpr MaskKernel Kernels[] = {
#if SIEVE_X86
    {"avx512",
     [](const cpu::Features &f) {
       return kernels::RunsAvx512Kernel(f.avx512f);
     },
     masks::AndMasksAvx512},
    {"avx2", [](const cpu::Features &f) { return f.avx2; }, AndMasksAvx2},
    {"sse2", [](const cpu::Features &f) { return f.sse2; }, AndMasksSse2},
#endif
    {"plain", kernels::RunsAnywhere, AndMasksPlain},
};

} // namespace

constinit kernels::Family<MaskPass> AndSmallPrimeMasks("mask", Kernels);

void FillFreeOfSevenToThirteen(std::uint8_t *bytes, std::size_t first,
                               std::size_t count) {
  // A run may start mid-period. For first = 2000, phase is 999, so the first piece is the
  // pattern's last 2 bytes, and the copy then wraps to phase 0.
  std::size_t phase = first % FillPeriod;
  while (count > 0) {
    const std::size_t piece = std::min(count, FillPeriod - phase);
    std::memcpy(bytes, FillPattern.data() + phase, piece);
    bytes += piece;
    count -= piece;
    phase = 0;
  }
}

} // namespace sieve
