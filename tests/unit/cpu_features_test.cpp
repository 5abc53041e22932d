#include <gtest/gtest.h>

#include "output/list_kernels.h"
#include "platform/cpu_features.h"
#include "sieve/small_prime_masks.h"
#include "sieve/wheel_sieve.h"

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

#if SIEVE_X86

constexpr std::array<std::uint32_t, 3> Intel = {0x756e6547, 0x49656e69,
                                                0x6c65746e};
constexpr std::array<std::uint32_t, 3> Amd = {0x68747541, 0x69746e65,
                                              0x444d4163};
constexpr std::array<std::uint32_t, 3> Hygon = {0x6f677948, 0x6e65476e,
                                                0x656e6975};

constexpr cpu::CpuidAnswers Haswell = {0xd,        Intel, 0x306c4, 0xfffa3203,
                                       0x078bfbfd, 0x7a9, 0,       0x7};
// qemu cannot run AVX-512, so it clears these bits of Icelake-Server; here
// they are put back as the model has them.
constexpr cpu::CpuidAnswers IcelakeServer = {
    0xd, Intel, 0x80660, 0xfffa3203, 0x078bfbfd, 0xd19f07a9, 0x15f4e, 0x2e7};

struct Processor {
  const char *name;
  cpu::CpuidAnswers answers;
  // The names of the kernels chosen for it.
  const char *mask;
  const char *spread;
  const char *list;
  const char *count;
};

// The answers of CPUID leaves 0, 1 and 7 and of xgetbv, recorded under
// qemu 10 (qemu-x86_64 -cpu MODEL, qemu-i386 for pentium2 and max), and the
// kernels each processor gets.
const Processor Processors[] = {
    {"pentium2: no SSE2",
     {0x2, Intel, 0x652, 0x80000000, 0x0183fbfd, 0, 0, 0},
     "plain",
     "table",
     "loop",
     "loop"},
    {"qemu64: SSE2, no popcnt",
     {0xd, Amd, 0x60fb1, 0x80002001, 0x078bfbfd, 0, 0, 0},
     "sse2",
     "table-sse2",
     "loop",
     "loop"},
    {"Nehalem: popcnt, no BMI",
     {0xb, Intel, 0x106a3, 0x80982201, 0x078bfbfd, 0, 0, 0},
     "sse2",
     "table-sse2",
     "loop",
     "loop"},
    {"Haswell", Haswell, "avx2", "deposit", "popcnt-bmi", "popcnt-bmi"},
    {"Haswell-noTSX",
     {0xd, Intel, 0x306c1, 0xfffa3203, 0x078bfbfd, 0x7a9, 0, 0x7},
     "avx2",
     "deposit",
     "popcnt-bmi",
     "popcnt-bmi"},
    // Family 17h: the bit deposit is there but slow.
    {"EPYC-Rome (Zen 2)",
     {0xd, Amd, 0x830f10, 0xfed8320b, 0x078bfbfd, 0x219c01a9, 0x400004, 0x7},
     "avx2",
     "table-sse2",
     "popcnt-bmi",
     "popcnt-bmi"},
    {"EPYC-Milan (Zen 3)",
     {0xd, Amd, 0xa00f11, 0xfeda320b, 0x078bfbfd, 0x219c07a9, 0x40000c, 0x207},
     "avx2",
     "deposit",
     "popcnt-bmi",
     "popcnt-bmi"},
    {"Dhyana (Hygon, Zen-based)",
     {0xd, Hygon, 0x900f01, 0xfcd83209, 0x078bfbfd, 0x9c01a9, 0, 0x7},
     "avx2",
     "table-sse2",
     "popcnt-bmi",
     "popcnt-bmi"},
    // qemu's own model: AMD's name with family 6, which has no slow deposit.
    {"qemu-i386 max",
     {0xd, Amd, 0x663, 0xfffa320b, 0x0fcbfbfd, 0x219c47a9, 0x8041020c, 0x21f},
     "avx2",
     "deposit",
     "popcnt-bmi",
     "popcnt-bmi"},
    {"Icelake-Server: AVX-512 VBMI2", IcelakeServer, "avx512", "deposit",
     "avx512-vbmi", "popcnt-bmi"},
    {"Icelake-Server, the system saving no AVX-512 state",
     {0xd, Intel, 0x80660, 0xfffa3203, 0x078bfbfd, 0xd19f07a9, 0x15f4e, 0x207},
     "avx2",
     "deposit",
     "popcnt-bmi",
     "popcnt-bmi"},
    // -cpu Haswell,-xsave: AVX2 listed, but no OSXSAVE, so no AVX state.
    {"Haswell, the system saving no AVX state",
     {0xd, Intel, 0x306c4, 0xf3fa3203, 0x078bfbfd, 0x7a9, 0, 0},
     "sse2",
     "deposit",
     "popcnt-bmi",
     "popcnt-bmi"},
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
