// The list is whole lines or no list at all on mounts that users have: a
// file system that acknowledges writes it never stores (sshfs and other FUSE
// and network file systems whose server fills up), and file systems that
// have no room to cut the list back or to empty an old one.
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

// What a list cut back to whole lines within `limit` bytes keeps.
std::string WholeLinesWithin(const std::string &complete, std::size_t limit) {
  if (complete.size() <= limit)
    return complete;
  return complete.substr(0, complete.rfind('\n', limit - 1) + 1);
}

struct DroppedWritesCase {
  std::uint32_t max;
  bool fails;
};

// Past 600000 bytes the test tree's FUSE file system acknowledges writes and
// stores nothing, then fails the next write, the flush and the fsync with
// EIO, as sshfs does when its server's disk is full. A list under the limit
// is whole; one over it, whose error comes at the close (a single system
// write) or at a later write, ends the run with the failure and keeps the
// whole lines that the file system holds, with no NUL bytes after them.
TEST_F(EndToEnd, MountThatAcknowledgesWritesItNeverStores) {
  constexpr std::size_t Limit = 600000;
  const DroppedWritesCase cases[] = {
      {100000, false},  // 56 KB
      {1000000, true},  // 617 KB, written at the close
      {10000000, true}, // 6 MB
  };
  const std::string mount = folder_.Path() + "/dropping";
  const FaultyFileSystem mounted(mount, "drop-past-" + std::to_string(Limit));
  if (!mounted.Mounted())
    GTEST_SKIP() << mounted.Reason();
  std::filesystem::create_symlink(mount + "/list.txt", listFile_);
  for (const DroppedWritesCase &c : cases) {
    const std::string max = std::to_string(c.max);
    const std::string complete = ListUpTo(c.max);
    const Outcome run = Run({max});
    if (c.fails) {
      EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", {"I/O error 29"}))
          << max;
      EXPECT_EQ(run.out.find("primes."), std::string::npos) << max;
    } else {
      EXPECT_EQ(MaskTimes(run.out), Report(max, "9592")) << run.err;
    }
    EXPECT_EQ(run.status, c.fails ? 1 : 0) << max;
    const std::string kept = ReadWholeFile(mount + "/list.txt");
    EXPECT_TRUE(kept == WholeLinesWithin(complete, Limit))
        << max << ": " << kept.size() << " bytes kept";
  }
}

} // namespace
