// The OS layer on Windows. System error codes come from GetLastError as they
// are; text is UTF-16 inside and goes through the system's code pages at the
// console.
#include <windows.h>

#include <algorithm>

#include "platform/gathered_writes.h"
#include "platform/platform.h"

namespace platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

HANDLE AsHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

const wchar_t *Wide(const char16_t *text) {
  return reinterpret_cast<const wchar_t *>(text);
}

// Room for the executable's path in the first try, and the most units a
// Windows path can have (with its terminating NUL).
constexpr DWORD FirstPathRoom = 262;
constexpr DWORD LargestPathRoom = 32768;

// The exception code that a failure of the run shows a debugger: one of the
// codes left to applications (bit 29 set).
constexpr DWORD FailureExceptionCode = 0xE0000001;

std::string ToCodePage(UINT codePage, std::u16string_view text) {
  if (text.empty())
    return {};
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, 0, Wide(text.data()), units,
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, Wide(text.data()), units, bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// A path of `size` units or more may have been cut to fit.
std::u16string ModulePath(DWORD room, DWORD size, bool &filled) {
  std::u16string path(room, u'\0');
  const DWORD length = GetModuleFileNameW(
      nullptr, reinterpret_cast<wchar_t *>(path.data()), size);
  filled = length >= size;
  path.resize(length);
  return path;
}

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
// `length` (the end of the last whole write) where it holds that much, else
// the end of the last line it holds. A list that cannot be cut is removed
// when it is closed, so that no damaged list is left. The failure's own
// error is what the caller reports; a failed cut would add nothing to it.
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

// The list file's writes, gathered into mebibyte system writes.
GatheredWrites ListWrites({WriteAll, CutBack, AllocateZeroed, Release});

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
bool ClosedListShort() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!TheList.disk || !GetFileAttributesExW(Wide(TheList.name.c_str()),
                                             GetFileExInfoStandard, &data))
    return false;
  const std::uint64_t size =
      (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return size < TheList.written;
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
std::uint32_t SettleList(HANDLE file) {
  if (!TheList.disk)
    return 0;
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

// A list file that is not there yet is made with CREATE_NEW: for
// CREATE_ALWAYS wine cuts the file it has just made to length 0 once more,
// and ext4 writes out every page of a file cut to 0 when it is closed, which
// held the close up for over half a second at the largest maximum. Any
// failure of the first try leaves the answer, and its error code, to
// CREATE_ALWAYS.
HANDLE CreateNewOrEmptied(const wchar_t *name) {
  const HANDLE file = OpenListFile(name, CREATE_NEW);
  if (file != INVALID_HANDLE_VALUE)
    return file;
  return OpenListFile(name, CREATE_ALWAYS);
}

// Large pages need the privilege to lock memory, which ordinary accounts
// lack; false when the process does not hold it.
bool EnableLockMemoryPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(),
                        TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Without the privilege the adjustment "succeeds" and leaves
  // ERROR_NOT_ALL_ASSIGNED behind.
  const bool enabled =
      LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege",
                            &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return enabled;
}

// Large pages for the bitmap, where the process may have them: the system
// then maps it in a few large pages instead of one fault per 4 KiB page.
// nullptr where they cannot be had.
void *LargePageMemory(std::size_t bytes) {
  const SIZE_T page = GetLargePageMinimum();
  if (page == 0 || bytes < page || !EnableLockMemoryPrivilege())
    return nullptr;
  const SIZE_T rounded = (bytes + page - 1) / page * page;
  return VirtualAlloc(nullptr, rounded,
                      MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES,
                      PAGE_READWRITE);
}

} // namespace

void StartProcess(int, char **) {}

void ExitProcess(int status) {
  ::ExitProcess(static_cast<UINT>(status));
}

std::optional<std::u16string> WholeCommandLine() {
  return std::u16string(reinterpret_cast<const char16_t *>(GetCommandLineW()));
}

std::vector<std::u16string> SplitArguments() {
  return {};
}

Handle StdHandle(StdChannel channel) {
  static constexpr DWORD Channels[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                       STD_ERROR_HANDLE};
  const HANDLE handle = GetStdHandle(Channels[static_cast<int>(channel)]);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return InvalidHandle;
  return reinterpret_cast<Handle>(handle);
}

HandleType FileType(Handle handle) {
  if (handle == InvalidHandle)
    return HandleType::Unknown;
  switch (GetFileType(AsHandle(handle))) {
  case FILE_TYPE_CHAR:
    return HandleType::Char;
  case FILE_TYPE_DISK:
    return HandleType::Disk;
  case FILE_TYPE_PIPE:
    return HandleType::Pipe;
  default:
    return HandleType::Unknown;
  }
}

IoResult ReadFile(Handle handle, void *buffer, std::uint32_t size) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle), buffer, size, &got, nullptr))
    return {0, GetLastError()};
  return {got, 0};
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

CreateResult CreateListFile(std::u16string_view path) {
  const std::u16string name(path);
  const HANDLE file = CreateNewOrEmptied(Wide(name.c_str()));
  if (file == INVALID_HANDLE_VALUE)
    return {InvalidHandle, GetLastError()};
  const Handle handle = reinterpret_cast<Handle>(file);
  ListWrites.Start(handle);
  TheList = ListState{handle, name};
  TheList.disk = GetFileType(file) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(file, &TheList.identity);
  TheList.remote = TheList.disk && OnRemoteVolume(Wide(name.c_str()));
  return {handle, 0};
}

IoResult CloseFile(Handle handle) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  std::uint32_t failure = ListWrites.Finish(handle).error;
  const bool list = handle == TheList.handle;
  if (list && failure == 0)
    failure = SettleList(AsHandle(handle));
  if (!CloseHandle(AsHandle(handle)) && failure == 0) {
    failure = GetLastError();
    if (list)
      CutClosedList();
  } else if (list && failure == 0 && ClosedListShort()) {
    failure = error::WriteFault;
    CutClosedList();
  }
  if (list) {
    // Swapping with an empty text frees its memory; assigning would keep it.
    std::u16string().swap(TheList.name);
    TheList = ListState{};
  }
  return {0, failure};
}

// The first try gives room for 262 units with a size of 261. A path that
// fills the room may have been cut, and a cut path can name another file in
// another folder, so the call is repeated with more room until the path fits.
std::u16string ExecutablePath() {
  bool filled = false;
  DWORD size = FirstPathRoom - 1;
  std::u16string path = ModulePath(FirstPathRoom, size, filled);
  while (filled && size < LargestPathRoom) {
    size = std::min(size * 2, LargestPathRoom);
    path = ModulePath(size, size, filled);
  }
  return filled ? std::u16string() : path;
}

std::u16string_view PathDelimiters() {
  return u"\\:";
}

std::string ToAnsi(std::u16string_view text) {
  return ToCodePage(GetACP(), text);
}

std::string ToOem(std::u16string_view text) {
  return ToCodePage(CP_OEMCP, text);
}

std::u16string FromAnsi(std::string_view bytes) {
  if (bytes.empty())
    return {};
  const int count = static_cast<int>(bytes.size());
  const int units =
      MultiByteToWideChar(GetACP(), 0, bytes.data(), count, nullptr, 0);
  std::u16string text(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(GetACP(), 0, bytes.data(), count,
                      reinterpret_cast<wchar_t *>(text.data()), units);
  return text;
}

void *AllocateZeroed(std::size_t bytes) {
  if (void *large = LargePageMemory(bytes))
    return large;
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void Release(void *memory, std::size_t) {
  VirtualFree(memory, 0, MEM_RELEASE);
}

std::int64_t CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

std::int64_t CounterReading() {
  LARGE_INTEGER reading{};
  QueryPerformanceCounter(&reading);
  return reading.QuadPart;
}

// Only with a debugger attached: without one the filter may start the
// system's error reporting or a debugger, which would hold up a console run.
void OfferToDebugger(const void *site) {
  if (!IsDebuggerPresent())
    return;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = FailureExceptionCode;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = const_cast<void *>(site);
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers{&record, &context};
  UnhandledExceptionFilter(&pointers);
}

std::uintptr_t ImageOffset(const void *codeAddress) {
  if (codeAddress == nullptr)
    return 0;
  return reinterpret_cast<std::uintptr_t>(codeAddress) -
         reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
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

} // namespace platform
