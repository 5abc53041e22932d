// Faults caused for real: closed and failing standard handles, a pipe whose
// reader has gone, memory exhaustion, and a list file that cannot be written.
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

struct OutputFault {
  Stream stdoutMode;
  std::vector<std::string> arguments;
  std::string input;
  // The messages for the codes the system may give for the fault.
  std::vector<std::string> messages;
  bool listMade = false; // the fault is met only after the Output phase
};

TEST_F(EndToEnd, StandardOutputThatFailsEndsTheRun) {
  const OutputFault faults[] = {
      {Stream::Closed, {"100"}, "", {"I/O error 105"}},  // cannot be opened
      {Stream::DevFull, {"100"}, "", {"I/O error 112"}}, // the first line fails
      // The prompt goes out before the number is read, and meets the fault
      // there. Windows gives 232 for a pipe whose reader has gone, wine 233.
      {Stream::GonePipe, {}, "100\r\n\r\n", {"I/O error 232", "I/O error 233"}},
      // The argument road's report fits one buffer: only the last write at
      // the end of the run meets the fault.
      {Stream::GonePipe, {"100"}, "", {"I/O error 232", "I/O error 233"}, true},
  };
  for (const OutputFault &fault : faults) {
    if (fault.stdoutMode == Stream::Closed && Launched())
      continue;
    Launch launch = With(fault.arguments, fault.input);
    launch.stdoutMode = fault.stdoutMode;
    const Outcome run = Start(launch);
    EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", fault.messages));
    EXPECT_EQ(run.status, 1) << fault.messages[0];
    EXPECT_EQ(Exists(listFile_), fault.listMade) << fault.messages[0];
  }
}

// The whole report waits in the buffer until the last write of the run: a
// file that cannot take it ends the run with the report on the standard error.
TEST_F(EndToEnd, StandardOutputFileThatCannotTakeTheLastWrite) {
  if (Launched() && !WindowsProgram())
    GTEST_SKIP() << "the launcher's own log file meets the limit first";
  Launch launch = With({"1"}); // a list of 3 bytes, under the limit
  launch.stdoutMode = Stream::File;
  launch.stdoutFile = folder_.Path() + "/out.txt";
  launch.fileSizeLimit = 10;
  const Outcome run = Start(launch);
  EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", FileTooLarge));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadWholeFile(launch.stdoutFile), "Max number");
  EXPECT_EQ(ListFile(), "2\r\n");
}

// Backslash and colon are ordinary characters of a POSIX file name: the
// report names the executable's whole file name.
TEST_F(EndToEnd, ModuleNameIsCutOnlyAtSlash) {
  if (Launched())
    GTEST_SKIP() << "Windows cuts the module name at backslash and colon";
  const std::string name = "odd:na\\me";
  Launch launch = With({}, "abc\r\n");
  launch.command[0] = folder_.Path() + "/" + name;
  CopyFile(program_, launch.command[0]);
  const Outcome run = Start(launch);
  EXPECT_EQ(MaskAddress(run.err),
            ::e2e::FailureReport(name, "EInOutError", "Invalid numeric input"));
}

TEST_F(EndToEnd, StandardOutputFileOnAFullDiskAtTheLastWrite) {
  const FullFileSystem full(folder_.Path() + "/full");
  if (!full.Mounted())
    GTEST_SKIP() << full.Reason();
  Launch launch = With({"100"});
  launch.stdoutMode = Stream::File;
  launch.stdoutFile = folder_.Path() + "/full/out.txt";
  const Outcome run = Start(launch);
  EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", {"I/O error 112"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadWholeFile(launch.stdoutFile), "");
}

TEST_F(EndToEnd, ClosedStandardInputAtThePrompt) {
  if (Launched())
    GTEST_SKIP() << "the launcher fills the closed descriptor";
  Launch launch = With({});
  launch.stdinMode = Stream::Closed;
  const Outcome run = Start(launch);
  EXPECT_EQ(run.out, Prompt);
  EXPECT_EQ(MaskAddress(run.err),
            FailureReport("EInOutError", "I/O error 104"));
  EXPECT_EQ(run.status, 1);
}

TEST_F(EndToEnd, ClosedStandardInputIsNotNeededOnTheArgumentRoad) {
  Launch launch = With({"10"});
  launch.stdinMode = Stream::Closed;
  const Outcome run = Start(launch);
  EXPECT_EQ(MaskTimes(run.out), Report("10", "4"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ListFile(), "2\r\n3\r\n5\r\n7\r\n");
}

TEST_F(EndToEnd, ClosedStandardErrorLosesTheReportButNotTheStatus) {
  Launch launch = With({}, "abc\r\n");
  launch.stderrMode = Stream::Closed;
  const Outcome run = Start(launch);
  EXPECT_EQ(run.out, Prompt);
  EXPECT_EQ(run.status, 1);
}

TEST_F(EndToEnd, MemoryExhaustedWhenTheBitmapIsMade) {
  if (Launched())
    GTEST_SKIP() << "the address-space limit stops the launcher first";
  Launch launch = With({"$FFFFFFFF"});
  launch.addressSpaceLimit = 128ul << 20; // the bitmap alone needs 256 MiB
  const Outcome run = Start(launch);
  EXPECT_EQ(run.out, MaxLine("4294967295"));
  EXPECT_EQ(MaskAddress(run.err),
            FailureReport("EOutOfMemory", "Out of memory"));
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(Exists(listFile_));
}

// The least address space, to 16 KiB, in which `probe` ends with status 0.
unsigned long LeastToRun(Launch probe) {
  unsigned long refused = 1ul << 20, enough = 40ul << 20;
  while (enough - refused > 16 << 10) {
    probe.addressSpaceLimit = (refused + enough) / 2;
    (Run(probe).status == 0 ? enough : refused) = *probe.addressSpaceLimit;
  }
  return enough;
}

// The dynamic loader's own refusal, before any of the program runs: the
// system's answer to a limit too small for the program and its libraries,
// which every dynamically linked program, /bin/true among them, meets.
bool RefusedByTheLoader(const Outcome &run) {
  return run.status == 127 && run.out.empty() &&
         (run.err.ends_with("out of memory\n") ||
          run.err.ends_with(
              "cannot allocate TLS data structures for initial thread\n") ||
          run.err.find(": error while loading shared libraries: ") !=
              std::string::npos);
}

// The EOutOfMemory report, naming `module` and a place in the program's own
// code: an offset within its file's bytes, which its image maps, and never
// 0, the start of its headers.
::testing::AssertionResult OutOfMemoryReport(const std::string &err,
                                             const std::string &module,
                                             const std::string &program) {
  if (MaskAddress(err) !=
      ::e2e::FailureReport(module, "EOutOfMemory", "Out of memory"))
    return ::testing::AssertionFailure() << "unexpected report: " << err;
  static const std::regex Address(" at ([0-9A-F]{8})\\.");
  std::smatch found;
  std::regex_search(err, found, Address);
  const unsigned long offset = std::stoul(found[1].str(), nullptr, 16);
  if (offset == 0 || offset >= std::filesystem::file_size(program))
    return ::testing::AssertionFailure()
           << "no place in the program's code: " << err;
  return ::testing::AssertionSuccess();
}

// Memory that runs out anywhere, from the copies of the arguments at
// start-up on, ends the run with the report, or the loader refuses it before
// the program runs; the kernel never kills it. The limits go up in steps
// from where /bin/true, with the same arguments and stack, runs to its end
// (a program that carries large zeroed buffers in its image is killed inside
// execve there) to past where the loader has mapped the program and its
// libraries (it lists them and ends, running none of the program), then up
// to 40 MiB; with small arguments and with large ones on an unlimited stack.
TEST_F(EndToEnd, MemoryShortFromTheStartGivesTheReportOrTheRun) {
  if (Launched())
    GTEST_SKIP() << "the address-space limit stops the launcher first";
  if (access("/bin/true", X_OK) != 0)
    GTEST_SKIP() << "no /bin/true here to measure the least start against";
  const std::string complete = Report("100", "25");
  for (const bool large : {false, true}) {
    Launch launch = With({"100"});
    if (large) {
      launch.unlimitedStack = true;
      launch.command.insert(launch.command.end(), 40, std::string(131000, 'a'));
    }
    Launch smallest = launch;
    smallest.command[0] = "/bin/true";
    Launch traced = launch;
    traced.environment.push_back("LD_TRACE_LOADED_OBJECTS=1");
    const unsigned long mapped = LeastToRun(traced) + 32 * (48 << 10);
    std::vector<unsigned long> limits;
    for (unsigned long limit = LeastToRun(smallest); limit < mapped;
         limit += 48 << 10)
      limits.push_back(limit);
    for (unsigned long mebibytes : {12, 16, 24, 32, 40})
      if (mebibytes << 20 > mapped)
        limits.push_back(mebibytes << 20);
    for (const unsigned long limit : limits) {
      launch.addressSpaceLimit = limit;
      const Outcome run = Start(launch);
      const std::string out = MaskTimes(run.out);
      const bool whole = run.status == 0 && out == complete && run.err.empty();
      // At the start, or where the bitmap is made.
      const bool failed = run.status == 1 &&
                          (out.empty() || out == MaxLine("100")) &&
                          OutOfMemoryReport(run.err, ModuleName(), program_);
      EXPECT_TRUE(whole || failed || RefusedByTheLoader(run))
          << limit << (large ? " with large arguments: " : ": ") << run.status
          << "\n"
          << run.out << run.err;
    }
  }
}

// Memory runs out at the start or where the bitmap is made, or not at all:
// at every limit from where /bin/true runs to where the run is whole, in
// steps of 32 KiB, the run is refused by the loader, gives the report before
// the maximum line or right after it, or runs whole; an old list beside the
// program is left as it was when the run fails. The report names the
// program's own file and a place in its code however it was started:
// through a symlink of another name, or with a false argv[0].
TEST_F(EndToEnd, MemoryRunsOutWhereTheBitmapIsMadeOrNotAtAll) {
  if (Launched())
    GTEST_SKIP() << "the address-space limit stops the launcher first";
  if (access("/bin/true", X_OK) != 0)
    GTEST_SKIP() << "no /bin/true here to measure the least start against";
  const std::string complete = Report("100", "25");
  const std::string oldList = "old list\r\n";
  const std::string symlink = folder_.Path() + "/primes";
  std::filesystem::create_symlink(program_, symlink);
  enum class Way { Plain, OldList, Symlink, FalseName };
  for (const Way way :
       {Way::Plain, Way::OldList, Way::Symlink, Way::FalseName}) {
    Launch launch = With({"100"});
    if (way == Way::Symlink)
      launch.command[0] = symlink;
    if (way == Way::FalseName) {
      launch.executable = program_;
      launch.command[0] = "/x/fake.bin";
    }
    Launch smallest = launch;
    smallest.command[0] = smallest.executable = "/bin/true";
    const unsigned long whole = LeastToRun(launch);
    for (unsigned long limit = LeastToRun(smallest); limit <= whole;
         limit += 32 << 10) {
      if (way == Way::OldList)
        WriteWholeFile(listFile_, oldList);
      launch.addressSpaceLimit = limit;
      const Outcome run = Start(launch);
      const std::string out = MaskTimes(run.out);
      const bool failed = run.status == 1 &&
                          (out.empty() || out == MaxLine("100")) &&
                          OutOfMemoryReport(run.err, ModuleName(), program_);
      const bool ran = run.status == 0 && out == complete && run.err.empty();
      EXPECT_TRUE(failed || ran || RefusedByTheLoader(run))
          << static_cast<int>(way) << " under " << limit << ": " << run.status
          << "\n"
          << run.out << run.err;
      if (way == Way::OldList && !ran) {
        EXPECT_EQ(ListFile(), oldList) << limit;
      }
      std::filesystem::remove(listFile_);
    }
  }
}

// A list file that cannot be created ends the run instead of passing for a
// complete one.
TEST_F(EndToEnd, ListFileThatCannotBeCreated) {
  MakeFolder(listFile_);
  const Outcome run = Run({"100"});
  EXPECT_EQ(MaskTimes(run.out),
            MaxLine("100") + "Initial  Time: # us\r\nGenerate Time: # us\r\n");
  EXPECT_EQ(MaskAddress(run.err),
            FailureReport("EInOutError", "File access denied"));
  EXPECT_EQ(run.status, 1);
}

struct FileSystemFault {
  std::string mode; // of the FUSE file system
  std::vector<std::string> messages;
};

// Network and FUSE file systems report what they could not store when the
// file is closed: the run ends with the failure report, as for a failed
// write.
TEST_F(EndToEnd, ListFileWhoseCloseFailsEndsTheRun) {
  const FileSystemFault faults[] = {
      {"close-eio", {"I/O error 29"}},
      {"close-edquot", {"I/O error 112"}},
  };
  if (WindowsProgram())
    GTEST_SKIP() << "wine closes the file in its server and gives CloseHandle "
                    "no error of the close";
  for (const FileSystemFault &fault : faults) {
    const FaultyFileSystem mounted(folder_.Path() + "/" + fault.mode,
                                   fault.mode);
    if (!mounted.Mounted())
      GTEST_SKIP() << mounted.Reason();
    std::filesystem::remove(listFile_);
    std::filesystem::create_symlink(
        folder_.Path() + "/" + fault.mode + "/list.txt", listFile_);
    const Outcome run = Run({"1000000"});
    EXPECT_EQ(MaskTimes(run.out), MaxLine("1000000") +
                                      "Initial  Time: # us\r\n"
                                      "Generate Time: # us\r\n")
        << fault.mode;
    EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", fault.messages))
        << fault.mode;
    EXPECT_EQ(run.status, 1) << fault.mode;
  }
}

// A write that stores nothing and reports no error ends the run as a full
// disk, for the list and for the standard output alike, where asking again
// would spin for ever.
TEST_F(EndToEnd, WriteThatStoresNothingIsAFullDisk) {
  if (WindowsProgram())
    GTEST_SKIP() << "wine asks again itself when a write stores nothing: its "
                    "WriteFile never returns";
  const std::string folder = folder_.Path() + "/store-nothing";
  const FaultyFileSystem mounted(folder, "store-nothing");
  if (!mounted.Mounted())
    GTEST_SKIP() << mounted.Reason();
  std::filesystem::create_symlink(folder + "/list.txt", listFile_);
  Launch launch = With({"1000000"});
  launch.secondsLimit = 60;
  Outcome run = Start(launch);
  EXPECT_EQ(MaskTimes(run.out),
            MaxLine("1000000") +
                "Initial  Time: # us\r\nGenerate Time: # us\r\n");
  EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", {"I/O error 112"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadWholeFile(folder + "/list.txt"), "");

  std::filesystem::remove(listFile_);
  launch = With({"100"});
  launch.secondsLimit = 60;
  launch.stdoutMode = Stream::File;
  launch.stdoutFile = folder + "/out.txt";
  run = Start(launch);
  EXPECT_TRUE(ReportsOneOf(run.err, "EInOutError", {"I/O error 112"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListFile().size(), 96u);
}

// A console gone before the wait: the prompt's write into a pipe whose
// reader has gone fails, and the run ends with its report at once, not once
// a line comes.
TEST_F(EndToEnd, ConsoleGoneBeforeTheWaitEndsTheRunBeforeTheRead) {
  Launch launch = With({}, "100\r\n\r\n");
  launch.stdoutMode = Stream::GonePipe;
  launch.secondsLimit = 120;
  bool endedBeforeTheInput = false;
  launch.whileRunning = [&](pid_t child) {
    endedBeforeTheInput = EndsWithin(child, 30);
  };
  const Outcome run = Start(launch);
  EXPECT_TRUE(endedBeforeTheInput);
  // Windows gives 232 for a pipe whose reader has gone, wine 233.
  EXPECT_TRUE(
      ReportsOneOf(run.err, "EInOutError", {"I/O error 232", "I/O error 233"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(Exists(listFile_));
}

} // namespace
