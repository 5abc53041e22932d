// The end-to-end fixture: runs the real executable, copied into a fresh
// folder (its list file lands beside it), and compares the bytes it writes.
// SIEVE_EXE names the program under test; SIEVE_LAUNCHER, if set, is a
// command to start it with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_text.h"
#include "process.h"

namespace e2e {

// The lines of the numbers up to 100000000 fill some 50 MiB: long enough to
// be caught while the list is written, even on a fast disk; the tries at
// catching it there.
inline const std::string LongRun = "100000000";
constexpr int Attempts = 5;

inline std::string Environment(const char *name) {
  const char *value = std::getenv(name);
  return value ? value : "";
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    const std::filesystem::path built = Environment("SIEVE_EXE");
    ASSERT_FALSE(built.empty()) << "SIEVE_EXE is not set";
    program_ = folder_.Path() + "/" + built.filename().string();
    CopyFile(built.string(), program_);
    std::filesystem::path list = program_;
    listFile_ = list.replace_extension(".txt").string();
  }

  Launch With(std::vector<std::string> arguments, std::string input = "") {
    Launch launch;
    const std::string launcher = Environment("SIEVE_LAUNCHER");
    if (!launcher.empty())
      launch.command.push_back(launcher);
    // Windows has no file-size signal: there a write past a limit only
    // fails. Wine, which would die of the signal, is started ignoring it.
    launch.fileSizeSignalIgnored = WindowsProgram();
    launch.command.push_back(program_);
    launch.command.insert(launch.command.end(), arguments.begin(),
                          arguments.end());
    launch.input = std::move(input);
    return launch;
  }

  Outcome Start(const Launch &launch) { return ::e2e::Run(launch); }

  Outcome Run(std::vector<std::string> arguments, std::string input = "") {
    return Start(With(std::move(arguments), std::move(input)));
  }

  std::string ModuleName() const {
    return std::filesystem::path(program_).filename().string();
  }

  std::string FailureReport(const std::string &kind,
                            const std::string &message) const {
    return ::e2e::FailureReport(ModuleName(), kind, message);
  }

  // The failure report names the kind and one of the messages: those of the
  // codes that the system may give for one fault.
  ::testing::AssertionResult
  ReportsOneOf(const std::string &err, const std::string &kind,
               const std::vector<std::string> &messages) const {
    for (const std::string &message : messages)
      if (MaskAddress(err) == FailureReport(kind, message))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected report: " << err;
  }

  std::string ListFile() const { return ReadWholeFile(listFile_); }

  // The end of the last whole line among the first `size` bytes of a list.
  static std::size_t WholeLinesIn(const std::string &list, std::size_t size) {
    const std::size_t lastFeed =
        size == 0 ? std::string::npos : list.rfind('\n', size - 1);
    return lastFeed == std::string::npos ? 0 : lastFeed + 1;
  }

  // A list cut short where the file system stopped taking bytes after
  // `stored` of them keeps every whole line of the complete one up to there,
  // and nothing more.
  static ::testing::AssertionResult WholeLinesUpTo(const std::string &kept,
                                                   const std::string &complete,
                                                   std::size_t stored) {
    const std::size_t whole = WholeLinesIn(complete, stored);
    if (kept.size() != whole)
      return ::testing::AssertionFailure()
             << kept.size() << " bytes kept of the " << whole << " stored";
    if (!complete.starts_with(kept))
      return ::testing::AssertionFailure() << "other bytes";
    return ::testing::AssertionSuccess();
  }

  // A launcher such as wine stands between the test and the program: it opens
  // descriptors of its own in the place of closed ones, and an address-space
  // limit reaches the launcher before the program's allocations.
  bool Launched() const { return !Environment("SIEVE_LAUNCHER").empty(); }
  bool WindowsProgram() const { return program_.ends_with(".exe"); }

  TempFolder folder_;
  std::string program_;
  std::string listFile_;
};

} // namespace e2e
