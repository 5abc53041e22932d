// What the processor runs: the one source that every kernel choice asks. On
// x86 it comes from the processor's CPUID answers; reading the answers and
// decoding them are apart, so that answers recorded on other processors
// decode the same way. Elsewhere it is the capability words that the system
// reports to the process.
#pragma once

#include <array>
#include <cstdint>

// The x86 builds (x86-64 and 32-bit) have kernels of their own instructions;
// the others have the plain kernels alone.
#if defined(__x86_64__) || defined(__i386__)
#define SIEVE_X86 1
#else
#define SIEVE_X86 0
#endif

namespace cpu {

#if SIEVE_X86

// The CPUID answers the features come from, as the processor gives them.
struct CpuidAnswers {
  std::uint32_t maxLeaf;               // leaf 0, eax
  std::array<std::uint32_t, 3> vendor; // leaf 0, ebx edx ecx: its name
  std::uint32_t signature;             // leaf 1, eax: family, model, stepping
  std::uint32_t leaf1Ecx;
  std::uint32_t leaf1Edx;
  std::uint32_t leaf7Ebx; // leaf 7, subleaf 0; 0 where maxLeaf is below 7
  std::uint32_t leaf7Ecx;
  // The register state the system saves (xgetbv 0); 0 without OSXSAVE.
  std::uint64_t xcr0;
};

struct Features {
  bool sse2;
  bool popcnt;
  bool bmi;
  bool bmi2;
  bool avx2;    // with the AVX state saved by the system
  bool avx512f; // this and the other AVX-512 ones with their state saved
  bool avx512bw;
  bool avx512vbmi;
  bool avx512vbmi2;
  // Bit deposit (pdep) there but slow: AMD before Zen 3, and Hygon.
  bool slowDeposit;
};

Features Decode(const CpuidAnswers &answers) noexcept;
// This processor's answers.
CpuidAnswers AskProcessor() noexcept;

#else

// The capability words that the system reports (AT_HWCAP and AT_HWCAP2 on
// Linux), whose bits each architecture names.
struct Features {
  std::array<std::uint64_t, 2> capabilities;
};

#endif

// This processor's features, read at the first call.
const Features &ThisProcessor() noexcept;

} // namespace cpu
