// Writes and the list file on POSIX systems: the list claimed for this run
// alone and locked while it is written (an old list locked before it is
// opened for writing), its room reserved a step ahead of the writes, and its
// writes gathered into mebibyte system writes.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/error_codes.h"
#include "platform/gathered_writes.h"
#include "platform/platform.h"
#include "platform/posix/layer.h"
#include "platform/posix/utf8.h"

namespace platform {

using posix::Descriptor;

namespace {

// The list file's room on disk, reserved a step ahead of its writes: a run
// killed part-way leaves reserved past the end of its file at most the write
// under way (1 MiB as the writes are gathered) and one step beyond it, and
// the writes still find their blocks waiting.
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

// A write that stores nothing of a request that is not empty: the device or
// file system has no room left.
constexpr std::uint32_t NoProgress = error::DiskFull;

IoResult WriteAll(Handle handle, const void *data, std::uint32_t size) {
  const bool list = handle == ListRoom.handle;
  if (list)
    ReserveAhead(size);
  const char *bytes = static_cast<const char *>(data);
  std::uint32_t done = 0;
  std::uint32_t failure = 0;
  while (done < size && failure == 0) {
    const ssize_t put = write(Descriptor(handle), bytes + done, size - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      failure = WindowsErrorCode(errno, Direction::Write);
    else if (put == 0)
      failure = NoProgress; // asking again would only spin
    else
      done += static_cast<std::uint32_t>(put);
  }
  if (list)
    ListRoom.written += done;
  return {done, failure};
}

// The failed write's own error is what the caller reports; a failed cut
// would add nothing to it.
void CutBack(Handle handle, std::uint64_t length) {
  [[maybe_unused]] const int cut =
      ftruncate(Descriptor(handle), static_cast<off_t>(length));
}

// The list file's writes, gathered into mebibyte system writes.
GatheredWrites ListWrites({WriteAll, CutBack, AllocateZeroed, Release});

// A redirect such as `sieve 100 > sieve.txt` would put the report in the
// list's place, or cut the input that the run is reading.
bool IsStandardHandle(const struct stat &file) {
  for (int fd = 0; fd < posix::StandardDescriptors; ++fd) {
    struct stat info;
    if (!posix::ClosedAtStart(fd) && fstat(fd, &info) == 0 &&
        posix::SameFile(info, file))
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

enum class Lock { Held, Refused, Missing };

// The lock does not wait: a file that another run holds is refused, as
// Windows refuses a file opened unshared. A file system without locks leaves
// the lock missing, which is no failure.
Lock TakeLock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0)
    return Lock::Held;
  return errno == EWOULDBLOCK ? Lock::Refused : Lock::Missing;
}

// What refuses the list file before anything in it is cut: being one of the
// standard handles, or a lock that another run holds.
std::uint32_t Refusal(int fd, const struct stat &info) {
  if (IsStandardHandle(info) || TakeLock(fd) == Lock::Refused)
    return error::SharingViolation;
  return 0;
}

// Makes the list file, opened for writing, this run's alone, then empties
// it. A character device (/dev/null, a terminal) is shared by nature and
// taken as it is.
std::uint32_t ClaimListFile(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0)
    return WindowsErrorCode(errno, Direction::Write);
  if (S_ISCHR(info.st_mode))
    return 0;
  if (const std::uint32_t refused = Refusal(fd, info))
    return refused;
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0)
    return WindowsErrorCode(errno, Direction::Write);
  return 0;
}

// The descriptor that holds the lock on an old list taken through read
// access alone, which the run keeps until the list is closed; -1 where there
// is no regular file to take, where reading it is not allowed, or where the
// lock needs write access (NFS takes a lock as a byte-range lock), and then
// the list is claimed after it is opened for writing.
int ListLock = -1;

// Locks an old list before it is opened for writing: opened for writing, a
// file of a lower overlayfs layer is first copied whole into the upper one,
// which O_TRUNC spares. `refused` tells why the list may not be taken.
int LockedForReading(const std::string &name, std::uint32_t &refused) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return -1;
  const int fd =
      open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const Lock lock = IsStandardHandle(info) ? Lock::Refused : TakeLock(fd);
    if (lock == Lock::Held)
      return fd;
    if (lock == Lock::Refused)
      refused = error::SharingViolation;
  }
  close(fd);
  return -1;
}

void ReleaseListLock() {
  if (ListLock >= 0)
    close(ListLock);
  ListLock = -1;
}

// The writes to a FIFO wait for its reader, as writes to a file wait for the
// disk; only the open must not.
std::uint32_t WaitOnWrites(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    return WindowsErrorCode(errno, Direction::Write);
  return 0;
}

} // namespace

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
  const std::string name = utf8::Encode(path);
  std::uint32_t refused = 0;
  ListLock = LockedForReading(name, refused);
  if (refused != 0)
    return {InvalidHandle, refused};
  const int truncated = ListLock >= 0 ? O_TRUNC : 0;
  const int fd = open(
      name.c_str(),
      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | truncated, 0666);
  if (fd < 0) {
    ReleaseListLock();
    return {InvalidHandle, OpenErrorCode(name, errno)};
  }
  if (ListLock < 0)
    refused = ClaimListFile(fd);
  if (refused == 0)
    refused = WaitOnWrites(fd);
  if (refused != 0) {
    close(fd);
    ReleaseListLock();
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
  const bool list = handle == ListRoom.handle;
  const bool closed = close(Descriptor(handle)) == 0;
  const int closeError = errno;
  if (list) {
    ListRoom = Reservation{};
    ReleaseListLock();
  }
  if (!closed && flushed.error == 0)
    return {0, WindowsErrorCode(closeError, Direction::Write)};
  return {0, flushed.error};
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
