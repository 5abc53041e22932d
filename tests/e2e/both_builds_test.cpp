// The Linux and the Windows program unpacked into one folder write the same
// list: under wine each refuses the list that the other is writing. The
// Windows suites run these cases, with the native program beside sieve.exe
// (SIEVE_LINUX_EXE).
#include <csignal>
#include <filesystem>
#include <string>

#include "fixture.h"

namespace {

using namespace e2e;

class BothBuilds : public EndToEnd {
protected:
  void SetUp() override {
    EndToEnd::SetUp();
    const std::string built = Environment("SIEVE_LINUX_EXE");
    if (!WindowsProgram() || built.empty())
      GTEST_SKIP() << "needs the Windows program under wine and the Linux "
                      "program beside it: the Windows suites run it";
    linux_ = std::filesystem::path(program_).replace_extension().string();
    CopyFile(built, linux_);
  }

  Launch LinuxWith(const std::string &max) const {
    Launch launch;
    launch.command = {linux_, max};
    return launch;
  }

  std::string linux_; // the Linux program, beside the Windows one
};

struct Meeting {
  bool windowsWrites; // the first run, caught while it writes its list
};

// One program is stopped while it writes the list and the other is started
// beside it: the second is refused with the sharing violation before it cuts
// anything, and the first, let go on, leaves its list whole.
TEST_F(BothBuilds, EachRefusesTheListTheOtherIsWriting) {
  const std::string complete = ListUpTo(100000000);
  const std::string windowsName = ModuleName();
  const std::string linuxName = std::filesystem::path(linux_).filename();
  for (const Meeting c : {Meeting{false}, Meeting{true}}) {
    const std::string shown = c.windowsWrites ? "Windows first" : "Linux first";
    Launch first = c.windowsWrites ? With({LongRun}) : LinuxWith(LongRun);
    const Launch second = c.windowsWrites ? LinuxWith("1000") : With({"1000"});
    bool caught = false;
    Outcome refused;
    first.whileRunning = [&](pid_t child) {
      caught = StopWhileWriting(child, listFile_) &&
               ListFile().size() < complete.size();
      if (caught)
        refused = Start(second);
      kill(child, SIGCONT);
    };
    Outcome run;
    for (int attempt = 0; attempt < Attempts && !caught; ++attempt) {
      std::filesystem::remove(listFile_);
      run = Start(first);
    }
    ASSERT_TRUE(caught) << shown << ": every run ended before it was caught";
    EXPECT_EQ(MaskAddress(refused.err),
              ::e2e::FailureReport(c.windowsWrites ? linuxName : windowsName,
                                   "EInOutError", "I/O error 32"))
        << shown;
    EXPECT_EQ(refused.status, 1) << shown;
    EXPECT_EQ(run.status, 0) << shown << run.err;
    EXPECT_TRUE(ListFile() == complete)
        << shown << ": " << ListFile().size() << " bytes";
  }
}

} // namespace
