// The list file is this run's alone and lands beside the running executable:
// a second writer, a redirect onto the list, FIFOs and devices in its place,
// the room reserved on disk, and the executable's path.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

class TheListFile : public EndToEnd {
protected:
  // Runs the same program copied into a new subfolder; the list it leaves
  // there.
  std::string ListIn(const std::string &name, const std::string &max,
                     Outcome *outcome = nullptr) {
    const std::string folder = folder_.Path() + "/" + name;
    MakeFolder(folder);
    Launch launch = With({max});
    for (std::string &word : launch.command)
      if (word == program_)
        word = folder + "/" + ModuleName();
    CopyFile(program_, folder + "/" + ModuleName());
    const Outcome run = Start(launch);
    if (outcome != nullptr)
      *outcome = run;
    std::filesystem::path list = folder + "/" + ModuleName();
    return ReadWholeFile(list.replace_extension(".txt").string());
  }

  // The same program in a subfolder: a list to compare with.
  std::string ListElsewhere(const std::string &max) {
    return ListIn("elsewhere", max);
  }
};

// A second run beside the same executable while the first writes its list:
// the second is refused with the sharing violation and the first list is
// left whole.
TEST_F(TheListFile, SecondWriterIsRefusedAndTheFirstListStaysWhole) {
  const std::string complete = ListElsewhere(LongRun);
  bool caught = false;
  Outcome second;
  Launch first = With({LongRun});
  first.whileRunning = [&](pid_t child) {
    caught = StopWhileWriting(child, listFile_) &&
             ListFile().size() < complete.size();
    if (caught)
      second = Run({"1000"});
    kill(child, SIGCONT);
  };
  Outcome run;
  for (int attempt = 0; attempt < Attempts && !caught; ++attempt) {
    std::filesystem::remove(listFile_);
    run = Start(first);
  }
  ASSERT_TRUE(caught) << "every first run ended before it was caught writing";
  EXPECT_EQ(MaskAddress(second.err),
            FailureReport("EInOutError", "I/O error 32"));
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(MaskTimes(run.out), Report(LongRun, "5761455"));
  EXPECT_TRUE(ListFile() == complete) << ListFile().size() << " bytes";
}

struct RedirectCase {
  std::vector<std::string> arguments;
  const char *redirect; // the shell's, onto the list file
  Stream stdinMode;
  Stream stdoutMode;
  std::string before; // the file's bytes before the run
  std::string out;    // what the test reads on the standard output
  std::string file;   // the file's bytes after the run
};

// A standard handle that is the list file itself is refused before anything
// in the file is cut: the console lines go where the shell sent them. A
// Windows program's redirects are made by wine's cmd, so that the file is
// held by a handle of the system's, as on Windows.
TEST_F(TheListFile, StandardHandleThatIsTheListFileIsRefused) {
  const std::string lines =
      MaxLine("100") + "Initial  Time: # us\r\nGenerate Time: # us\r\n";
  const RedirectCase cases[] = {
      {{"100"}, ">", Stream::Pipe, Stream::File, "", "", lines},
      {{"100"},
       ">>",
       Stream::Pipe,
       Stream::Append,
       "earlier\r\n",
       "",
       "earlier\r\n" + lines},
      {{},
       "<",
       Stream::File,
       Stream::Pipe,
       "100\r\n\r\n",
       Prompt + lines,
       "100\r\n\r\n"},
  };
  const std::string list = std::filesystem::path(listFile_).filename();
  for (const RedirectCase &c : cases) {
    WriteWholeFile(listFile_, c.before);
    Launch launch = With(c.arguments);
    std::string shown = ModuleName();
    for (const std::string &argument : c.arguments)
      shown += " " + argument;
    shown += std::string(" ") + c.redirect + " " + list;
    if (WindowsProgram()) {
      launch.command = {Environment("SIEVE_LAUNCHER"), "cmd", "/c", shown};
      launch.folder = folder_.Path();
    } else {
      launch.stdinMode = c.stdinMode;
      launch.stdoutMode = c.stdoutMode;
      launch.stdinFile = launch.stdoutFile = listFile_;
    }
    const Outcome run = Start(launch);
    EXPECT_EQ(MaskAddress(run.err),
              FailureReport("EInOutError", "I/O error 32"))
        << shown;
    EXPECT_EQ(run.status, 1) << shown;
    EXPECT_EQ(MaskTimes(run.out), c.out) << shown;
    EXPECT_EQ(MaskTimes(ListFile()), c.file) << shown;
  }
}

// Reads a FIFO until its writer has come and gone, or until the run has
// ended without opening it. Opened without waiting, the FIFO has its reader
// before the program starts; poll reports the hang-up only once a writer has
// been there.
class FifoReader {
public:
  explicit FifoReader(const std::string &path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        thread_([this] { Drain(); }) {}
  ~FifoReader() { Bytes(); }
  FifoReader(const FifoReader &) = delete;
  FifoReader &operator=(const FifoReader &) = delete;

  // What the reader got, once the run has ended.
  std::string Bytes() {
    ended_ = true;
    if (thread_.joinable())
      thread_.join();
    return bytes_;
  }

private:
  void Drain() {
    pollfd ends{fd_, POLLIN, 0};
    while (fd_ >= 0) {
      const int ready = poll(&ends, 1, 100);
      if (ready == 0 && ended_)
        break;
      if (ready <= 0)
        continue;
      char buffer[65536];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got > 0)
        bytes_.append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EAGAIN)
        break;
    }
    if (fd_ >= 0)
      close(fd_);
  }

  int fd_;
  std::atomic<bool> ended_ = false;
  std::string bytes_;
  std::thread thread_;
};

// A FIFO with a reader passes the whole list on, far more than the pipe
// holds.
TEST_F(TheListFile, FifoWithAReaderGetsTheWholeList) {
  const std::string complete = ListElsewhere("1000000");
  ASSERT_EQ(mkfifo(listFile_.c_str(), 0644), 0);
  FifoReader reader(listFile_);
  Launch launch = With({"1000000"});
  launch.secondsLimit = 60;
  const Outcome run = Start(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(reader.Bytes() == complete);
}

// A FIFO that no reader holds ends the run at once, with a list larger than
// the pipe holds as well.
TEST_F(TheListFile, FifoWithoutAReaderFailsAtOnce) {
  if (WindowsProgram())
    GTEST_SKIP() << "Windows has no FIFOs; wine opens one for reading and "
                    "writing, becomes its own reader, and its writes wait";
  ASSERT_EQ(mkfifo(listFile_.c_str(), 0644), 0);
  for (const char *max : {"1000", "100000"}) {
    Launch launch = With({max});
    launch.secondsLimit = 60;
    const Outcome run = Start(launch);
    EXPECT_EQ(MaskAddress(run.err),
              FailureReport("EInOutError", "I/O error 233"))
        << max;
    EXPECT_EQ(run.status, 1) << max;
  }
}

struct DeviceCase {
  const char *device;
  std::string err;
  int status;
};

// Character devices are taken as they are: /dev/null discards the list, and
// /dev/full fails its first write.
TEST_F(TheListFile, CharacterDeviceInPlaceOfTheList) {
  const DeviceCase cases[] = {
      {"/dev/null", "", 0},
      {"/dev/full", FailureReport("EInOutError", "I/O error 112"), 1},
  };
  for (const DeviceCase &c : cases) {
    std::filesystem::remove(listFile_);
    std::filesystem::create_symlink(c.device, listFile_);
    const Outcome run = Run({"100000"});
    EXPECT_EQ(MaskAddress(run.err), c.err) << c.device;
    EXPECT_EQ(run.status, c.status) << c.device;
  }
}

// The room for the list is reserved a step of 64 MiB ahead of the writes: a
// run killed while it writes leaves reserved past the end of its file at
// most the write under way (1 MiB) and that step, not the whole list of some
// 170 MB, and a complete list has nothing reserved past its end.
TEST_F(TheListFile, KilledRunLeavesAtMostOneStepReserved) {
  if (WindowsProgram())
    GTEST_SKIP() << "the Win32 layer reserves the file's whole allocation "
                    "size, as Windows keeps it with the file";
  if (Launched())
    GTEST_SKIP() << "the same POSIX layer as the suite without a launcher, "
                    "where its run of 300000000 takes seconds, not minutes";
  constexpr long long Step = 64ll << 20;
  Launch launch = With({"300000000"});
  launch.whileRunning = [&](pid_t child) {
    StopWhileWriting(child, listFile_);
    kill(child, SIGKILL);
  };
  Outcome run;
  for (int attempt = 0; attempt < Attempts && run.status != 128 + SIGKILL;
       ++attempt) {
    std::filesystem::remove(listFile_);
    run = Start(launch);
  }
  ASSERT_EQ(run.status, 128 + SIGKILL) << "every run ended before the kill";
  const long long past = AllocatedPastEnd(listFile_);
  EXPECT_LE(past, Step + (2 << 20)) << past << " bytes past the end";
  EXPECT_EQ(Run({"3000000"}).status, 0);
  EXPECT_LT(AllocatedPastEnd(listFile_), 64 << 10);
}

// The executable replaced while the run waits at the prompt: the list lands
// beside the new one, under the executable's own name.
TEST_F(TheListFile, ExecutableReplacedWhileTheRunWaits) {
  Launch launch = With({}, "100\r\n\r\n");
  launch.whileRunning = [&](pid_t child) {
    ASSERT_TRUE(WaitUntilMapped(child, program_));
    const std::string fresh = folder_.Path() + "/fresh";
    CopyFile(program_, fresh);
    std::filesystem::rename(fresh, program_);
  };
  const Outcome run = Start(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ListFile().size(), 96u);
  std::string names; // the program and its list, and nothing else
  for (const auto &entry : std::filesystem::directory_iterator(folder_.Path()))
    names += "[" + entry.path().filename().string() + "]";
  const std::string list = std::filesystem::path(listFile_).filename();
  EXPECT_EQ(names.size(), ModuleName().size() + list.size() + 4) << names;
}

struct StartCase {
  std::string command; // as the shell was given it, from the subfolder
  std::string path;    // PATH, where it is searched
};

// Without /proc the path comes from argv[0]: taken against the current
// folder, or searched in PATH as the shell searched it.
TEST_F(TheListFile, ExecutablePathWithoutProc) {
  if (Launched())
    GTEST_SKIP() << "the launcher (wine, valgrind) needs /proc itself; the "
                    "Windows build asks the system for its module's path";
  const std::string below = folder_.Path() + "/below";
  MakeFolder(below);
  const StartCase cases[] = {
      {program_, ""},
      {"../" + ModuleName(), ""},
      {ModuleName(), "PATH=/nonexistent::" + folder_.Path()},
  };
  const EmptyProc noProc;
  if (!noProc.Mounted())
    GTEST_SKIP() << noProc.Reason();
  if (Run({"1"}).err.find("Sanitizer") != std::string::npos)
    GTEST_SKIP() << "the sanitizers' runtime cannot start without /proc";
  for (const StartCase &c : cases) {
    std::filesystem::remove(listFile_);
    Launch launch = With({"10"});
    launch.command[0] = c.command;
    launch.folder = below;
    if (!c.path.empty())
      launch.environment.push_back(c.path);
    const Outcome run = Start(launch);
    EXPECT_EQ(run.status, 0) << c.command << run.err;
    EXPECT_EQ(ListFile(), "2\r\n3\r\n5\r\n7\r\n") << c.command;
    EXPECT_FALSE(Exists(below + "/.txt")) << c.command;
  }
}

// Folder names are bytes on POSIX systems: letters beyond ASCII, and a byte
// that is no part of UTF-8, name the folder where the list lands all the same.
TEST_F(TheListFile, LandsInAFolderWhoseNameIsNotAscii) {
  const std::string names[] = {"Gr\xC3\xB6\xC3\x9F"
                               "e-\xE7\xB4\xA0\xE6\x95\xB0",
                               "lone\xFF"
                               "byte"};
  for (const std::string &name : names) {
    if (WindowsProgram() && name.find('\xFF') != std::string::npos)
      continue; // wine gives such a folder no Windows name
    Outcome run;
    EXPECT_EQ(ListIn(name, "10", &run), "2\r\n3\r\n5\r\n7\r\n") << name;
    EXPECT_EQ(run.status, 0) << name << run.err;
  }
}

// In a container the old list may lie in a lower layer of an overlay file
// system: the run takes it without copying it into the upper layer first,
// which has room for the new list but not for the old one, and still refuses
// it while another run holds it, or while the run reads it as its input.
TEST_F(TheListFile, OldListInALowerOverlayLayerIsNotCopiedUp) {
  if (WindowsProgram())
    GTEST_SKIP() << "wine opens an old file for writing before it cuts it, "
                    "so overlayfs copies it up first: wine's own way, with "
                    "no overlay on Windows";
  const std::string lower = folder_.Path() + "/lower";
  const std::string merged = folder_.Path() + "/merged";
  const std::string list = std::filesystem::path(listFile_).filename();
  MakeFolder(lower);
  CopyFile(program_, lower + "/" + ModuleName());
  const std::string old(3 << 20, '7');
  WriteWholeFile(lower + "/" + list, old);
  const OverlayMount overlay(lower, merged, "size=1m");
  if (!overlay.Mounted())
    GTEST_SKIP() << overlay.Reason();
  Launch launch = With({"100"});
  for (std::string &word : launch.command)
    if (word == program_)
      word = merged + "/" + ModuleName();

  Launch reading = launch;
  reading.stdinMode = Stream::File;
  reading.stdinFile = merged + "/" + list;
  EXPECT_EQ(MaskAddress(Start(reading).err),
            FailureReport("EInOutError", "I/O error 32"));
  const int holder = open((merged + "/" + list).c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const Outcome held = Start(launch);
  close(holder);
  EXPECT_EQ(MaskAddress(held.err),
            FailureReport("EInOutError", "I/O error 32"));
  EXPECT_EQ(ReadWholeFile(merged + "/" + list), old);
  const Outcome run = Start(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(merged + "/" + list).size(), 96u);
}

} // namespace
