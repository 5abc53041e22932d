// What the files of the Windows layer share among themselves; nothing outside
// the layer includes it.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace platform::layer {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline HANDLE AsHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

inline const wchar_t *Wide(const char16_t *text) {
  return reinterpret_cast<const wchar_t *>(text);
}

// Records the module's name for ReportedModuleName (executable_path.cpp).
void RecordReportedModuleName();

// The console events that end the process cut the list back to whole lines
// first (console_events.cpp): the handler set at start, and the list's
// handle given while it is open and written, InvalidHandle once it is
// closing.
void HandleConsoleEvents();
void CutListOnStop(Handle list);

} // namespace platform::layer
