// What the processor runs, read from its CPUID answers: the one source that
// every kernel choice asks. Reading the answers and decoding them are apart,
// so that answers recorded on other processors decode the same way.
#pragma once

#include <array>
#include <cstdint>

namespace cpu {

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
// This processor's features, decoded at the first call.
const Features &ThisProcessor() noexcept;

} // namespace cpu
