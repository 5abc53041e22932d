// What may stand in the list's place: the program's own file, which is never
// cut; another user's plant in a shared sticky folder, which root's run never
// writes through; and an old list that another process holds a lease on,
// which the run waits for as a shell's `>` does.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

// Where the list's name leads to the program itself, the run is refused as a
// file in use before anything is cut, however it was started: by the system,
// which keeps a running program from being written, or through the dynamic
// loader or an emulator, which map the program as any other file. The
// program stays whole.
TEST_F(EndToEnd, ListThatLeadsToTheProgramIsRefused) {
  if (WindowsProgram())
    GTEST_SKIP() << "the Windows program's image is mapped by wine, which "
                    "keeps it from being written as Windows does";
  const std::string image = ReadWholeFile(program_);
  const std::string besides = program_;
  const struct {
    const char *how;
    std::function<std::string()> make; // gives the program to start
  } places[] = {
      {"the program named as its list",
       [&] {
         std::filesystem::rename(besides, listFile_);
         return listFile_;
       }},
      {"the list a symlink to the program",
       [&] {
         std::filesystem::create_symlink(ModuleName(), listFile_);
         return besides;
       }},
      {"the list a hard link to the program",
       [&] {
         std::filesystem::create_hard_link(besides, listFile_);
         return besides;
       }},
  };
  for (const auto &place : places) {
    std::filesystem::remove(listFile_);
    program_ = besides;
    CopyFile(Environment("SIEVE_EXE"), program_);
    program_ = place.make();
    std::vector<std::vector<std::string>> starts = {With({"100"}).command};
    const std::string loader = Launched() ? "" : Interpreter(program_);
    if (!loader.empty())
      starts.push_back({loader, program_, "100"});
    for (const std::vector<std::string> &start : starts) {
      const std::string as =
          std::string(place.how) + ", started by " +
          std::filesystem::path(start[0]).filename().string();
      Launch launch = With({});
      launch.command = start;
      const Outcome run = Start(launch);
      EXPECT_EQ(MaskAddress(run.err),
                FailureReport("EInOutError", "I/O error 32"))
          << as;
      EXPECT_EQ(run.status, 1) << as;
      EXPECT_TRUE(ReadWholeFile(program_) == image) << as << ": cut";
      EXPECT_TRUE(ReadWholeFile(listFile_) == image) << as << ": cut";
    }
  }
  program_ = besides;
}

} // namespace
