// The process on POSIX systems: its start and end, its arguments, the
// standard handles and their text, the clock, and the image's address.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/posix/layer.h"
#include "platform/posix/utf8.h"

extern "C" char __executable_start[];

namespace platform {

using posix::Descriptor;
using posix::StandardDescriptors;

namespace {

bool ClosedStandard[StandardDescriptors] = {};
std::vector<std::u16string> Arguments;

} // namespace

bool posix::ClosedAtStart(int fd) {
  return ClosedStandard[fd];
}

void StartProcess(int argc, char **argv) {
  // A write to a pipe whose reader has gone, or past the file-size limit,
  // fails with an error that the run reports, in place of a silent kill.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor closed at start stays "no handle"; /dev/null holds
  // its number so that the list file can never land on it.
  for (int fd = 0; fd < StandardDescriptors; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ClosedStandard[fd] = true;
      open("/dev/null", O_RDWR);
    }
  }
  // Taken now: the file may be replaced while the run waits at the prompt.
  // Taken first: the report of memory running out during the copies of the
  // arguments names the module.
  posix::RecordExecutablePath(argc > 0 ? argv[0] : nullptr);
  // An empty argument is passed over, as the Windows command-line splitter
  // passes over a pair of quotes.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '\0')
      Arguments.push_back(utf8::Decode(argv[i]));
}

void ExitProcess(int status) {
  _exit(status);
}

std::optional<std::u16string> WholeCommandLine() {
  return std::nullopt;
}

std::vector<std::u16string> SplitArguments() {
  return Arguments;
}

Handle StdHandle(StdChannel channel) {
  const int fd = static_cast<int>(channel);
  return ClosedStandard[fd] ? InvalidHandle : static_cast<Handle>(fd);
}

HandleType FileType(Handle handle) {
  struct stat info;
  if (handle == InvalidHandle || fstat(Descriptor(handle), &info) != 0)
    return HandleType::Unknown;
  if (S_ISCHR(info.st_mode))
    return HandleType::Char;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
    return HandleType::Pipe;
  return HandleType::Disk;
}

IoResult ReadFile(Handle handle, void *buffer, std::uint32_t size) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  for (;;) {
    const ssize_t got = read(Descriptor(handle), buffer, size);
    if (got >= 0)
      return {static_cast<std::uint32_t>(got), 0};
    if (errno != EINTR)
      return {0, WindowsErrorCode(errno, Direction::Read)};
  }
}

std::string ToAnsi(std::u16string_view text) {
  return utf8::Encode(text);
}
std::string ToOem(std::u16string_view text) {
  return utf8::Encode(text);
}
std::u16string FromAnsi(std::string_view bytes) {
  return utf8::Decode(bytes);
}

std::int64_t CounterFrequency() {
  return 1000000000;
}

std::int64_t CounterReading() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void OfferToDebugger(const void * /*site*/) {}

std::uintptr_t ImageOffset(const void *codeAddress) {
  if (codeAddress == nullptr)
    return 0;
  return reinterpret_cast<std::uintptr_t>(codeAddress) -
         reinterpret_cast<std::uintptr_t>(__executable_start);
}

} // namespace platform
