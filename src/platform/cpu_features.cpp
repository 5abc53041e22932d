#include "platform/cpu_features.h"

#if SIEVE_X86
#include <cpuid.h>
#else
#include "platform/platform.h"
#endif

namespace cpu {

#if SIEVE_X86

namespace {

constexpr bool Bit(std::uint32_t word, unsigned bit) {
  return (word >> bit & 1) != 0;
}

// The vendor names as leaf 0 gives them, four letters a register.
constexpr std::array<std::uint32_t, 3> Amd = {0x68747541, 0x69746e65,
                                              0x444d4163}; // AuthenticAMD
constexpr std::array<std::uint32_t, 3> Hygon = {0x6f677948, 0x6e65476e,
                                                0x656e6975}; // HygonGenuine

// The family with its extended part, which counts only from base family 15.
constexpr std::uint32_t Family(std::uint32_t signature) {
  const std::uint32_t base = signature >> 8 & 0xF;
  return base == 0xF ? base + (signature >> 20 & 0xFF) : base;
}

// The state components that xcr0 must hold: SSE and AVX registers, and for
// AVX-512 also its mask registers and the upper and extra ZMM registers.
constexpr std::uint64_t AvxState = 0x6;
constexpr std::uint64_t Avx512State = AvxState | 0xE0;

} // namespace

Features Decode(const CpuidAnswers &answers) noexcept {
  const bool osSaves = Bit(answers.leaf1Ecx, 27); // OSXSAVE
  const bool avxState = osSaves && Bit(answers.leaf1Ecx, 28) &&
                        (answers.xcr0 & AvxState) == AvxState;
  const bool avx512State =
      avxState && (answers.xcr0 & Avx512State) == Avx512State;
  const std::uint32_t b7 = answers.maxLeaf >= 7 ? answers.leaf7Ebx : 0;
  const std::uint32_t c7 = answers.maxLeaf >= 7 ? answers.leaf7Ecx : 0;
  // pdep and pext are microcoded on AMD's families 15h to 17h (Bulldozer to
  // Zen 2; the earlier ones lack them) and on Hygon's Zen-based 18h.
  const std::uint32_t family = Family(answers.signature);
  const bool slowDeposit =
      (answers.vendor == Amd && family >= 0x15 && family <= 0x17) ||
      (answers.vendor == Hygon && family == 0x18);
  return {
      .sse2 = Bit(answers.leaf1Edx, 26),
      .popcnt = Bit(answers.leaf1Ecx, 23),
      .bmi = Bit(b7, 3),
      .bmi2 = Bit(b7, 8),
      .avx2 = avxState && Bit(b7, 5),
      .avx512f = avx512State && Bit(b7, 16),
      .avx512bw = avx512State && Bit(b7, 30),
      .avx512vbmi = avx512State && Bit(c7, 1),
      .avx512vbmi2 = avx512State && Bit(c7, 6),
      .slowDeposit = slowDeposit,
  };
}

CpuidAnswers AskProcessor() noexcept {
  CpuidAnswers answers{};
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  // No answers at all from a processor without CPUID.
  if (__get_cpuid(0, &a, &b, &c, &d) == 0)
    return answers;
  answers.maxLeaf = a;
  answers.vendor = {b, d, c};
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    answers.signature = a;
    answers.leaf1Ecx = c;
    answers.leaf1Edx = d;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    answers.leaf7Ebx = b;
    answers.leaf7Ecx = c;
  }
  // xgetbv exists only where the system has turned it on (OSXSAVE).
  if (Bit(answers.leaf1Ecx, 27)) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    answers.xcr0 = std::uint64_t{high} << 32 | low;
  }
  return answers;
}

const Features &ThisProcessor() noexcept {
  static const Features features = Decode(AskProcessor());
  return features;
}

#else

const Features &ThisProcessor() noexcept {
  static const Features features = {platform::ProcessorCapabilities()};
  return features;
}

#endif

} // namespace cpu
