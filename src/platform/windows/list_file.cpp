// The list file on Windows: made anew for the run, opened for this run
// alone, its writes gathered into mebibyte system writes, its room reserved,
// and, where its volume stores less than it acknowledged, cut back to whole
// lines or removed.
#include <utility>

#include "platform/gathered_writes.h"
#include "platform/windows/layer.h"

namespace platform {

using layer::AsHandle;
using layer::Wide;

namespace {

// The list file: its name, which file it is, the bytes written to it, and
// whether it lies on a remote volume, whose server may report write errors
// late or store less than it acknowledged.
struct ListState {
  Handle handle = InvalidHandle;
  std::u16string name;
  BY_HANDLE_FILE_INFORMATION identity{};
  std::uint64_t written = 0;
  bool disk = false;
  bool remote = false;
};

ListState TheList;

void ForgetList() {
  // Swapping with an empty text frees its memory; assigning would keep it.
  std::u16string().swap(TheList.name);
  TheList = ListState{};
}

IoResult WriteAll(Handle handle, const void *data, std::uint32_t size) {
  const char *bytes = static_cast<const char *>(data);
  std::uint32_t done = 0;
  std::uint32_t failure = 0;
  while (done < size && failure == 0) {
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle), bytes + done, size - done, &put,
                     nullptr))
      failure = GetLastError();
    else if (put == 0)
      failure = error::DiskFull; // asking again would only spin
    done += put;
  }
  if (handle == TheList.handle)
    TheList.written += done;
  return {done, failure};
}

bool SetPosition(HANDLE file, std::uint64_t at) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(at);
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

// The end of the last whole line among the first `size` bytes of the file,
// searched from the end; false where they cannot be read.
bool LastLineEnd(HANDLE file, std::uint64_t size, std::uint64_t &end) {
  char chunk[4096];
  while (size > 0) {
    const std::uint64_t from = size > sizeof chunk ? size - sizeof chunk : 0;
    const auto wanted = static_cast<DWORD>(size - from);
    DWORD got = 0;
    if (!SetPosition(file, from) ||
        !::ReadFile(file, chunk, wanted, &got, nullptr) || got != wanted)
      return false;
    for (DWORD at = wanted; at > 0; --at)
      if (chunk[at - 1] == '\n') {
        end = from + at;
        return true;
      }
    size = from;
  }
  end = 0;
  return true;
}

// Cuts the list back to whole lines within what the file system holds:
// `length` (the end of the last whole line written) where it holds that
// much, else the end of the last line it holds. A list that cannot be cut
// is removed when it is closed, so that no damaged list is left. The
// failure's own error is what the caller reports; a failed cut would add
// nothing to it.
void CutList(HANDLE file, std::uint64_t length) {
  if (!TheList.disk)
    return;
  LARGE_INTEGER stored{};
  std::uint64_t kept = length;
  const bool cut =
      GetFileSizeEx(file, &stored) &&
      (static_cast<std::uint64_t>(stored.QuadPart) >= length ||
       LastLineEnd(file, static_cast<std::uint64_t>(stored.QuadPart), kept)) &&
      SetPosition(file, kept) && SetEndOfFile(file);
  if (!cut) {
    FILE_DISPOSITION_INFO removed{};
    removed.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &removed,
                               sizeof removed);
  }
}

void CutBack(Handle handle, std::uint64_t length) {
  CutList(AsHandle(handle), length);
}

// Delete access lets a list that cannot be cut back be removed.
HANDLE OpenListFile(const wchar_t *name, DWORD disposition) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool OnRemoteVolume(const wchar_t *name) {
  wchar_t volume[MAX_PATH + 1];
  return GetVolumePathNameW(name, volume, MAX_PATH + 1) &&
         GetDriveTypeW(volume) == DRIVE_REMOTE;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a,
              const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The size that the file of the list's name has once it is closed: what the
// file system reports then, not what the handle saw.
std::uint32_t ClosedListFault() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!TheList.disk || !GetFileAttributesExW(Wide(TheList.name.c_str()),
                                             GetFileExInfoStandard, &data))
    return 0;
  const std::uint64_t size =
      (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return size < TheList.written ? error::WriteFault : 0;
}

// After a failed close, or a size found short once the list is closed, the
// list is opened again to be cut, where its name still leads to it.
void CutClosedList() {
  if (!TheList.disk)
    return;
  const HANDLE file = OpenListFile(Wide(TheList.name.c_str()), OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE)
    return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) &&
      SameFile(info, TheList.identity))
    CutList(file, TheList.written);
  CloseHandle(file);
}

// A remote volume's server reports write errors late: flushed while the
// list is open, the error comes where the list can be cut. On every volume
// the size is checked once: none may end a run as complete while it holds
// less than was written.
std::uint32_t SettleList(Handle handle) {
  if (!TheList.disk)
    return 0;
  const HANDLE file = AsHandle(handle);
  std::uint32_t failure = 0;
  LARGE_INTEGER stored{};
  if (TheList.remote && !FlushFileBuffers(file))
    failure = GetLastError();
  else if (GetFileSizeEx(file, &stored) &&
           static_cast<std::uint64_t>(stored.QuadPart) < TheList.written)
    failure = error::WriteFault;
  if (failure != 0)
    CutList(file, TheList.written);
  return failure;
}

// The lock does not wait. Windows itself refuses a second open of the list
// by its share mode; the lock is for the Linux build of the program started
// beside this one under wine, whose server maps the lock onto a POSIX
// record lock over the whole file, which the Linux program's own lock meets.
// A file that cannot be locked at all (a device, a file system without
// locks) is taken as it is.
std::uint32_t LockWholeFile(HANDLE file) {
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &whole) ||
      GetLastError() != ERROR_LOCK_VIOLATION)
    return 0;
  return error::SharingViolation;
}

// An old list is emptied only once it is locked, so that a run that holds it
// keeps every line. Only a disk file with something in it is cut: ext4
// writes out every page of a file cut to length 0 at its close, which at the
// largest maximum holds the close up for over half a second.
std::uint32_t EmptyOldList(HANDLE file) {
  LARGE_INTEGER size{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) ||
      size.QuadPart == 0 || SetEndOfFile(file))
    return 0;
  return GetLastError();
}

// The list file, opened unshared (a new one made, an old one opened as it
// is), locked, then emptied: nothing in an old list is cut before this run
// holds it. CREATE_ALWAYS would cut it first, and wine cuts even a file it
// has just made.
HANDLE OpenLockedAndEmptied(const wchar_t *name, std::uint32_t &failure) {
  const HANDLE file = OpenListFile(name, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    failure = GetLastError();
    return file;
  }
  const bool old = GetLastError() == ERROR_ALREADY_EXISTS;
  failure = LockWholeFile(file);
  if (failure == 0 && old)
    failure = EmptyOldList(file);
  if (failure == 0)
    return file;
  CloseHandle(file);
  return INVALID_HANDLE_VALUE;
}

bool IsList(Handle handle) {
  return handle == TheList.handle;
}

// An event from here on leaves the list to the close sequence, which has
// written all of it or cuts it back after a failure.
std::uint32_t Close(Handle handle) {
  if (IsList(handle))
    layer::CutListOnStop(InvalidHandle);
  return CloseHandle(AsHandle(handle)) ? 0 : GetLastError();
}

} // namespace

CreateResult CreateListFile(std::u16string_view path) {
  if (!TakeListWriteRoom())
    return {InvalidHandle, error::NotEnoughMemory};
  std::u16string name(path);
  std::uint32_t failure = 0;
  const HANDLE file = OpenLockedAndEmptied(Wide(name.c_str()), failure);
  if (file == INVALID_HANDLE_VALUE)
    return {InvalidHandle, failure};
  const Handle handle = reinterpret_cast<Handle>(file);
  ListWrites().Start(handle);
  // The name is taken over, as it is: a copy made once an old list is
  // emptied could fail for memory.
  TheList = ListState{handle, std::move(name)};
  TheList.disk = GetFileType(file) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(file, &TheList.identity);
  TheList.remote = TheList.disk && OnRemoteVolume(Wide(TheList.name.c_str()));
  if (TheList.disk)
    layer::CutListOnStop(handle);
  return {handle, 0};
}

// The allocation size reserves clusters without moving the end of file, so
// an ended or failed run never leaves a file longer than its lines.
void ReserveFileSpace(Handle handle, std::uint64_t bytes) {
  if (handle == InvalidHandle || bytes == 0)
    return;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  SetFileInformationByHandle(AsHandle(handle), FileAllocationInfo, &allocation,
                             sizeof allocation);
}

constinit const FileCalls ListFileCalls = {WriteAll, CutBack, AllocateZeroed,
                                           Release};
constinit const CloseCalls ListCloseCalls = {
    IsList, SettleList, Close, ClosedListFault, CutClosedList, ForgetList};

} // namespace platform
