// The list file's writes go out gathered into large system writes: a system
// write that fails while the list is still being made, or the last one at the
// close, ends the run as a failed write does, and the file keeps whole lines.
#include "fixture.h"

namespace {

using namespace e2e;

TEST_F(EndToEnd, GatheredWriteThatFailsMidListOrAtClose) {
  // 3000000 gives a list of about 1.9 MiB: the first gathered mebibyte goes
  // out during the scan, the rest at the close.
  for (const unsigned long limit : {500000ul, 1500000ul}) {
    Run({"3000000"});
    const std::string complete = ListFile();
    Launch launch = With({"3000000"});
    launch.fileSizeLimit = limit;
    const Outcome run = Start(launch);
    EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", FileTooLarge)) << limit;
    EXPECT_EQ(run.status, 1) << limit;
    EXPECT_EQ(run.out.find("primes."), std::string::npos) << limit;
    EXPECT_TRUE(WholeLinesUpTo(ListFile(), complete, limit)) << limit;
  }
}

} // namespace
