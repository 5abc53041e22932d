// Writes and the list file on Linux: the list claimed for this run
// alone and locked while it is written (an old list locked before it is
// opened for writing, and opened through the locked descriptor), its room
// reserved a step ahead of the writes, its writes gathered into mebibyte
// system writes, and after a failure cut back to the whole lines that the
// file system really holds, or removed.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

#include "platform/gathered_writes.h"
#include "platform/linux/error_codes.h"
#include "platform/linux/layer.h"
#include "platform/linux/utf8.h"
#include "platform/platform.h"

namespace platform {

using layer::Descriptor;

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

// The list file as it was made: its name, which file it is, and what its
// file system is like.
struct ListIdentity {
  std::string name;
  struct stat file {};
  bool regular = false;
  // The file system reports write errors late, at the sync or the close, or
  // stores less than it acknowledged: network and FUSE file systems.
  bool lateErrors = false;
};

ListIdentity TheList;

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

// Network and FUSE file systems, told apart by the type that fstatfs gives.
bool ReportsErrorsLate(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0)
    return false;
  switch (static_cast<unsigned long>(info.f_type)) {
  case FUSE_SUPER_MAGIC:
  case NFS_SUPER_MAGIC:
  case SMB_SUPER_MAGIC:
  case CIFS_SUPER_MAGIC:
  case SMB2_SUPER_MAGIC:
  case V9FS_MAGIC:
  case CEPH_SUPER_MAGIC:
  case AFS_SUPER_MAGIC:
  case AFS_FS_MAGIC:
  case CODA_SUPER_MAGIC:
  case NCP_SUPER_MAGIC:
    return true;
  default:
    return false;
  }
}

// The size that the file system holds for the file, asked of the server
// itself where there is one: a network or FUSE file system's cached size
// counts what was written, not what was stored.
std::optional<std::uint64_t> StoredSize(int fd) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &info) ==
          0 &&
      (info.stx_mask & STATX_SIZE) != 0)
    return info.stx_size;
  struct stat fallback;
  if (fstat(fd, &fallback) == 0)
    return static_cast<std::uint64_t>(fallback.st_size);
  return std::nullopt;
}

// The end of the last whole line among the first `size` bytes of the file
// that `reader` reads, searched from the end; nullopt where they cannot be
// read.
std::optional<std::uint64_t> LastLineEnd(int reader, std::uint64_t size) {
  char chunk[4096];
  while (size > 0) {
    const std::uint64_t from = size > sizeof chunk ? size - sizeof chunk : 0;
    const auto wanted = static_cast<ssize_t>(size - from);
    if (pread(reader, chunk, static_cast<std::size_t>(wanted),
              static_cast<off_t>(from)) != wanted)
      return std::nullopt;
    for (ssize_t at = wanted; at > 0; --at)
      if (chunk[at - 1] == '\n')
        return from + static_cast<std::uint64_t>(at);
    size = from;
  }
  return 0;
}

// The descriptor that holds the lock on an old list taken through read
// access alone, which the run keeps until the list is closed; -1 where there
// is no regular file to take, where reading it is not allowed, or where the
// lock needs write access (NFS takes a lock as a byte-range lock), and then
// the list is claimed after it is opened for writing.
int ListLock = -1;

std::string OwnDescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The length to which the list can be cut so that it keeps whole lines only,
// within what the file system holds: `length` (the end of the last whole
// line written) where it holds that much, else the end of the last line it
// holds.
std::optional<std::uint64_t> WholeLinesHeld(int fd, std::uint64_t length) {
  const std::optional<std::uint64_t> stored = StoredSize(fd);
  if (!stored)
    return std::nullopt;
  if (*stored >= length)
    return length;
  if (ListLock >= 0)
    return LastLineEnd(ListLock, *stored);
  const int reader =
      open(OwnDescriptorPath(fd).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (reader < 0)
    return std::nullopt;
  const std::optional<std::uint64_t> end = LastLineEnd(reader, *stored);
  close(reader);
  return end;
}

// Removes the file that `name` leads to (through links as well), where it is
// still `file`.
void RemoveIfStillNamed(const std::string &name, const struct stat &file) {
  char real[PATH_MAX];
  struct stat named;
  if (realpath(name.c_str(), real) != nullptr && stat(real, &named) == 0 &&
      layer::SameFile(named, file))
    unlink(real);
}

void RemoveList() {
  RemoveIfStillNamed(TheList.name, TheList.file);
}

// Cuts the list back to whole lines; a list that cannot be cut is removed,
// so that no damaged list is left. The failure's own error is what the
// caller reports; a failed cut would add nothing to it.
void CutList(int fd, std::uint64_t length) {
  if (!TheList.regular)
    return;
  // Writes still on their way land before the size is taken.
  if (TheList.lateErrors)
    fsync(fd);
  const std::optional<std::uint64_t> kept = WholeLinesHeld(fd, length);
  if (!kept || ftruncate(fd, static_cast<off_t>(*kept)) != 0)
    RemoveList();
}

void CutBack(Handle handle, std::uint64_t length) {
  CutList(Descriptor(handle), length);
}

// After a failed close the list is opened again to be cut, where its name
// still leads to it.
void CutClosedList() {
  if (!TheList.regular)
    return;
  const std::uint64_t length = ListRoom.written;
  const int fd =
      open(TheList.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && layer::SameFile(info, TheList.file))
    CutList(fd, length);
  else
    RemoveList();
  if (fd >= 0)
    close(fd);
}

// A redirect such as `sieve 100 > sieve.txt` would put the report in the
// list's place, or cut the input that the run is reading.
bool IsStandardHandle(const struct stat &file) {
  for (int fd = 0; fd < layer::StandardDescriptors; ++fd) {
    struct stat info;
    if (!layer::ClosedAtStart(fd) && fstat(fd, &info) == 0 &&
        layer::SameFile(info, file))
      return true;
  }
  return false;
}

// A file that the run holds already: a standard handle, or the program's own
// file, which a run started through the dynamic loader or an emulator has
// mapped as any other file (the system refuses to write a program that it
// started itself) and would cut under its own code.
bool InUse(const struct stat &file) {
  return IsStandardHandle(file) || layer::IsOwnProgram(file);
}

// What the list's name may lead to. In a sticky folder that others may
// write, as /tmp, anyone may put a name, such as a symlink or a hard link to
// a file of the runner's, for a run with more rights to write through; the
// folder's owner may remove any name in it anyway. There a symlink is
// followed only where the runner or the folder's owner made it, and a file
// named there is taken only where one of them owns it and it has no other
// name: nobody else can then remove or replace that name.
struct NameRules {
  bool shared = false;      // a sticky folder that others may write
  uid_t owner = 0;          // the folder's
  bool trustedLink = false; // the name is a symlink that may be followed
  std::uint32_t refused = 0;

  // Where the name is the file itself, no symlink may take its place between
  // the look and the open.
  int OpenFlags() const { return shared && !trustedLink ? O_NOFOLLOW : 0; }
};

bool Trusted(uid_t owner, const NameRules &rules) {
  return owner == geteuid() || owner == rules.owner;
}

NameRules RulesFor(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : name.substr(0, slash);
  struct stat info;
  constexpr mode_t SharedSticky = S_ISVTX | S_IWOTH;
  if (stat(folder.c_str(), &info) != 0 ||
      (info.st_mode & SharedSticky) != SharedSticky)
    return {};
  NameRules rules{true, info.st_uid};
  struct stat link;
  if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    rules.trustedLink = Trusted(link.st_uid, rules);
    if (!rules.trustedLink)
      rules.refused = error::AccessDenied;
  }
  return rules;
}

// A file named in a shared sticky folder that may have been put there for the
// run to write through. FIFOs and devices are taken as anywhere.
bool Planted(const struct stat &file, const NameRules &rules) {
  return rules.shared && !rules.trustedLink && S_ISREG(file.st_mode) &&
         (!Trusted(file.st_uid, rules) || file.st_nlink > 1);
}

// What keeps the run from taking the file at all, before any lock.
std::uint32_t Forbidden(const struct stat &file, const NameRules &rules) {
  if (Planted(file, rules))
    return error::AccessDenied;
  return InUse(file) ? error::SharingViolation : 0;
}

// Opening a FIFO for writing without waiting fails when no reader holds it:
// "no process is on the other end of the pipe". A name opened as no symlink
// that is one was put in a shared folder since it was looked at.
std::uint32_t OpenErrorCode(const std::string &name, int number,
                            const NameRules &rules) {
  struct stat info;
  if (number == ENXIO && stat(name.c_str(), &info) == 0 &&
      S_ISFIFO(info.st_mode))
    return error::PipeNotConnected;
  if (number == ELOOP && rules.OpenFlags() != 0)
    return error::AccessDenied;
  return WindowsErrorCode(number, Direction::Write);
}

// Opened without waiting, so that a FIFO that no reader holds fails at once.
// A file that another process holds a lease on (a file server's oplock or
// delegation) gives EWOULDBLOCK: it is opened again, waiting for the holder
// to give the lease up, as a shell's `>` waits.
int OpenWaitingOnLeases(const char *path, int flags, mode_t mode = 0) {
  const int fd = open(path, flags | O_NONBLOCK, mode);
  if (fd >= 0 || errno != EWOULDBLOCK)
    return fd;
  return open(path, flags, mode);
}

enum class Lock { Held, Refused, Missing };

// A record lock over the whole file, however long it grows, held by the
// open file description as flock's is: wine's server maps the Windows
// program's lock onto such a lock, so the Windows build started beside this
// one under wine meets it. A descriptor that only reads can hold only a
// shared one, which an exclusive lock meets all the same.
Lock TakeRecordLock(int fd) {
  struct flock whole {};
  whole.l_type =
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) == 0)
    return Lock::Held;
  return errno == EAGAIN || errno == EACCES ? Lock::Refused : Lock::Missing;
}

// The lock does not wait: a file that another run holds is refused, as
// Windows refuses a file opened unshared. Runs of this program meet each
// other's flock, and a Windows run under wine meets the record lock. A file
// system without locks leaves the lock missing, which is no failure.
Lock TakeLock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? Lock::Refused : Lock::Missing;
  return TakeRecordLock(fd) == Lock::Refused ? Lock::Refused : Lock::Held;
}

// What refuses the list file before anything in it is cut: what forbids it,
// or a lock that another run holds.
std::uint32_t Refusal(int fd, const struct stat &info, const NameRules &rules) {
  if (const std::uint32_t forbidden = Forbidden(info, rules))
    return forbidden;
  return TakeLock(fd) == Lock::Refused ? error::SharingViolation : 0;
}

// A file system that has no room for what an open or a cut of the old list
// needs: btrfs at a quota's limit, or an overlay that copies the old list up.
bool WantsRoom(int number) {
  return number == ENOSPC || number == EDQUOT;
}

// Makes the list file, opened for writing, this run's alone, then empties
// it. A character device (/dev/null, a terminal) is shared by nature and
// taken as it is. `noRoom` tells that the cut failed for want of room.
std::uint32_t ClaimListFile(int fd, const NameRules &rules, bool &noRoom) {
  struct stat info;
  if (fstat(fd, &info) != 0)
    return WindowsErrorCode(errno, Direction::Write);
  if (S_ISCHR(info.st_mode))
    return 0;
  if (const std::uint32_t refused = Refusal(fd, info, rules))
    return refused;
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
    noRoom = WantsRoom(errno);
    return WindowsErrorCode(errno, Direction::Write);
  }
  return 0;
}

// Locks an old list before it is opened for writing: opened for writing, a
// file of a lower overlayfs layer is first copied whole into the upper one,
// which O_TRUNC spares. `refused` tells why the list may not be taken.
int LockedForReading(const std::string &name, const NameRules &rules,
                     std::uint32_t &refused) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return -1;
  const int fd = OpenWaitingOnLeases(
      name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | rules.OpenFlags());
  if (fd < 0)
    return -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    refused = Forbidden(info, rules);
    if (refused == 0) {
      const Lock lock = TakeLock(fd);
      if (lock == Lock::Held)
        return fd;
      if (lock == Lock::Refused)
        refused = error::SharingViolation;
    }
  }
  close(fd);
  return -1;
}

void ReleaseListLock() {
  if (ListLock >= 0)
    close(ListLock);
  ListLock = -1;
}

void ForgetList() {
  ListRoom = Reservation{};
  ReleaseListLock();
  // Swapping with an empty text frees its memory; assigning would keep it.
  std::string().swap(TheList.name);
  TheList = ListIdentity{};
}

// Whether `name` still leads to the file open at `fd`.
bool StillNamed(const std::string &name, int fd) {
  struct stat named;
  struct stat opened;
  return stat(name.c_str(), &named) == 0 && fstat(fd, &opened) == 0 &&
         layer::SameFile(named, opened);
}

// Removes the file at `name` where it is still the one open at `fd`.
void RemoveIfStillOpen(const std::string &name, int fd) {
  struct stat opened;
  if (fstat(fd, &opened) == 0)
    RemoveIfStillNamed(name, opened);
}

// The locked old list, opened for writing through the locked descriptor and
// emptied, so that a file renamed into the list's place meanwhile is never
// cut or written: it is refused as a file that another run holds. -1 with
// `refused` unset where the list is to be made as where there is none: where
// no second descriptor can be had (no /proc, or no descriptor left), and
// where the old list has no room to be emptied, which is then removed.
int OpenLockedList(const std::string &name, std::uint32_t &refused) {
  if (!StillNamed(name, ListLock)) {
    refused = error::SharingViolation;
    return -1;
  }
  const int fd = OpenWaitingOnLeases(OwnDescriptorPath(ListLock).c_str(),
                                     O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && WantsRoom(errno))
    RemoveIfStillOpen(name, ListLock);
  if (fd >= 0 && !StillNamed(name, fd)) {
    close(fd);
    refused = error::SharingViolation;
    return -1;
  }
  return fd;
}

// Opened for writing only, and without waiting: a FIFO that no reader holds
// fails at once, where a read-write open would make the run its own reader
// and a write wait for ever. Nothing is cut before the file is this run's. A
// list that has no room to be emptied is removed and made anew, once.
int OpenNewList(const std::string &name, const NameRules &rules,
                std::uint32_t &refused) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = OpenWaitingOnLeases(
        name.c_str(),
        O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | rules.OpenFlags(), 0666);
    if (fd < 0) {
      refused = OpenErrorCode(name, errno, rules);
      return -1;
    }
    bool noRoom = false;
    refused = ClaimListFile(fd, rules, noRoom);
    if (refused == 0)
      return fd;
    if (noRoom)
      RemoveIfStillOpen(name, fd);
    close(fd);
    if (!noRoom)
      break;
  }
  return -1;
}

// The writes to a FIFO wait for its reader, as writes to a file wait for the
// disk; only the open must not.
std::uint32_t WaitOnWrites(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    return WindowsErrorCode(errno, Direction::Write);
  return 0;
}

// Takes the name over, as it is: a copy made once the list is emptied could
// fail for memory.
void Identify(std::string name, int fd) {
  TheList = ListIdentity{std::move(name)};
  if (fstat(fd, &TheList.file) != 0)
    return;
  TheList.regular = S_ISREG(TheList.file.st_mode);
  TheList.lateErrors = TheList.regular && ReportsErrorsLate(fd);
}

// On a file system that reports write errors late, the list is synced while
// it is still open, so that the error comes where the list can be cut. On
// every file system the size that it holds is checked once: none may end a
// run as complete while it holds less than was written.
std::uint32_t SettleList(Handle handle) {
  if (!TheList.regular)
    return 0;
  const int fd = Descriptor(handle);
  std::uint32_t failure = 0;
  if (TheList.lateErrors && fsync(fd) != 0)
    failure = WindowsErrorCode(errno, Direction::Write);
  else if (const std::optional<std::uint64_t> stored = StoredSize(fd);
           stored && *stored < ListRoom.written)
    failure = error::WriteFault;
  if (failure != 0)
    CutList(fd, ListRoom.written);
  return failure;
}

bool IsList(Handle handle) {
  return handle == ListRoom.handle;
}

// A signal from here on leaves the list to the close sequence, which has
// written all of it or cuts it back after a failure; the descriptor's number
// may be taken again once it is closed.
std::uint32_t Close(Handle handle) {
  if (IsList(handle))
    layer::CutListOnStop(-1);
  return close(Descriptor(handle)) == 0
             ? 0
             : WindowsErrorCode(errno, Direction::Write);
}

// The stored size was checked while the list was open: a close that
// succeeds leaves nothing more to find.
std::uint32_t ClosedListFault() {
  return 0;
}

} // namespace

CreateResult CreateListFile(std::u16string_view path) {
  if (!TakeListWriteRoom())
    return {InvalidHandle, error::NotEnoughMemory};
  std::string name = utf8::Encode(path);
  const NameRules rules = RulesFor(name);
  std::uint32_t refused = rules.refused;
  if (refused == 0)
    ListLock = LockedForReading(name, rules, refused);
  int fd = -1;
  if (ListLock >= 0) {
    fd = OpenLockedList(name, refused);
    if (fd < 0)
      ReleaseListLock();
  }
  if (fd < 0 && refused == 0)
    fd = OpenNewList(name, rules, refused);
  if (fd >= 0 && refused == 0)
    refused = WaitOnWrites(fd);
  if (refused != 0) {
    if (fd >= 0)
      close(fd);
    ReleaseListLock();
    return {InvalidHandle, refused};
  }
  Identify(std::move(name), fd);
  const Handle handle = static_cast<Handle>(fd);
  ListWrites().Start(handle);
  ListRoom = Reservation{handle};
  if (TheList.regular)
    layer::CutListOnStop(fd);
  return {handle, 0};
}

// The first step is reserved at once; the writes reserve the rest as they
// go (WriteAll).
void ReserveFileSpace(Handle handle, std::uint64_t bytes) {
  if (handle == InvalidHandle || handle != ListRoom.handle)
    return;
  ListRoom.size = bytes;
  ReserveAhead(0);
}

constinit const FileCalls ListFileCalls = {WriteAll, CutBack, AllocateZeroed,
                                           Release};
constinit const CloseCalls ListCloseCalls = {
    IsList, SettleList, Close, ClosedListFault, CutClosedList, ForgetList};

} // namespace platform
