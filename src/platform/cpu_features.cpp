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

bool NamesAmdCaches(const std::array<std::uint32_t, 3> &vendor) {
  return vendor == Amd || vendor == Hygon;
}

// The size of the cache a deterministic subleaf describes: ways × partitions
// × line size × sets; an answer that would make it 4 GiB or more says
// nothing.
std::uint32_t CacheBytes(const CacheLeaf &leaf) {
  const std::uint64_t bytes =
      std::uint64_t{(leaf.ebx >> 22) + 1} * ((leaf.ebx >> 12 & 0x3FF) + 1) *
      ((leaf.ebx & 0xFFF) + 1) * (std::uint64_t{leaf.ecx} + 1);
  return bytes >> 32 == 0 ? static_cast<std::uint32_t>(bytes) : 0;
}

// The first-level data cache and the second-level cache from the
// deterministic subleaves, the older AMD leaves where those name none.
platform::CacheSizes DecodeCaches(const CacheAnswers &answers) {
  platform::CacheSizes sizes;
  for (const CacheLeaf &leaf : answers.leaves) {
    const std::uint32_t type = leaf.eax & 0x1F;
    const std::uint32_t level = leaf.eax >> 5 & 0x7;
    if (type == 0)
      break;
    const bool holdsData = type == 1 || type == 3;
    if (holdsData && level == 1 && sizes.level1Data == 0)
      sizes.level1Data = CacheBytes(leaf);
    if (holdsData && level == 2 && sizes.level2 == 0)
      sizes.level2 = CacheBytes(leaf);
  }
  if (sizes.level1Data == 0)
    sizes.level1Data = (answers.leaf80000005Ecx >> 24) << 10;
  if (sizes.level2 == 0)
    sizes.level2 = (answers.leaf80000006Ecx >> 16) << 10;
  return sizes;
}

// The subleaves of a deterministic cache leaf up to the first that lists no
// cache; none where the processor's highest leaf is below it.
void AskCacheLeaves(unsigned leaf, std::array<CacheLeaf, 4> &leaves) {
  for (unsigned sub = 0; sub < leaves.size(); ++sub) {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid_count(leaf, sub, &a, &b, &c, &d) == 0 || (a & 0x1F) == 0)
      return;
    leaves[sub] = {a, b, c};
  }
}

// The ecx of a leaf, 0 where the processor's highest leaf is below it.
std::uint32_t AskEcx(unsigned leaf) {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  return __get_cpuid(leaf, &a, &b, &c, &d) != 0 ? c : 0;
}

// AMD's deterministic leaf is there only where the processor lists
// TopologyExtensions (0x80000001 ecx bit 22); Intel keeps 0x80000005
// reserved.
CacheAnswers AskCaches(const CpuidAnswers &answers) {
  CacheAnswers caches{};
  if (!NamesAmdCaches(answers.vendor)) {
    if (answers.maxLeaf >= 4)
      AskCacheLeaves(4, caches.leaves);
  } else {
    if (Bit(AskEcx(0x80000001), 22))
      AskCacheLeaves(0x8000001D, caches.leaves);
    caches.leaf80000005Ecx = AskEcx(0x80000005);
  }
  caches.leaf80000006Ecx = AskEcx(0x80000006);
  return caches;
}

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
      .caches = DecodeCaches(answers.caches),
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
  answers.caches = AskCaches(answers);
  return answers;
}

const Features &ThisProcessor() noexcept {
  static const Features features = Decode(AskProcessor());
  return features;
}

#else

const Features &ThisProcessor() noexcept {
  static const Features features = {platform::ProcessorCapabilities(),
                                    platform::ProcessorCaches()};
  return features;
}

#endif

} // namespace cpu
