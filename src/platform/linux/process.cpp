// The process on Linux: its start and end, its arguments, the
// standard handles and their text, the clock, and the image's address.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/error_codes.h"
#include "platform/linux/layer.h"
#include "platform/linux/utf8.h"
#include "platform/platform.h"
#include "precondition.h"

extern "C" char __executable_start[];

namespace platform {

using layer::Descriptor;
using layer::StandardDescriptors;

namespace {

bool ClosedStandard[StandardDescriptors] = {};
// The process's own arguments, which the OS keeps for its whole life.
int ArgumentCount = 0;
char **ArgumentWords = nullptr;

// Ignored, a write to a pipe whose reader has gone, or past the file-size
// limit, fails with an error that the run reports, in place of a silent kill.
void IgnoreKillingSignals() {
  for (const int number : {SIGPIPE, SIGXFSZ}) {
    // Fails only for a number that names no signal.
    [[maybe_unused]] const auto previous = std::signal(number, SIG_IGN);
    SIEVE_ASSERT(previous != SIG_ERR);
  }
}

// The lowest free descriptor, which a closed standard one is, filled with
// something no write can reach: /dev/null, or the root folder where there is
// no /dev (an empty root). Nothing made later, the list file least of all,
// can then take a standard descriptor's number.
void HoldClosedDescriptor(int fd) {
  int held = open("/dev/null", O_RDWR);
  if (held < 0)
    held = open("/", O_RDONLY | O_DIRECTORY);
  if (held >= 0 && held != fd)
    close(held);
}

// A standard descriptor closed at start stays "no handle" for the run.
void HoldClosedStandardDescriptors() {
  for (int fd = 0; fd < StandardDescriptors; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ClosedStandard[fd] = true;
      HoldClosedDescriptor(fd);
    }
}

} // namespace

bool layer::ClosedAtStart(int fd) {
  return ClosedStandard[fd];
}

void StartProcess(int argc, char **argv) {
  IgnoreKillingSignals();
  layer::HandleStopSignals();
  HoldClosedStandardDescriptors();
  // Taken now: the file may be replaced while the run waits at the prompt.
  layer::RecordExecutablePath(argc > 0 ? argv[0] : nullptr);
  ArgumentCount = argc;
  ArgumentWords = argv;
}

void ExitProcess(int status) {
  _exit(status);
}

std::optional<std::u16string> WholeCommandLine() {
  return std::nullopt;
}

// An empty argument is passed over, as the Windows command-line splitter
// passes over a pair of quotes.
std::vector<std::u16string> SplitArguments() {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < ArgumentCount; ++i)
    if (ArgumentWords[i][0] != '\0')
      arguments.push_back(utf8::Decode(ArgumentWords[i]));
  return arguments;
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
