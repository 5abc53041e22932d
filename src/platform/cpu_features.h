// What the processor runs: the one source that every kernel choice asks. On
// x86 it comes from the processor's CPUID answers; reading the answers and
// decoding them are apart, so that answers recorded on other processors
// decode the same way. Elsewhere it is the capability words that the system
// reports to the process.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

// The x86 builds (x86-64 and 32-bit) have kernels of their own instructions;
// the others have the plain kernels alone.
#if defined(__x86_64__) || defined(__i386__)
#define SIEVE_X86 1
#else
#define SIEVE_X86 0
#endif

namespace cpu {

#if SIEVE_X86

// One subleaf of a deterministic cache leaf: eax the cache's type (bits 4-0:
// 1 data, 2 instructions, 3 unified, 0 no more caches) and level (bits 7-5),
// ebx its ways, partitions and line size and ecx its sets, each less one.
struct CacheLeaf {
  std::uint32_t eax;
  std::uint32_t ebx;
  std::uint32_t ecx;
};

// The answers that give the cache sizes.
struct CacheAnswers {
  // The first subleaves of the deterministic cache leaf, in order: leaf 4 on
  // Intel and the others, 0x8000001D on AMD and Hygon where they list
  // TopologyExtensions; zero from the first that lists no cache.
  std::array<CacheLeaf, 4> leaves;
  // AMD's older leaves: 0x80000005 ecx, the first-level data cache in KiB in
  // bits 31-24; 0x80000006 ecx, the second-level cache in KiB in bits 31-16.
  // 0 where the processor has no such leaf.
  std::uint32_t leaf80000005Ecx;
  std::uint32_t leaf80000006Ecx;
};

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
  CacheAnswers caches;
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
  platform::CacheSizes caches;
};

Features Decode(const CpuidAnswers &answers) noexcept;
// This processor's answers.
CpuidAnswers AskProcessor() noexcept;

#else

// The capability words that the system reports (AT_HWCAP and AT_HWCAP2 on
// Linux), whose bits each architecture names.
struct Features {
  std::array<std::uint64_t, 2> capabilities;
  platform::CacheSizes caches; // as the system reports them
};

#endif

// This processor's features, read at the first call.
const Features &ThisProcessor() noexcept;

} // namespace cpu
