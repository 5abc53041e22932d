#include <gtest/gtest.h>

#include "output/line_format.h"

namespace {

// A head below NumbersPerHead would have no digits of its own: the checked
// builds stop at the broken precondition instead of making a wrong line.
TEST(PreconditionDeathTest, HeadOfANumberBelowTenThousandStops) {
#if SIEVE_CHECKED
  EXPECT_DEATH(output::HeadOf(9999),
               "precondition broken: n >= NumbersPerHead");
#else
  GTEST_SKIP() << "preconditions are checked in the debug and sanitizer builds";
#endif
}

} // namespace
