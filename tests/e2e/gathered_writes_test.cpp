// The list file's writes go out gathered into large system writes: a system
// write that fails while the list is still being made, or the last one at the
// close, ends the run as a failed write does, and the file keeps whole lines.
#include "fixture.h"

namespace {

using namespace e2e;

// A write that fails part-way ends the run and keeps the whole lines that
// went before. The file-size signal is at its default, as in a shell: the
// program must not die of it.
TEST_F(EndToEnd, WriteThatFailsMidListOrAtClose) {
  struct Case {
    const char *max;
    unsigned long limit;
  };
  // 100000 gives a list of 64 KiB, all gathered until the close;
  // 3000000 one of about 1.9 MiB: the first gathered mebibyte goes out during
  // the scan, the rest at the close.
  for (const Case &c : {Case{"100000", 20000}, Case{"3000000", 500000},
                        Case{"3000000", 1500000}}) {
    SCOPED_TRACE(std::string(c.max) + " under " + std::to_string(c.limit));
    Run({c.max});
    const std::string complete = ListFile();
    Launch launch = With({c.max});
    launch.fileSizeLimit = c.limit;
    const Outcome run = Start(launch);
    EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", FileTooLarge));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("primes."), std::string::npos);
    EXPECT_TRUE(WholeLinesUpTo(ListFile(), complete, c.limit));
  }
}

} // namespace
