// The running executable's path on Windows, as the system gives it for the
// process's own module.
#include <algorithm>

#include "platform/windows/layer.h"

namespace platform {

namespace {

// Room for the executable's path in the first try, and the most units a
// Windows path can have (with its terminating NUL).
constexpr DWORD FirstPathRoom = 262;
constexpr DWORD LargestPathRoom = 32768;

// The module's name for the failure report, in the OEM code page: a file
// name has 255 units at most, two bytes each in a double-byte code page.
char ReportedName[512];
std::size_t ReportedLength = 0;

// A path of `size` units or more may have been cut to fit.
std::u16string ModulePath(DWORD room, DWORD size, bool &filled) {
  std::u16string path(room, u'\0');
  const DWORD length = GetModuleFileNameW(
      nullptr, reinterpret_cast<wchar_t *>(path.data()), size);
  filled = length >= size;
  path.resize(length);
  return path;
}

} // namespace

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

// Made on the stack, as the start of the process can: the heap may have no
// room left for anything.
void layer::RecordReportedModuleName() {
  wchar_t path[LargestPathRoom];
  const DWORD length = GetModuleFileNameW(nullptr, path, LargestPathRoom);
  if (length == 0 || length >= LargestPathRoom)
    return;
  DWORD start = length;
  while (start > 0 && PathDelimiters().find(static_cast<char16_t>(
                          path[start - 1])) == std::u16string_view::npos)
    --start;
  const int bytes = WideCharToMultiByte(
      CP_OEMCP, 0, path + start, static_cast<int>(length - start), ReportedName,
      sizeof ReportedName, nullptr, nullptr);
  ReportedLength = bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::string_view ReportedModuleName() {
  return {ReportedName, ReportedLength};
}

} // namespace platform
