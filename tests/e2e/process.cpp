/*
 * Starts the program under test as a forked child whose three standard descriptors are pipes,
 * files, /dev/full or closed. Before exec, the child's signals are reset and its limits, folder,
 * identity and environment are applied; the test then feeds and drains the pipes and collects the
 * exit status. Run does all of this in one call: Spawn, the whileRunning hook, Exchange, then
 * ExitStatus. Dialogue splits the same steps so a test can wait and type in between, and Finish
 * (or the destructor) must come last. The remaining helpers mount throwaway file systems and poll
 * a child's state without reaping it, so its status can still be collected afterwards.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// Both ends stay -1 until pipe2 fills them, matching the "not open" convention CloseIfOpen and
// Exchange test for.
struct Pipe {
  int read = -1;
  int write = -1;
};

// O_CLOEXEC keeps every end out of the exec'd program except the ones dup2 copies onto 0, 1 and 2,
// because dup2 clears close-on-exec on its target.
Pipe MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// Resetting to -1 makes a second call a no-op, and the loops in Exchange and Dialogue use a
// negative descriptor to mean that stream is finished.
void CloseIfOpen(int &fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// Soft and hard limits are set to the same value, so the child cannot raise the soft one back.
void SetLimit(int resource, unsigned long bytes) {
  const rlimit limit{bytes, bytes};
  setrlimit(resource, &limit);
}

// Puts `source` on descriptor `target` in the child, or leaves it closed.
void Place(int source, int target) {
  // A negative source comes from Stream::Closed or a failed open in ChildEnd; the target is then
  // closed, so the program finds no descriptor there.
  if (source < 0) {
    close(target);
    return;
  }
  dup2(source, target);
}

// The program starts as a shell starts it: every signal at its default and
// none blocked. The test itself ignores SIGPIPE, and an ignored signal would
// stay ignored across exec.
void DefaultSignals() {
  // Calls for signals that cannot be changed, such as SIGKILL and SIGSTOP, fail and are passed
  // over.
  for (int number = 1; number < NSIG; ++number)
    std::signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void StartChild(const Launch &launch, int in, int out, int err) {
  Place(in, 0);
  Place(out, 1);
  Place(err, 2);
  DefaultSignals();
  // This must follow DefaultSignals, which would undo it; an ignored disposition then survives the
  // exec.
  if (launch.fileSizeSignalIgnored)
    std::signal(SIGXFSZ, SIG_IGN);
  if (launch.unlimitedStack)
    SetLimit(RLIMIT_STACK, RLIM_INFINITY);
  if (launch.addressSpaceLimit)
    SetLimit(RLIMIT_AS, *launch.addressSpaceLimit);
  if (launch.fileSizeLimit)
    SetLimit(RLIMIT_FSIZE, *launch.fileSizeLimit);
  // A limit counts from the standard three, as in a shell that has no
  // other descriptors open.
  if (launch.openFilesLimit) {
    close_range(3, ~0u, 0);
    SetLimit(RLIMIT_NOFILE, *launch.openFilesLimit);
  }
  // An alarm survives exec, and SIGALRM at its default ends the child, which ExitStatus reports as
  // 128 + 14 = 142.
  if (launch.secondsLimit)
    alarm(*launch.secondsLimit);
  // Any setup failure exits with 127, the same status as a failed exec, so the test sees it as a
  // run that never started.
  if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0)
    _exit(127);
  // Supplementary groups and the group id are dropped before the user id, because once the user id
  // is no longer root, neither can be changed.
  if (launch.identity &&
      (setgroups(0, nullptr) != 0 || setgid(launch.identity->second) != 0 ||
       setuid(launch.identity->first) != 0))
    _exit(127);
  // Only the forked child's environment changes, so the test process keeps its own.
  for (const std::string &setting : launch.environment)
    putenv(const_cast<char *>(setting.c_str()));
  std::vector<char *> argv;
  for (const std::string &word : launch.command)
    argv.push_back(const_cast<char *>(word.c_str()));
  argv.push_back(nullptr);
  execvp(launch.executable.empty() ? argv[0] : launch.executable.c_str(),
         argv.data());
  _exit(127);
}

// Opens the child's end of one standard stream; `ours` gets the test's end.
int ChildEnd(Stream mode, bool isInput, const std::string &file, int &ours) {
  // Returns -1 for Stream::Closed or a failed open; Place then leaves that standard descriptor
  // closed.
  switch (mode) {
  case Stream::Pipe: {
    const Pipe p = MakePipe();
    // For input, the test writes and the child reads; for output, it is the other way round.
    ours = isInput ? p.write : p.read;
    return isInput ? p.read : p.write;
  }
  case Stream::GonePipe: {
    const Pipe p = MakePipe();
    // With the read end closed, the child's first write fails with EPIPE or kills it with SIGPIPE,
    // which is at its default in the child.
    close(p.read);
    return p.write;
  }
  case Stream::DevFull:
    return open("/dev/full", O_RDWR | O_CLOEXEC);
  case Stream::File:
    if (isInput)
      return open(file.c_str(), O_RDONLY | O_CLOEXEC);
    return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Append differs from File only in having O_APPEND without O_TRUNC, so earlier content stays.
  case Stream::Append:
    return open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  case Stream::Closed:
    break;
  }
  return -1;
}

// Feeds the input and drains both outputs without blocking on any of them.
void Exchange(int in, const std::string &input, int out, int err,
              Outcome &outcome) {
  std::size_t written = 0;
  // Empty input closes at once, so the child sees end of input without a poll round.
  if (in >= 0 && input.empty())
    CloseIfOpen(in);
  while (in >= 0 || out >= 0 || err >= 0) {
    // poll ignores negative descriptors, so finished streams drop out of the set, and the loop
    // ends once all three are closed.
    pollfd fds[3] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    // revents start at 0, so a poll interrupted by a signal does nothing this round and simply
    // polls again.
    if (poll(fds, 3, -1) < 0 && errno != EINTR)
      break;
    // This also reacts to POLLERR once the child has closed its input; the write then fails with
    // EPIPE, because SIGPIPE is ignored, and the end is closed.
    if (in >= 0 && fds[0].revents) {
      const ssize_t n =
          write(in, input.data() + written, input.size() - written);
      if (n > 0)
        written += static_cast<std::size_t>(n);
      // Partial writes advance `written`; closing after the last byte gives the child end of
      // input.
      if (n < 0 || written == input.size())
        CloseIfOpen(in);
    }
    int *readers[2] = {&out, &err};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    for (int k = 0; k < 2; ++k) {
      // POLLHUP with no data left makes read return 0, which closes that stream.
      if (*readers[k] < 0 || !fds[k + 1].revents)
        continue;
      char buffer[65536];
      const ssize_t n = read(*readers[k], buffer, sizeof buffer);
      if (n > 0)
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
      else
        CloseIfOpen(*readers[k]);
    }
  }
}

// Starts the child with its three streams; `in`, `out` and `err` get the
// test's ends where they are pipes.
pid_t Spawn(const Launch &launch, int &in, int &out, int &err) {
  // With SIGPIPE ignored, writing to a child that stopped reading fails with EPIPE instead of
  // ending the test; DefaultSignals undoes this in the child.
  std::signal(SIGPIPE, SIG_IGN);
  int childIn = ChildEnd(launch.stdinMode, true, launch.stdinFile, in);
  int childOut = ChildEnd(launch.stdoutMode, false, launch.stdoutFile, out);
  int childErr = ChildEnd(launch.stderrMode, false, "", err);
  const pid_t child = fork();
  if (child == 0)
    StartChild(launch, childIn, childOut, childErr);
  // The test's copies of the child's ends must go; otherwise an open write end would keep each
  // output pipe from ever reaching end of file.
  CloseIfOpen(childIn);
  CloseIfOpen(childOut);
  CloseIfOpen(childErr);
  return child;
}

int ExitStatus(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A signal death maps to 128 + signal, as a shell reports it; for example, SIGTERM (15) gives
  // 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

Outcome Run(const Launch &launch) {
  int in = -1, out = -1, err = -1;
  const pid_t child = Spawn(launch, in, out, err);
  // The hook runs before any input is written or output read, so a child that fills a pipe buffer
  // waits until Exchange starts.
  if (launch.whileRunning)
    launch.whileRunning(child);
  Outcome outcome;
  // Draining comes before waitpid, because a child blocked on a full pipe would never exit and
  // waitpid would then never return.
  Exchange(in, launch.input, out, err, outcome);
  outcome.status = ExitStatus(child);
  return outcome;
}

Dialogue::Dialogue(const Launch &launch) {
  child_ = Spawn(launch, in_, out_, err_);
}

Dialogue::~Dialogue() {
  // Finish sets child_ to -1, so the destructor reaps only a child that was never finished.
  if (child_ > 0)
    Finish();
}

bool Dialogue::AwaitOutput(const std::string &text, int seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The check is on everything read so far, so text split across reads still matches, and output
  // that already ends with it returns true at once.
  while (out_ >= 0 && !outcome_.out.ends_with(text)) {
    // The remaining time is recomputed on each pass, so the whole wait stays within `seconds`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{out_, POLLIN, 0};
    if (left.count() <= 0 ||
        poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      break;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    // Zero means end of file: the child closed its output or ended.
    if (n <= 0)
      CloseIfOpen(out_);
    else
      outcome_.out.append(buffer, static_cast<std::size_t>(n));
  }
  return outcome_.out.ends_with(text);
}

void Dialogue::Type(const std::string &bytes) {
  // A failed write, for example EPIPE after the child has gone, closes the input, so later calls
  // do nothing.
  if (in_ >= 0 && write(in_, bytes.data(), bytes.size()) < 0)
    CloseIfOpen(in_);
}

Outcome Dialogue::Finish() {
  // The input is closed first, so a child that reads until end of input can finish; Exchange is
  // given -1 and only drains.
  CloseIfOpen(in_);
  Exchange(-1, "", out_, err_, outcome_);
  // Exchange closed its own copies of the descriptors, so the members are reset by hand.
  out_ = err_ = -1;
  outcome_.status = ExitStatus(child_);
  child_ = -1;
  return outcome_;
}

TempFolder::TempFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "sieve-e2e-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place in the string's buffer, which then holds the new folder's
  // path.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void FillUp(const std::string &path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string block(4096, 'x');
  while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
  }
  if (fd >= 0)
    close(fd);
}

// The first of the three steps that fails sets reason_ from its errno, and Mounted() means reason_
// is empty.
PrivateMount::PrivateMount(const std::string &target, const char *options)
    : target_(target) {
  // Private mounts keep the new one from showing outside this process.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("sieve-test", target_.c_str(), "tmpfs", 0, options) != 0)
    reason_ = "cannot mount a file system at " + target_ +
              " here: " + std::strerror(errno);
}

PrivateMount::~PrivateMount() {
  if (Mounted())
    umount2(target_.c_str(), MNT_DETACH);
}

namespace {

// This lets a constructor make the folder inside its initializer list, before the base or member
// mounts on it.
const std::string &MadeFolder(const std::string &path) {
  MakeFolder(path);
  return path;
}

} // namespace

FullFileSystem::FullFileSystem(const std::string &folder)
    : PrivateMount(MadeFolder(folder), "size=16k") {
  if (Mounted())
    FillUp(folder + "/filler");
}

// layers_ is declared before merged_, so the tmpfs that holds upper and work is mounted first;
// overlayfs needs both on one file system.
OverlayMount::OverlayMount(const std::string &lower, const std::string &merged,
                           const char *upperOptions)
    : layers_(MadeFolder(merged + "-layers"), upperOptions), merged_(merged) {
  if (!layers_.Mounted()) {
    reason_ = layers_.Reason();
    return;
  }
  const std::string layers = merged + "-layers";
  MakeFolder(layers + "/upper");
  MakeFolder(layers + "/work");
  MakeFolder(merged_);
  // For example, lower "/a" and merged "/m" give
  // "lowerdir=/a,upperdir=/m-layers/upper,workdir=/m-layers/work".
  const std::string options = "lowerdir=" + lower + ",upperdir=" + layers +
                              "/upper,workdir=" + layers + "/work";
  if (mount("sieve-test", merged_.c_str(), "overlay", 0, options.c_str()) != 0)
    reason_ = "cannot mount an overlay file system at " + merged_ +
              " here: " + std::strerror(errno);
}

OverlayMount::~OverlayMount() {
  // The overlay goes first; layers_ is destroyed after this body, so its tmpfs is unmounted last.
  if (Mounted())
    umount2(merged_.c_str(), MNT_DETACH);
}

namespace {

// The child's state without collecting it: ended, stopped or running.
enum class ChildState { Ended, Stopped, Running };

// WNOWAIT leaves the child waitable, so a later waitpid still gets its status. With WNOHANG,
// si_pid 0 means no change, so the child is running. Any waitid error, such as ECHILD, counts as
// ended.
ChildState StateOf(pid_t child, int options) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(child), &info,
             WEXITED | WNOWAIT | options) != 0)
    return ChildState::Ended;
  if (info.si_pid == 0)
    return ChildState::Running;
  return info.si_code == CLD_STOPPED ? ChildState::Stopped : ChildState::Ended;
}

} // namespace

#ifdef SIEVE_FAULTY_FS
namespace {

dev_t DeviceOf(const std::string &path) {
  struct stat info;
  // Returns 0 if stat fails.
  return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// The server's own words on why it could not mount, from its log.
std::string ServerFailure(const std::string &log) {
  std::string words = ReadWholeFile(log);
  while (!words.empty() && words.back() == '\n')
    words.pop_back();
  return words.empty() ? "it ended without a word" : words;
}

} // namespace
#endif

FaultyFileSystem::FaultyFileSystem(const std::string &folder,
                                   const std::string &mode)
    : folder_(folder) {
#ifndef SIEVE_FAULTY_FS
  (void)mode;
  reason_ = "the suite was built without libfuse3 (Debian's libfuse3-dev), "
            "so without its FUSE file system";
#else
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ =
        std::string("no FUSE device here: /dev/fuse: ") + std::strerror(errno);
    return;
  }
  MakeFolder(folder_);
  const std::string log = folder_ + ".log";
  // The mount is detected when the folder's device differs from its parent's.
  const dev_t parent = DeviceOf(folder_ + "/..");
  server_ = fork();
  if (server_ == 0) {
    // The server goes with the test, even one that dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The log takes the server's output, which ServerFailure reads back if it ends early.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    execl(SIEVE_FAULTY_FS, SIEVE_FAULTY_FS, mode.c_str(), folder_.c_str(),
          nullptr);
    _exit(127);
  }
  // 1000 tries of 10 ms each give the 10 s in the message below.
  for (int tries = 0; tries < 1000 && DeviceOf(folder_) == parent; ++tries) {
    if (StateOf(server_, WNOHANG) == ChildState::Ended) {
      reason_ = "cannot mount a FUSE file system here: " + ServerFailure(log);
      return;
    }
    usleep(10000);
  }
  if (DeviceOf(folder_) == parent)
    reason_ = "the FUSE file system was not mounted within 10 s";
#endif
}

FaultyFileSystem::~FaultyFileSystem() {
  if (server_ <= 0)
    return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
  umount2(folder_.c_str(), MNT_DETACH); // where the server could not
}

bool StopWhileWriting(pid_t child, const std::string &path) {
  struct stat info;
  // stat fails until the file exists and then shows size 0 until the first bytes land; both cases
  // keep polling every 100 µs.
  while (stat(path.c_str(), &info) != 0 || info.st_size == 0) {
    if (StateOf(child, WNOHANG) == ChildState::Ended)
      return false;
    usleep(100);
  }
  kill(child, SIGSTOP);
  // Without WNOHANG, waitid blocks until the stop is reported; a child that ended instead yields
  // Ended.
  return StateOf(child, WSTOPPED) == ChildState::Stopped;
}

bool WaitForFile(pid_t child, const std::string &path) {
  // 600000 tries of 100 µs each come to about a minute, plus the time each check takes.
  for (int tries = 0; tries < 600000 && !Exists(path); ++tries) {
    if (StateOf(child, WNOHANG) == ChildState::Ended)
      return false;
    usleep(100);
  }
  return Exists(path);
}

bool WaitUntilMapped(pid_t child, const std::string &path) {
  const std::string maps = "/proc/" + std::to_string(child) + "/maps";
  // /proc/<pid>/maps names each mapped file, so a substring match finds `path`.
  while (ReadWholeFile(maps).find(path) == std::string::npos) {
    if (StateOf(child, WNOHANG) == ChildState::Ended)
      return false;
    usleep(100);
  }
  return true;
}

bool EndsWithin(pid_t child, int seconds) {
  // There are seconds × 100 rounds of 10 ms each; for example, 60 seconds gives 6000 rounds.
  for (int waited = 0; waited < seconds * 100; ++waited) {
    if (StateOf(child, WNOHANG) == ChildState::Ended)
      return true;
    usleep(10000);
  }
  return StateOf(child, WNOHANG) == ChildState::Ended;
}

long long AllocatedPastEnd(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return -1;
  // st_blocks counts 512-byte units: 8 blocks for a 100-byte file give 4096 − 100 = 3996, and a
  // sparse file gives a negative result.
  return static_cast<long long>(info.st_blocks) * 512 - info.st_size;
}

void CopyFile(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to,
                             std::filesystem::copy_options::overwrite_existing);
}

std::string ReadWholeFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteWholeFile(const std::string &path, const std::string &bytes) {
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string &path) {
  return std::filesystem::exists(path);
}

void MakeFolder(const std::string &path) {
  // An existing folder is left as it is.
  std::filesystem::create_directory(path);
}

} // namespace e2e
