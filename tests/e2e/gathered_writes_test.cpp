// The list file's writes go out gathered into large system writes: a system
// write that fails while the list is still being made, or the last one at the
// close, ends the run as a failed write does, and the file keeps whole lines.
#include "fixture.h"

namespace {

using namespace e2e;

// A write that fails part-way ends the run and keeps every whole line that
// the file system took, on a line's end as inside a line. The file-size
// signal is at its default, as in a shell: the program must not die of it.
TEST_F(EndToEnd, WriteThatFailsMidListOrAtClose) {
  struct Case {
    const char *max;
    unsigned long limit;
    int fromLineEnd; // the limit moved this far from the line end before it
  };
  // 100000 gives a list of 64 KiB, all gathered until the close;
  // 3000000 one of about 1.9 MiB: the first gathered mebibyte goes out during
  // the scan, the rest at the close; 10000000 one of 6.3 MiB.
  for (const Case &c :
       {Case{"100000", 20000, 0}, Case{"100000", 20000, 5},
        Case{"3000000", 500000, 0}, Case{"3000000", 1500000, 0},
        Case{"3000000", 1500000, 1}, Case{"10000000", 2901094, 0},
        Case{"10000000", 2901094, 7}}) {
    Run({c.max});
    const std::string complete = ListFile();
    const std::size_t limit = WholeLinesIn(complete, c.limit) + c.fromLineEnd;
    SCOPED_TRACE(std::string(c.max) + " under " + std::to_string(limit));
    Launch launch = With({c.max});
    launch.fileSizeLimit = limit;
    const Outcome run = Start(launch);
    EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", FileTooLarge));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("primes."), std::string::npos);
    EXPECT_TRUE(WholeLinesUpTo(ListFile(), complete, limit));
  }
}

} // namespace
