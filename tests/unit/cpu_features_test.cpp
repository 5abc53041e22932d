#include <gtest/gtest.h>

#include "output/list_kernels.h"
#include "platform/cpu_features.h"
#include "sieve/segment_sizes.h"
#include "sieve/small_prime_masks.h"
#include "sieve/spread.h"

namespace {

using kernels::FirstThatRuns;

// Each family's last kernel runs on any processor: one that reports nothing
// gets it.
TEST(KernelTables, AProcessorReportingNothingGetsThePlainKernels) {
  const cpu::Features none{};
  EXPECT_STREQ(FirstThatRuns(sieve::AndSmallPrimeMasks.Table(), none).name,
               "plain");
  EXPECT_STREQ(FirstThatRuns(sieve::StoreIntoBitmap.Table(), none).name,
               "table");
  EXPECT_STREQ(FirstThatRuns(output::PutLines.Table(), none).name, "loop");
  EXPECT_STREQ(FirstThatRuns(output::CountBits.Table(), none).name, "loop");
}

// The rule at its ends and for caches that the x86 table does not hold (arm64
// cores report 64 KiB and 1 or 2 MiB); a cache that is not known leaves its
// own segment at the default.
TEST(SegmentRule, SizesForCaches) {
  constexpr std::uint32_t K = 1 << 10;
  const struct {
    platform::CacheSizes caches;
    std::size_t small;
    std::size_t large;
  } cases[] = {
      {{}, 40 * K, 512 * K},
      {{0, 2048 * K}, 40 * K, 1024 * K},
      {{32 * K, 0}, 32 * K, 512 * K},
      {{64 * K, 2048 * K}, 64 * K, 1024 * K},
      {{32 * K, 576 * K}, 32 * K, 256 * K},
      {{8 * K, 128 * K}, 16 * K, 256 * K},
      {{256 * K, 32768 * K}, 64 * K, 2048 * K},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.caches.level1Data << " and "
                                    << c.caches.level2 << " bytes");
    const sieve::SegmentSizes sizes = sieve::SizesFor(c.caches);
    EXPECT_EQ(sizes.smallBytes, c.small);
    EXPECT_EQ(sizes.largeBytes, c.large);
    EXPECT_EQ(sizes, sieve::SizesOf(sizes.smallBytes, sizes.largeBytes));
  }
}

#if SIEVE_X86

constexpr std::array<std::uint32_t, 3> Intel = {0x756e6547, 0x49656e69,
                                                0x6c65746e};
constexpr std::array<std::uint32_t, 3> Amd = {0x68747541, 0x69746e65,
                                              0x444d4163};
constexpr std::array<std::uint32_t, 3> Hygon = {0x6f677948, 0x6e65476e,
                                                0x656e6975};

constexpr std::uint32_t KiB = 1 << 10;

// The cache answers of qemu's Intel models: leaf 4 with a 32 KiB first-level
// data cache and a 4 MiB second-level cache.
constexpr cpu::CacheAnswers QemuIntelCaches = {{{{0x121, 0x1c0003f, 0x3f},
                                                 {0x122, 0x1c0003f, 0x3f},
                                                 {0x143, 0x3c0003f, 0xfff},
                                                 {0x163, 0x3c0003f, 0x3fff}}},
                                               0x40020140,
                                               0x2008140};
// AMD's older leaves alone, as qemu's own models give them: 64 KiB, 512 KiB.
constexpr cpu::CacheAnswers QemuAmdLegacyCaches = {{}, 0x40020140, 0x2008140};

constexpr cpu::CpuidAnswers Haswell = {0xd,        Intel,      0x306c4,
                                       0xfffa3203, 0x078bfbfd, 0x7a9,
                                       0,          0x7,        QemuIntelCaches};
// qemu cannot run AVX-512, so it clears these bits of Icelake-Server; here
// they are put back as the model has them, and its caches are Ice Lake's
// (48 KiB first-level data, 1.25 MiB second-level: 12 and 20 ways of 64
// sets and 1024 sets of 64-byte lines).
constexpr cpu::CacheAnswers IcelakeCaches = {{{{0x121, 0x2c0003f, 0x3f},
                                               {0x122, 0x1c0003f, 0x3f},
                                               {0x143, 0x4c0003f, 0x3ff},
                                               {0x163, 0x2c0003f, 0xbfff}}},
                                             0,
                                             0x5000040};
constexpr cpu::CpuidAnswers IcelakeServer = {
    0xd,        Intel,   0x80660, 0xfffa3203,   0x078bfbfd,
    0xd19f07a9, 0x15f4e, 0x2e7,   IcelakeCaches};

// Cache and segment sizes in KiB.
struct Caches {
  std::uint32_t level1Data;
  std::uint32_t level2;
  std::size_t smallSegment;
  std::size_t largeSegment;
};

struct Processor {
  const char *name;
  cpu::CpuidAnswers answers;
  // The names of the kernels chosen for it.
  const char *mask;
  const char *spread;
  const char *list;
  const char *count;
  // The caches its answers give, and the segments chosen for them.
  Caches caches;
};

// The answers of CPUID leaves 0, 1 and 7, of xgetbv and of the cache leaves,
// recorded under qemu 10 (qemu-x86_64 -cpu MODEL, qemu-i386 for pentium2 and
// max, whose cache leaves are those of qemu-x86_64 -cpu max), and the kernels
// and segments each processor gets. qemu gives its Intel models one set of
// caches; the Intel cores with caches of their own have them as the cores
// answer, from their cache geometry.
const Processor Processors[] = {
    {"pentium2: no SSE2, no cache leaves",
     {0x2, Intel, 0x652, 0x80000000, 0x0183fbfd, 0, 0, 0, {}},
     "plain",
     "table",
     "loop",
     "loop",
     {0, 0, 40, 512}},
    {"qemu64: SSE2, no popcnt, AMD's older cache leaves alone",
     {0xd, Amd, 0x60fb1, 0x80002001, 0x078bfbfd, 0, 0, 0, QemuAmdLegacyCaches},
     "sse2",
     "table-sse2",
     "loop",
     "loop",
     {64, 512, 64, 256}},
    {"Nehalem: popcnt, no BMI",
     {0xb, Intel, 0x106a3, 0x80982201, 0x078bfbfd, 0, 0, 0, QemuIntelCaches},
     "sse2",
     "table-sse2",
     "loop",
     "loop",
     {32, 4096, 32, 2048}},
    {"Haswell",
     Haswell,
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 4096, 32, 2048}},
    // A Core i7-4770's caches: 32 KiB first-level data, 256 KiB second-level.
    {"Haswell, with the caches of a Core i7-4770",
     {0xd,
      Intel,
      0x306c4,
      0xfffa3203,
      0x078bfbfd,
      0x7a9,
      0,
      0x7,
      {{{{0x1c004121, 0x1c0003f, 0x3f},
         {0x1c004122, 0x1c0003f, 0x3f},
         {0x1c004143, 0x1c0003f, 0x1ff},
         {0x1c03c163, 0x3c0003f, 0x1fff}}},
       0,
       0x1006040}},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 256, 32, 256}},
    {"Haswell-noTSX",
     {0xd, Intel, 0x306c1, 0xfffa3203, 0x078bfbfd, 0x7a9, 0, 0x7,
      QemuIntelCaches},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 4096, 32, 2048}},
    // Family 17h: the bit deposit is there but slow.
    {"EPYC-Rome (Zen 2)",
     {0xd,
      Amd,
      0x830f10,
      0xfed8320b,
      0x078bfbfd,
      0x219c01a9,
      0x400004,
      0x7,
      {{{{0x121, 0x1c0003f, 0x3f},
         {0x122, 0x1c0003f, 0x3f},
         {0x43, 0x1c0003f, 0x3ff},
         {0x163, 0x3c0003f, 0x3fff}}},
       0x20080140,
       0x2006140}},
     "avx2",
     "table-sse2",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 512, 32, 256}},
    {"EPYC-Milan (Zen 3)",
     {0xd,
      Amd,
      0xa00f11,
      0xfeda320b,
      0x078bfbfd,
      0x219c07a9,
      0x40000c,
      0x207,
      {{{{0x121, 0x1c0003f, 0x3f},
         {0x122, 0x1c0003f, 0x3f},
         {0x43, 0x1c0003f, 0x3ff},
         {0x163, 0x3c0003f, 0x7fff}}},
       0x20080140,
       0x2006140}},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 512, 32, 256}},
    // Without the AVX-512 bits, which qemu clears.
    {"EPYC-Genoa (Zen 4)",
     {0xd,
      Amd,
      0xa10f10,
      0xfeda320b,
      0x078bfbfd,
      0x219c07a9,
      0x41020c,
      0x207,
      {{{{0x121, 0x1c0003f, 0x3f},
         {0x122, 0x1c0003f, 0x3f},
         {0x43, 0x1c0003f, 0x7ff},
         {0x163, 0x3c0003f, 0x7fff}}},
       0x20080140,
       0x4006140}},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 1024, 32, 512}},
    // qemu 10 has no Zen 5 model: EPYC-Genoa's answers with family 1Ah's
    // signature and Zen 5's caches, 48 KiB (12 ways) and 1 MiB (16 ways).
    {"Zen 5",
     {0xd,
      Amd,
      0xb00f21,
      0xfeda320b,
      0x078bfbfd,
      0x219c07a9,
      0x41020c,
      0x207,
      {{{{0x121, 0x2c0003f, 0x3f},
         {0x122, 0x1c0003f, 0x3f},
         {0x143, 0x3c0003f, 0x3ff},
         {0x163, 0x3c0003f, 0x7fff}}},
       0x300c0140,
       0x4008140}},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {48, 1024, 48, 512}},
    {"Dhyana (Hygon, Zen-based)",
     {0xd,
      Hygon,
      0x900f01,
      0xfcd83209,
      0x078bfbfd,
      0x9c01a9,
      0,
      0x7,
      {{{{0x121, 0x1c0003f, 0x3f},
         {0x122, 0xc0003f, 0xff},
         {0x43, 0x1c0003f, 0x3ff},
         {0x163, 0x3c0003f, 0x1fff}}},
       0x20080140,
       0x2006140}},
     "avx2",
     "table-sse2",
     "avx2-one-store",
     "popcnt-bmi",
     {32, 512, 32, 256}},
    // qemu's own model: AMD's name with family 6, which has no slow deposit,
    // and no TopologyExtensions, so the older cache leaves.
    {"qemu-i386 max",
     {0xd, Amd, 0x663, 0xfffa320b, 0x0fcbfbfd, 0x219c47a9, 0x8041020c, 0x21f,
      QemuAmdLegacyCaches},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {64, 512, 64, 256}},
    {"Icelake-Server: AVX-512 VBMI2",
     IcelakeServer,
     "avx512",
     "deposit",
     "avx512-vbmi",
     "popcnt-bmi",
     {48, 1280, 48, 640}},
    {"Icelake-Server, the system saving no AVX-512 state",
     {0xd, Intel, 0x80660, 0xfffa3203, 0x078bfbfd, 0xd19f07a9, 0x15f4e, 0x207,
      IcelakeCaches},
     "avx2",
     "deposit",
     "avx2-one-store",
     "popcnt-bmi",
     {48, 1280, 48, 640}},
    // -cpu Haswell,-xsave: AVX2 listed, but no OSXSAVE, so no AVX state.
    {"Haswell, the system saving no AVX state",
     {0xd, Intel, 0x306c4, 0xf3fa3203, 0x078bfbfd, 0x7a9, 0, 0,
      QemuIntelCaches},
     "sse2",
     "deposit",
     "popcnt-bmi",
     "popcnt-bmi",
     {32, 4096, 32, 2048}},
};

TEST(CpuFeatures, KernelsChosenForRecordedProcessors) {
  for (const Processor &processor : Processors) {
    SCOPED_TRACE(processor.name);
    const cpu::Features features = cpu::Decode(processor.answers);
    EXPECT_STREQ(
        FirstThatRuns(sieve::AndSmallPrimeMasks.Table(), features).name,
        processor.mask);
    EXPECT_STREQ(FirstThatRuns(sieve::StoreIntoBitmap.Table(), features).name,
                 processor.spread);
    EXPECT_STREQ(FirstThatRuns(output::PutLines.Table(), features).name,
                 processor.list);
    EXPECT_STREQ(FirstThatRuns(output::CountBits.Table(), features).name,
                 processor.count);
  }
}

TEST(CpuFeatures, CachesAndSegmentsForRecordedProcessors) {
  for (const Processor &processor : Processors) {
    SCOPED_TRACE(processor.name);
    const platform::CacheSizes caches = cpu::Decode(processor.answers).caches;
    EXPECT_EQ(caches.level1Data, processor.caches.level1Data * KiB);
    EXPECT_EQ(caches.level2, processor.caches.level2 * KiB);
    const sieve::SegmentSizes sizes = sieve::SizesFor(caches);
    EXPECT_EQ(sizes.smallBytes, processor.caches.smallSegment * KiB);
    EXPECT_EQ(sizes.largeBytes, processor.caches.largeSegment * KiB);
  }
}

// A deterministic leaf that lists one cache alone leaves the other to the
// older leaves; one that lists no cache first ends the list there.
TEST(CpuFeatures, CacheLeavesFallBackOneCacheAtATime) {
  cpu::CpuidAnswers answers = Haswell;
  answers.caches.leaves[2] = {}; // no second-level cache listed
  EXPECT_EQ(cpu::Decode(answers).caches.level1Data, 32 * KiB);
  EXPECT_EQ(cpu::Decode(answers).caches.level2, 512 * KiB);
  answers.caches.leaves[0] = {};
  EXPECT_EQ(cpu::Decode(answers).caches.level1Data, 64 * KiB);
}

// Without OSXSAVE the system saves no vector state, whatever xcr0 would
// say: the vector features count for nothing, the others still count.
TEST(CpuFeatures, VectorFeaturesNeedTheirStateSaved) {
  cpu::CpuidAnswers answers = IcelakeServer;
  EXPECT_TRUE(cpu::Decode(answers).avx512vbmi2);
  answers.xcr0 = 0xE7;
  answers.leaf1Ecx &= ~(1u << 27); // OSXSAVE clear: xcr0 is not to be read
  const cpu::Features features = cpu::Decode(answers);
  EXPECT_FALSE(features.avx2 || features.avx512f || features.avx512bw ||
               features.avx512vbmi || features.avx512vbmi2);
  EXPECT_TRUE(features.sse2 && features.popcnt && features.bmi2);
}

// Leaf 7 holds nothing on a processor whose highest leaf is below it.
TEST(CpuFeatures, LeafSevenOnlyWhereThereIsOne) {
  cpu::CpuidAnswers answers = Haswell;
  answers.maxLeaf = 6;
  const cpu::Features features = cpu::Decode(answers);
  EXPECT_FALSE(features.avx2 || features.bmi || features.bmi2);
}

#endif

} // namespace
