// Runs stopped from outside: by a signal on Linux, by Ctrl-C under wine
// (SIGINT, which wine turns into the console event). A run stopped while it
// writes its list leaves whole lines of the complete list and ends with the
// status of the stop; one stopped before the list is opened leaves the old
// list as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "fixture.h"

namespace e2e {
namespace {

// A run whose Output phase takes a tenth of a second here, long enough for
// a signal to come at a random point of it.
const std::string Large = "100000000";

// Windows ends a process stopped by Ctrl-C with 0xC000013A; wine gives the
// low byte of the exit code to its parent.
constexpr int ControlCExit = 0xC000013A & 0xFF;

constexpr const char *OtherLauncher =
    "a launcher other than wine (valgrind, qemu): under valgrind the memory "
    "that a run ended by a signal still holds counts as leaked; the suite "
    "without a launcher runs the same handler";

struct Stop {
  int signal;
  int status;
};

// The process to signal: the one started, or one it starts.
using Target = std::function<pid_t(pid_t started)>;

pid_t Itself(pid_t started) {
  return started;
}

class StoppedRun : public EndToEnd {
protected:
  void SetUp() override {
    EndToEnd::SetUp();
    // SIGQUIT and SIGXCPU end a process with a core dump, which no case
    // wants.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  // The stops that the program takes, and the status each ends it with.
  std::vector<Stop> Stops() const {
    if (WindowsProgram())
      return {{SIGINT, ControlCExit}};
    std::vector<Stop> stops;
    for (const int number :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
          SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT,
          static_cast<int>(SIGRTMIN), static_cast<int>(SIGRTMAX)})
      stops.push_back({number, 128 + number});
    return stops;
  }

  // The signals a launcher other than wine would take for itself, or turn
  // the run's end into a report of its own.
  bool SkippedForTheLauncher() const { return Launched() && !WindowsProgram(); }

  // A complete run of Large: how long its Output phase takes, from the
  // list's appearance to the run's end, and its list, kept beside the
  // program as the one to compare with.
  void Measure() {
    Launch launch = With({Large});
    std::chrono::steady_clock::time_point opened;
    launch.whileRunning = [&](pid_t child) {
      WaitForFile(child, listFile_);
      opened = std::chrono::steady_clock::now();
    };
    const Outcome run = Start(launch);
    output_ = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - opened);
    ASSERT_EQ(run.status, 0) << run.err;
    std::filesystem::rename(listFile_, complete_);
  }

  // Starts `launch` and sends `signal` to the target at a random point of
  // its Output phase, `delay_` after the list appeared.
  Outcome StopAtRandom(Launch launch, int signal,
                       const Target &target = Itself) {
    std::filesystem::remove(listFile_);
    std::uniform_int_distribution<long> point(0, output_.count());
    const std::chrono::microseconds delay(point(random_));
    delay_ = delay;
    launch.whileRunning = [&](pid_t child) {
      const pid_t stopped = target(child);
      if (stopped > 0 && WaitForFile(child, listFile_)) {
        std::this_thread::sleep_for(delay);
        kill(stopped, signal);
      }
    };
    return Start(launch);
  }

  // Stops runs of `launch` at random points of their Output phase until
  // `wanted` of them are stopped there, and checks each: the status of the
  // stop, and whole lines of the complete list. A run that ended before the
  // signal came is not counted, and its phase was shorter than the delay:
  // the first run measured may have been slow.
  void StopInTheOutputPhase(const Launch &launch, const Stop &stop,
                            const Target &target = Itself) {
    constexpr int Wanted = 2;
    constexpr int Attempts = 8;
    int stopped = 0;
    for (int attempt = 0; attempt < Attempts && stopped < Wanted; ++attempt) {
      const Outcome run = StopAtRandom(launch, stop.signal, target);
      if (run.status == 0 && ListHoldsTheComplete()) {
        output_ = std::min(output_, delay_ * 3 / 4);
        continue;
      }
      ++stopped;
      EXPECT_EQ(run.status, stop.status) << "signal " << stop.signal;
      EXPECT_TRUE(ListHoldsWholeLines()) << "signal " << stop.signal;
    }
    EXPECT_EQ(stopped, Wanted)
        << "signal " << stop.signal << " came after the run's end";
  }

  // What a list cut short can differ in from the complete one is its
  // length and its end, which are all that is read of them: its bytes before
  // were written as the complete list's were.
  ::testing::AssertionResult ListHoldsWholeLines() const {
    const std::uintmax_t size = std::filesystem::file_size(listFile_);
    const std::string end = EndOf(listFile_, size);
    if (size > std::filesystem::file_size(complete_) ||
        EndOf(complete_, size) != end)
      return ::testing::AssertionFailure()
             << size << " bytes, not the complete list's first ones: they end "
             << end;
    if (size > 0 && !end.ends_with("\r\n"))
      return ::testing::AssertionFailure()
             << size << " bytes, ending mid-line with " << end;
    return ::testing::AssertionSuccess();
  }

  bool ListHoldsTheComplete() const {
    return std::filesystem::file_size(listFile_) ==
               std::filesystem::file_size(complete_) &&
           ListHoldsWholeLines();
  }

  // The last bytes of the first `size` of a file.
  static std::string EndOf(const std::string &path, std::uintmax_t size) {
    std::ifstream file(path, std::ios::binary);
    std::string end(std::min<std::uintmax_t>(size, 12), '\0');
    file.seekg(static_cast<std::streamoff>(size - end.size()));
    file.read(end.data(), static_cast<std::streamsize>(end.size()));
    return end;
  }

  const std::string complete_ = folder_.Path() + "/complete.txt";
  std::chrono::microseconds output_{0};
  std::chrono::microseconds delay_{0};
  std::mt19937 random_{std::random_device{}()};
};

// Once a fatal signal is pending, the kernel stops a write at a page
// boundary: without a handler about half of these runs ended mid-line.
TEST_F(StoppedRun, EachStopInTheOutputPhaseLeavesWholeLines) {
  if (SkippedForTheLauncher())
    GTEST_SKIP() << OtherLauncher;
  ASSERT_NO_FATAL_FAILURE(Measure());
  for (const Stop &stop : Stops())
    StopInTheOutputPhase(With({Large}), stop);
}

// At the prompt, before the list is opened, a stop ends the run with its
// status and leaves the old list alone.
TEST_F(StoppedRun, StopBeforeTheListIsOpenedLeavesTheOldList) {
  if (SkippedForTheLauncher())
    GTEST_SKIP() << OtherLauncher;
  const std::string old = "old list\r\n";
  for (const Stop &stop : Stops()) {
    WriteWholeFile(listFile_, old);
    Dialogue dialogue(With({}));
    ASSERT_TRUE(dialogue.AwaitOutput(Prompt, 60)) << "signal " << stop.signal;
    // Wine runs the console event's handler in a thread it makes: the
    // input stays open until the run has ended, or its end would come
    // first.
    kill(dialogue.Pid(), stop.signal);
    EXPECT_TRUE(EndsWithin(dialogue.Pid(), 60)) << "signal " << stop.signal;
    EXPECT_EQ(dialogue.Finish().status, stop.status)
        << "signal " << stop.signal;
    EXPECT_EQ(ListFile(), old) << "signal " << stop.signal;
  }
}

// A signal ignored when the run starts, as `nohup` leaves SIGHUP and a
// shell's background job SIGINT, stays ignored.
TEST_F(StoppedRun, SignalIgnoredAtTheStartStaysIgnored) {
  if (WindowsProgram() || Launched())
    GTEST_SKIP() << "the POSIX layer's signals, started without a launcher";
  ASSERT_NO_FATAL_FAILURE(Measure());
  Launch launch = With({Large});
  launch.command.insert(launch.command.begin(),
                        {"sh", "-c", "trap '' HUP INT; exec \"$0\" \"$@\""});
  for (const int number : {SIGHUP, SIGINT}) {
    const Outcome run = StopAtRandom(launch, number);
    EXPECT_EQ(run.status, 0) << "signal " << number;
    EXPECT_TRUE(ListHoldsTheComplete()) << "signal " << number;
  }
}

// The program that `parent` started once it runs the program under test,
// -1 if none does within a few seconds.
pid_t ChildRunning(pid_t parent, const std::string &program) {
  const std::string task = "/proc/" + std::to_string(parent) + "/task/" +
                           std::to_string(parent) + "/children";
  const std::filesystem::path wanted =
      std::filesystem::weakly_canonical(program);
  for (int tries = 0; tries < 50000; ++tries) {
    pid_t child = -1;
    std::error_code error;
    if (std::ifstream(task) >> child &&
        std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe",
                                      error) == wanted)
      return child;
    usleep(100);
  }
  return -1;
}

// As PID 1 of a PID namespace, as a container's command, the kernel drops
// the signals whose action is the default: Ctrl-C and `docker stop` did
// nothing. The program ends itself with the signal's status, at the prompt
// as in the Output phase.
TEST_F(StoppedRun, AsPidOneOfANamespaceAStopStillEndsTheRun) {
  if (WindowsProgram() || Launched())
    GTEST_SKIP() << "PID 1 of the namespace would be the launcher";
  std::vector<std::string> unshare = {"unshare", "--pid", "--fork",
                                      "--kill-child"};
  auto starts = [&] {
    Launch probe;
    probe.command = unshare;
    probe.command.push_back("true");
    return Start(probe).status == 0;
  };
  // A user without the right to make one makes it in a user namespace.
  if (!starts())
    unshare.insert(unshare.begin() + 1, {"--user", "--map-root-user"});
  if (!starts())
    GTEST_SKIP() << "no PID namespace can be made here (unshare --pid)";
  if (!Exists("/proc/self/task/" + std::to_string(getpid()) + "/children"))
    GTEST_SKIP() << "this kernel lists no process's children in /proc";
  const Target pidOne = [&](pid_t started) {
    return ChildRunning(started, program_);
  };
  auto inNamespace = [&](Launch launch) {
    launch.command.insert(launch.command.begin(), unshare.begin(),
                          unshare.end());
    return launch;
  };

  ASSERT_NO_FATAL_FAILURE(Measure());
  for (const int number : {SIGTERM, SIGINT})
    StopInTheOutputPhase(inNamespace(With({Large})), {number, 128 + number},
                         pidOne);

  Dialogue dialogue(inNamespace(With({})));
  ASSERT_TRUE(dialogue.AwaitOutput(Prompt, 60));
  kill(pidOne(dialogue.Pid()), SIGTERM);
  EXPECT_TRUE(EndsWithin(dialogue.Pid(), 10));
  EXPECT_EQ(dialogue.Finish().status, 128 + SIGTERM);
}

} // namespace
} // namespace e2e
