#include "fast_phases.h"

namespace {

// In every cut that the rule can choose.
TEST_F(FastAgainstPlain, TopOfTheRange) {
  ExpectSameSieve(4293001441u, RuleCuts()); // 65521 × 65521
  ExpectSameSieve(4294967295u, RuleCuts());
}

// The edges of the large segments above 512 KiB, where the bitmaps are too
// large for the quick suite.
TEST_F(FastAgainstPlain, BothSidesOfTheEdgesOfTheLargestSegments) {
  for (const sieve::SegmentSizes &rule : RuleCuts())
    if (rule.largeBytes > sieve::DefaultSegmentSizes.largeBytes) {
      ExpectSameAroundEdge(rule.largeBytes, rule);
      ExpectSameAroundEdge(2 * rule.largeBytes, rule);
    }
}

} // namespace
