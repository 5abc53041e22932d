// No file slips past the lock on the list: a file put in the list's place
// between the lock on the old list and its open for writing is never cut or
// written, and a run that cannot have a second descriptor still writes its
// list.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixture.h"

namespace {

using namespace e2e;

struct RaceCase {
  const char *held;   // the open that the FUSE file system holds
  bool secondRun;     // the list removed and a new run made while held
  std::string listed; // what the list's name leads to after both runs
};

// The old list lies on the test tree's FUSE file system, which holds the
// run's open of it (for reading, before the lock, or for writing, after it)
// while the test puts another file in the list's place; then lets it go on.
// The run is refused as by a file that another run holds, and the file in
// the list's place keeps its bytes.
TEST_F(EndToEnd, FilePutInTheListsPlaceWhileTheOldListIsOpenedIsRefused) {
  if (WindowsProgram())
    GTEST_SKIP() << "the Win32 layer opens the list once, unshared, and locks "
                    "that same handle: there is no second open to slip past";
  const std::string intruder = "intruder\r\n";
  const RaceCase cases[] = {
      {"read", false, intruder},
      {"write", false, intruder},
      {"write", true, ListUpTo(100)},
  };
  const std::string mount = folder_.Path() + "/held";
  const FaultyFileSystem mounted(mount, "hold-opens");
  if (!mounted.Mounted())
    GTEST_SKIP() << mounted.Reason();
  for (const RaceCase &c : cases) {
    const std::string label = std::string(c.held) + (c.secondRun ? "+run" : "");
    WriteWholeFile(mount + "/list.txt", "old\r\n");
    std::filesystem::remove(listFile_);
    std::filesystem::create_symlink(mount + "/list.txt", listFile_);
    WriteWholeFile(mount + ".hold-" + c.held, "");
    Launch launch = With({"100"});
    launch.secondsLimit = 60;
    Outcome second;
    launch.whileRunning = [&](pid_t child) {
      ASSERT_TRUE(WaitForFile(child, mount + ".held")) << label;
      std::filesystem::remove(listFile_);
      if (c.secondRun) {
        second = Run({"100"});
      } else {
        WriteWholeFile(folder_.Path() + "/intruder", intruder);
        std::filesystem::rename(folder_.Path() + "/intruder", listFile_);
      }
      std::filesystem::remove(mount + ".held");
    };
    const Outcome run = Start(launch);
    EXPECT_EQ(MaskAddress(run.err),
              FailureReport("EInOutError", "I/O error 32"))
        << label;
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_EQ(ListFile(), c.listed) << label;
    if (c.secondRun) {
      EXPECT_EQ(second.status, 0) << label << second.err;
    }
  }
}

// With no descriptor to spare for opening the locked old list again, the
// run opens its list as where there is none, and writes it.
TEST_F(EndToEnd, OldListIsTakenWithOneDescriptorLeft) {
  if (Launched())
    GTEST_SKIP() << "the launcher needs descriptors of its own";
  WriteWholeFile(listFile_, std::string(5000, '7'));
  Launch launch = With({"100"});
  launch.openFilesLimit = 4; // the standard three and the list
  const Outcome run = Start(launch);
  if (run.err.find("Sanitizer") != std::string::npos)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(MaskTimes(run.out), Report("100", "25"));
  EXPECT_EQ(ListFile(), ListUpTo(100));
}

} // namespace
