// The signals that end the process from outside (a terminal's Ctrl-C, a
// `kill`, a container's stop): while the list is written, a handler cuts it
// back to its last whole line stored before the signal ends the run, which it
// then does as the signal's default action would, status 128 + the signal's
// number. Without it a run stopped in the Output phase leaves a list that
// ends mid-line: once a fatal signal is pending, the kernel stops a write at
// a page boundary.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/gathered_writes.h"
#include "platform/linux/layer.h"

namespace platform {

namespace {

// The list's descriptor while it is open, -1 before and after: the only
// state the handler reads besides what the gathered writes have stored.
std::atomic<int> ListToCut{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Signals whose default action ends the process and that come from outside
// the program's own instructions. The synchronous ones (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP, SIGSYS) and SIGABRT tell of a fault of the run
// itself, which no handler can mend; SIGPIPE and SIGXFSZ are ignored for the
// whole run, so that the write that raised them fails with an error the run
// reports.
constexpr int StopSignals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Only calls that a signal handler may make. The list is only ever made
// shorter, so the cut never adds bytes.
void CutListToWholeLines() {
  const int fd = ListToCut;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0)
    return;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t kept = ListStoredLines.WholeLinesOf(length);
  if (kept < length)
    ftruncate(fd, static_cast<off_t>(kept));
}

// The signal sent again with its default action ends the process as it
// would have, core dump included. PID 1 of a PID namespace (a container's
// command) is spared its default-action signals by the kernel; it ends
// itself with the status a shell shows for the signal.
void EndRun(int number) {
  CutListToWholeLines();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(number, &standard, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // A signal that a process sends itself unblocked arrives before kill
  // returns.
  kill(getpid(), number);
  _exit(128 + number);
}

// A signal ignored when the process started stays ignored, as `nohup` and a
// shell's background job leave SIGHUP, SIGINT or SIGQUIT. Every signal is
// held off while the handler runs, so that it runs once.
void HandleStop(int number) {
  struct sigaction previous {};
  if (sigaction(number, nullptr, &previous) != 0 ||
      previous.sa_handler == SIG_IGN)
    return;
  struct sigaction handled {};
  handled.sa_handler = EndRun;
  sigfillset(&handled.sa_mask);
  sigaction(number, &handled, nullptr);
}

} // namespace

// The real-time signals end the process by default as well. An emulator may
// keep some of them for itself, which then refuses the handler.
void layer::HandleStopSignals() {
  for (const int number : StopSignals)
    HandleStop(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    HandleStop(number);
}

void layer::CutListOnStop(int fd) {
  ListToCut = fd;
}

} // namespace platform
