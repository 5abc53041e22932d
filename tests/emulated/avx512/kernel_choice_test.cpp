// In the emulated build the AVX-512 kernels run anywhere: without this, the
// kernels' suites would skip them, unseen, on a processor without AVX-512.
#include <gtest/gtest.h>

#include "output/list_kernels.h"
#include "sieve/small_prime_masks.h"

namespace {

TEST(EmulatedBuild, AProcessorReportingNothingGetsTheAvx512Kernels) {
  const cpu::Features none{};
  EXPECT_STREQ(
      kernels::FirstThatRuns(sieve::AndSmallPrimeMasks.Table(), none).name,
      "avx512");
  EXPECT_STREQ(kernels::FirstThatRuns(output::PutLines.Table(), none).name,
               "avx512-vbmi");
}

} // namespace
