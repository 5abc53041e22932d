// The program started the ways that launchers and portable bundles start
// it: through the dynamic loader named on the command line, and from a copy
// in memory (a memfd) that is on no disk. The list lands beside the program
// and the report names it, as root and as a user without rights.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

std::string ListNameFor(const std::filesystem::path &executable) {
  std::filesystem::path list = executable;
  return list.replace_extension(".txt").string();
}

using Identity = std::optional<std::pair<uid_t, gid_t>>;

TEST_F(EndToEnd, ListBesideTheProgramHoweverItWasStarted) {
  if (Launched() || WindowsProgram())
    GTEST_SKIP() << "the program is started by a launcher of the suite's own "
                    "(an emulator, wine, valgrind)";
  const std::string loader = Interpreter(program_);
  if (loader.empty())
    GTEST_SKIP() << "the program names no dynamic loader";
  const std::string launcher = folder_.Path() + "/memfd_launcher";
  CopyFile(SIEVE_MEMFD_LAUNCHER, launcher);
  const struct {
    const char *how;
    std::vector<std::string> words; // before the program's arguments
  } starts[] = {
      {"through the dynamic loader", {loader, program_}},
      {"from a memfd", {launcher, program_, program_}},
  };
  // Where the list went when the launcher or the memfd was taken for the
  // program.
  const std::string astray[] = {ListNameFor(std::filesystem::canonical(loader)),
                                "/memfd:" + ListNameFor(ModuleName())};

  std::vector<Identity> identities = {std::nullopt};
  if (geteuid() != 0) {
    std::printf("the test runs without rights: no run as root\n");
  } else if (const passwd *nobody = getpwnam("nobody")) {
    identities.push_back(std::pair(nobody->pw_uid, nobody->pw_gid));
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms::all);
  } else {
    std::printf("no user \"nobody\" here: no run without rights\n");
  }

  for (const Identity &identity : identities) {
    for (const auto &start : starts) {
      const std::string as = std::string(start.how) +
                             (identity ? " without rights" : " as the tester");
      std::filesystem::remove(listFile_);
      Launch launch = With({"100"});
      launch.command = start.words;
      launch.command.push_back("100");
      launch.identity = identity;
      const Outcome run = Start(launch);
      EXPECT_EQ(run.status, 0) << as << ": " << run.err;
      EXPECT_EQ(ListFile().size(), 96u) << as;

      launch.command.pop_back(); // to the prompt
      launch.input = "abc\r\n";
      EXPECT_EQ(MaskAddress(Start(launch).err),
                FailureReport("EInOutError", "Invalid numeric input"))
          << as;
      for (const std::string &wrong : astray) {
        EXPECT_FALSE(Exists(wrong)) << as << ": " << wrong;
        std::filesystem::remove(wrong);
      }
    }
  }
}

} // namespace
