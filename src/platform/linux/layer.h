// What the files of the Linux layer share among themselves; nothing outside
// the layer includes it.
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace platform::layer {

inline constexpr int StandardDescriptors = 3;

inline int Descriptor(Handle handle) {
  return static_cast<int>(handle);
}

inline bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether standard descriptor `fd` was closed when the process started
// (process.cpp).
bool ClosedAtStart(int fd);

// The signals that end the process from outside cut the list back to whole
// lines first (stop_signals.cpp): their handlers set at start, and the list's
// descriptor given while it is open and written, -1 once it is closing.
void HandleStopSignals();
void CutListOnStop(int fd);

// Takes the executable's path for ExecutablePath, from /proc or else from the
// command's own name (executable_path.cpp).
void RecordExecutablePath(const char *commandName);

// Whether `file` is the program's own, as its path at start-up leads to it
// (executable_path.cpp).
bool IsOwnProgram(const struct stat &file);

} // namespace platform::layer
