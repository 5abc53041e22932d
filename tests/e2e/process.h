// Starts the program under test as a child process with chosen standard
// handles and limits, signals at their defaults as a shell leaves them, and
// collects what it wrote and its exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace e2e {

enum class Stream {
  Pipe,     // a pipe read (or, for input, written) by the test
  Closed,   // no descriptor at all
  DevFull,  // /dev/full: a character device whose writes fail
  File,     // a file in the test folder, read back afterwards
  Append,   // the same file, opened for appending as `>>` opens it
  GonePipe, // a pipe whose reader has already gone
};

struct Launch {
  std::vector<std::string> command; // program and arguments
  // The file started, where the command's first word names another, as
  // `exec -a` gives it; empty for the command's own.
  std::string executable;
  std::string input;
  Stream stdinMode = Stream::Pipe;
  Stream stdoutMode = Stream::Pipe;
  Stream stderrMode = Stream::Pipe;
  std::string stdinFile;  // for Stream::File
  std::string stdoutFile; // for Stream::File and Stream::Append
  std::string folder;     // the child's current folder, if not the test's
  std::vector<std::string> environment; // NAME=value set in the child
  std::optional<unsigned long> addressSpaceLimit;
  bool unlimitedStack = false; // as `ulimit -s unlimited` leaves it
  std::optional<unsigned long> fileSizeLimit;
  std::optional<unsigned long> openFilesLimit; // as `ulimit -n` leaves it
  // SIGXFSZ ignored, as a shell's `trap '' XFSZ` leaves it: for a Windows
  // program under wine, which cannot ignore the signal itself.
  bool fileSizeSignalIgnored = false;
  // Ends a run that takes longer (SIGALRM), so that a hang fails the test.
  std::optional<unsigned> secondsLimit;
  // Called with the child's process id once it is started, before its input
  // is given: for the test to act while the program runs.
  std::function<void(pid_t)> whileRunning;
  // The user and group the child runs as, where the test may give them
  // (root): for the cases that a user without rights meets otherwise.
  std::optional<std::pair<uid_t, gid_t>> identity;
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1; // exit status, or 128 + signal
};

Outcome Run(const Launch &launch);

// A child whose standard input and output are pipes that the test works
// itself, a step at a time, as a person or a script at a pipe would; its
// standard error is collected. Each wait is bounded, so a program that holds
// its output back fails the test instead of hanging it.
class Dialogue {
public:
  explicit Dialogue(const Launch &launch);
  ~Dialogue();
  Dialogue(const Dialogue &) = delete;
  Dialogue &operator=(const Dialogue &) = delete;
  // Reads the standard output until what came so far ends with `text`, the
  // output ends, or `seconds` pass; true if it ends with `text`.
  bool AwaitOutput(const std::string &text, int seconds);
  void Type(const std::string &bytes);
  // Closes the input, collects the rest and the exit status.
  Outcome Finish();
  pid_t Pid() const { return child_; }

private:
  pid_t child_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  Outcome outcome_;
};

// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes.
class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::string &Path() const { return path_; }

private:
  std::string path_;
};

// A small tmpfs mounted at `target` in a mount namespace of the test
// process's own (the children it starts see it too), and gone with the
// object. Only a process that may mount (root) gets one; Mounted() tells,
// Reason() why not.
class PrivateMount {
public:
  PrivateMount(const std::string &target, const char *options);
  ~PrivateMount();
  PrivateMount(const PrivateMount &) = delete;
  PrivateMount &operator=(const PrivateMount &) = delete;
  bool Mounted() const { return reason_.empty(); }
  const std::string &Reason() const { return reason_; }

private:
  std::string target_;
  std::string reason_;
};

// A file system with no room left, mounted at a new folder.
class FullFileSystem : public PrivateMount {
public:
  explicit FullFileSystem(const std::string &folder);
};

// An overlay file system at a new folder `merged` over the folder `lower`,
// as a container sees its image: its upper layer on a small tmpfs of its own
// (`upperOptions`), in the test process's own mount namespace.
class OverlayMount {
public:
  OverlayMount(const std::string &lower, const std::string &merged,
               const char *upperOptions);
  ~OverlayMount();
  OverlayMount(const OverlayMount &) = delete;
  OverlayMount &operator=(const OverlayMount &) = delete;
  bool Mounted() const { return reason_.empty(); }
  const std::string &Reason() const { return reason_; }

private:
  PrivateMount layers_;
  std::string merged_;
  std::string reason_;
};

// An empty /proc, as a minimal container may have.
class EmptyProc : public PrivateMount {
public:
  EmptyProc() : PrivateMount("/proc", "size=4k") {}
};

// The test tree's FUSE file system (fuse/faulty_fs.cpp) mounted at a new
// folder, its files failing as `mode` says, and unmounted with the object.
// Mounted() tells whether it could be had, Reason() why not: no libfuse3 when
// the suite was built, no /dev/fuse, or no right to mount.
class FaultyFileSystem {
public:
  FaultyFileSystem(const std::string &folder, const std::string &mode);
  ~FaultyFileSystem();
  FaultyFileSystem(const FaultyFileSystem &) = delete;
  FaultyFileSystem &operator=(const FaultyFileSystem &) = delete;
  bool Mounted() const { return reason_.empty(); }
  const std::string &Reason() const { return reason_; }

private:
  std::string folder_;
  std::string reason_;
  pid_t server_ = -1;
};

// Stops a running child with SIGSTOP once `path` has grown past its first
// bytes, that is while the child writes it; false if the child ended first.
bool StopWhileWriting(pid_t child, const std::string &path);

// Waits until `path` exists while a child runs; false if the child ended
// first, or after a minute.
bool WaitForFile(pid_t child, const std::string &path);

// Waits until a running child has `path` mapped, as a started program has its
// executable; false if the child ended first.
bool WaitUntilMapped(pid_t child, const std::string &path);

// Waits up to `seconds` for a running child to end, without collecting it;
// true if it ended.
bool EndsWithin(pid_t child, int seconds);

// The dynamic loader that an executable names (PT_INTERP); empty for one
// that names none.
std::string Interpreter(const std::string &executable);

// Bytes that the file system holds for a file beyond its length.
long long AllocatedPastEnd(const std::string &path);

void CopyFile(const std::string &from, const std::string &to);
std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
void MakeFolder(const std::string &path);
// Writes to `path` until the file system refuses more.
void FillUp(const std::string &path);

} // namespace e2e
