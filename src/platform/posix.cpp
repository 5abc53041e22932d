// The OS layer on POSIX systems. Error codes are translated into the Windows
// numbering; text is UTF-8, with undecodable bytes carried through as lone
// surrogates so that a path survives the round trip unchanged.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_codes.h"
#include "platform/gathered_writes.h"
#include "platform/platform.h"

extern "C" char __executable_start[];

namespace platform {

namespace {

constexpr int StandardDescriptors = 3;
bool ClosedAtStart[StandardDescriptors] = {};
std::vector<std::u16string> Arguments;
std::u16string ExecutableAtStart;

int Descriptor(Handle handle) {
  return static_cast<int>(handle);
}

constexpr char16_t EscapeBase = 0xDC00;

// Length of the UTF-8 sequence that starts at text[i], or 0 if it is invalid.
std::size_t SequenceLength(std::string_view text, std::size_t i,
                           char32_t &code) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, code = lead & 0x07;
  if (length == 0 || i + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < smallest[length] || code > 0x10FFFF || surrogate)
    return 0;
  return length;
}

std::u16string Decode(std::string_view text) {
  std::u16string result;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t code = lead;
    std::size_t length = lead < 0x80 ? 1 : SequenceLength(text, i, code);
    if (length == 0) {
      code = EscapeBase + lead;
      length = 1;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (code >> 10));
      result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<char16_t>(code);
    }
    i += length;
  }
  return result;
}

void AppendUtf8(std::string &out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Encode(std::u16string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(result, 0x10000 + ((char32_t(unit) - 0xD800) << 10) +
                             (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
      result += static_cast<char>(unit - EscapeBase);
    } else {
      AppendUtf8(result, unit);
    }
  }
  return result;
}

// The list file's room on disk, reserved a step ahead of its writes: a run
// killed part-way leaves at most one step reserved past the end of its file,
// and the writes still find their blocks waiting.
constexpr std::uint64_t ReserveStep = std::uint64_t{64} << 20;

struct Reservation {
  Handle handle = InvalidHandle;
  std::uint64_t size = 0;     // the whole file's, where it is known
  std::uint64_t reserved = 0; // from the start of the file
  std::uint64_t written = 0;
};

Reservation ListRoom;

// FALLOC_FL_KEEP_SIZE reserves blocks past the end without moving it, so an
// ended or failed run never leaves a file longer than its lines.
bool ReserveRange([[maybe_unused]] Handle handle,
                  [[maybe_unused]] std::uint64_t from,
                  [[maybe_unused]] std::uint64_t to) {
#if defined(__linux__)
  return fallocate(Descriptor(handle), FALLOC_FL_KEEP_SIZE,
                   static_cast<off_t>(from),
                   static_cast<off_t>(to - from)) == 0;
#else
  return false;
#endif
}

// Makes sure that the next `bytes` of the list have their room, reserving up
// to a step beyond them once the writes reach the end of what is reserved. A
// file system that cannot reserve is asked no more.
void ReserveAhead(std::uint64_t bytes) {
  Reservation &room = ListRoom;
  const std::uint64_t end = room.written + bytes;
  if (end < room.reserved || room.reserved >= room.size)
    return;
  const std::uint64_t to = std::min(room.size, end + ReserveStep);
  if (ReserveRange(room.handle, room.reserved, to))
    room.reserved = to;
  else
    room.size = 0;
}

IoResult WriteAll(Handle handle, const void *data, std::uint32_t size) {
  const bool list = handle == ListRoom.handle;
  if (list)
    ReserveAhead(size);
  const char *bytes = static_cast<const char *>(data);
  std::uint32_t done = 0;
  while (done < size) {
    const ssize_t put = write(Descriptor(handle), bytes + done, size - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      break;
    done += static_cast<std::uint32_t>(put);
  }
  if (list)
    ListRoom.written += done;
  if (done < size)
    return {done, WindowsErrorCode(errno, Direction::Write)};
  return {done, 0};
}

// The failed write's own error is what the caller reports; a failed cut
// would add nothing to it.
void CutBack(Handle handle, std::uint64_t length) {
  [[maybe_unused]] const int cut =
      ftruncate(Descriptor(handle), static_cast<off_t>(length));
}

// The list file's writes, gathered into mebibyte system writes.
GatheredWrites ListWrites({WriteAll, CutBack});

// Large pages for the bitmap: one fault per 2 MiB in place of one per 4 KiB
// when the Initial phase first writes it.
constexpr std::size_t LargePageBytes = 2 << 20;

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A redirect such as `sieve 100 > sieve.txt` would put the report in the
// list's place, or cut the input that the run is reading.
bool IsStandardHandle(const struct stat &file) {
  for (int fd = 0; fd < StandardDescriptors; ++fd) {
    struct stat info;
    if (!ClosedAtStart[fd] && fstat(fd, &info) == 0 && SameFile(info, file))
      return true;
  }
  return false;
}

// Opening a FIFO for writing without waiting fails when no reader holds it:
// "no process is on the other end of the pipe".
std::uint32_t OpenErrorCode(const std::string &name, int number) {
  struct stat info;
  if (number == ENXIO && stat(name.c_str(), &info) == 0 &&
      S_ISFIFO(info.st_mode))
    return error::PipeNotConnected;
  return WindowsErrorCode(number, Direction::Write);
}

// Makes the open list file this run's alone, then empties it. A character
// device (/dev/null, a terminal) is shared by nature and taken as it is. The
// lock does not wait: a file that another run holds is refused, as Windows
// refuses a file opened unshared. A file system without locks is no failure.
std::uint32_t ClaimListFile(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0)
    return WindowsErrorCode(errno, Direction::Write);
  if (S_ISCHR(info.st_mode))
    return 0;
  if (IsStandardHandle(info))
    return error::SharingViolation;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return error::SharingViolation;
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
    return WindowsErrorCode(errno, Direction::Write);
  return 0;
}

// The writes to a FIFO wait for its reader, as writes to a file wait for the
// disk; only the open must not.
std::uint32_t WaitOnWrites(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    return WindowsErrorCode(errno, Direction::Write);
  return 0;
}

constexpr std::string_view DeletedMark = " (deleted)";

// The kernel's link to the file the process was started from; it adds
// " (deleted)" once that file is replaced or removed, and that mark is no
// part of a name unless the file of that name is the running one.
std::string LinkedExecutable() {
  char link[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link);
  if (length <= 0 || length == sizeof link)
    return {};
  std::string path(link, static_cast<std::size_t>(length));
  struct stat named;
  struct stat running;
  const bool namesRunning = stat(path.c_str(), &named) == 0 &&
                            stat("/proc/self/exe", &running) == 0 &&
                            SameFile(named, running);
  if (path.ends_with(DeletedMark) && !namesRunning)
    path.resize(path.size() - DeletedMark.size());
  return path;
}

// A relative path taken against the current folder, which the run never
// changes; where that folder cannot be had the relative path serves as well.
std::string Absolute(const std::string &path) {
  char *folder = path.starts_with('/') ? nullptr : getcwd(nullptr, 0);
  if (folder == nullptr)
    return path;
  std::string full = std::string(folder) + "/" + path;
  std::free(folder);
  return full;
}

// A bare command name found in PATH the way the shell found it to start the
// program (an empty entry is the current folder).
std::string SearchedInPath(std::string_view name) {
  const char *variable = std::getenv("PATH");
  std::string_view folders = variable ? variable : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" +
        std::string(name);
    struct stat info;
    if (access(candidate.c_str(), X_OK) == 0 &&
        stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      return Absolute(candidate);
    if (colon == std::string_view::npos)
      return {};
    folders.remove_prefix(colon + 1);
  }
}

// Without /proc the program's own path is what started it: argv[0]. A
// program that runs with more rights than its caller trusts neither argv[0]
// nor PATH to say where it may write.
std::string StartedExecutable(const char *argument) {
  const std::string_view name = argument ? argument : "";
  if (name.empty() || getauxval(AT_SECURE) != 0)
    return {};
  if (name.find('/') != std::string_view::npos)
    return Absolute(std::string(name));
  return SearchedInPath(name);
}

} // namespace

void StartProcess(int argc, char **argv) {
  // A write to a pipe whose reader has gone, or past the file-size limit,
  // fails with an error that the run reports, in place of a silent kill.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor closed at start stays "no handle"; /dev/null holds
  // its number so that the list file can never land on it.
  for (int fd = 0; fd < StandardDescriptors; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      ClosedAtStart[fd] = true;
      open("/dev/null", O_RDWR);
    }
  }
  // An empty argument is passed over, as the Windows command-line splitter
  // passes over a pair of quotes.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '\0')
      Arguments.push_back(Decode(argv[i]));
  // Taken now: the file may be replaced while the run waits at the prompt.
  std::string executable = LinkedExecutable();
  if (executable.empty())
    executable = StartedExecutable(argc > 0 ? argv[0] : nullptr);
  ExecutableAtStart = Decode(executable);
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
  return ClosedAtStart[fd] ? InvalidHandle : static_cast<Handle>(fd);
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

IoResult WriteFile(Handle handle, const void *data, std::uint32_t size) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  return ListWrites.Write(handle, data, size);
}

char *ListWriteSpace(Handle handle) {
  return ListWrites.Space(handle);
}

IoResult WriteFromSpace(Handle handle, std::span<const std::uint32_t> sizes,
                        std::uint32_t made) {
  return ListWrites.WriteFromSpace(handle, sizes, made);
}

// Opened for writing only, and without waiting: a FIFO that no reader holds
// fails at once, where a read-write open would make the run its own reader
// and a write wait for ever. Nothing is cut before the file is this run's.
CreateResult CreateListFile(std::u16string_view path) {
  const std::string name = Encode(path);
  const int fd =
      open(name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
           0666);
  if (fd < 0)
    return {InvalidHandle, OpenErrorCode(name, errno)};
  std::uint32_t refused = ClaimListFile(fd);
  if (refused == 0)
    refused = WaitOnWrites(fd);
  if (refused != 0) {
    close(fd);
    return {InvalidHandle, refused};
  }
  const Handle handle = static_cast<Handle>(fd);
  ListWrites.Start(handle);
  ListRoom = Reservation{handle};
  return {handle, 0};
}

IoResult CloseFile(Handle handle) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  const IoResult flushed = ListWrites.Finish(handle);
  if (handle == ListRoom.handle)
    ListRoom = Reservation{};
  close(Descriptor(handle));
  return {0, flushed.error};
}

std::u16string ExecutablePath() {
  return ExecutableAtStart;
}

// Backslash and colon are ordinary characters in a POSIX file name.
std::u16string_view PathDelimiters() {
  return u"/";
}

std::string ToAnsi(std::u16string_view text) {
  return Encode(text);
}
std::string ToOem(std::u16string_view text) {
  return Encode(text);
}
std::u16string FromAnsi(std::string_view bytes) {
  return Decode(bytes);
}

void *AllocateZeroed(std::size_t bytes) {
  void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  if (bytes >= LargePageBytes)
    madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

void Release(void *memory, std::size_t bytes) {
  munmap(memory, bytes);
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

// The first step is reserved at once; the writes reserve the rest as they
// go (WriteAll).
void ReserveFileSpace(Handle handle, std::uint64_t bytes) {
  if (handle == InvalidHandle || handle != ListRoom.handle)
    return;
  ListRoom.size = bytes;
  ReserveAhead(0);
}

} // namespace platform
