#include "fast_phases.h"

namespace {

TEST_F(FastAgainstPlain, TopOfTheRange) {
  ExpectSameSieve(4293001441u); // 65521 × 65521
  ExpectSameSieve(4294967295u);
}

} // namespace
