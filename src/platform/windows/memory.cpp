// Zero-filled memory on Windows, in large pages where the process may have
// them.
#include "platform/windows/layer.h"

namespace platform {

namespace {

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

void *AllocateZeroed(std::size_t bytes) {
  if (void *large = LargePageMemory(bytes))
    return large;
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void Release(void *memory, std::size_t) {
  VirtualFree(memory, 0, MEM_RELEASE);
}

} // namespace platform
