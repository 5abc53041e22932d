// The console events that end the process (Ctrl-C, Ctrl-Break, the console
// window closed, the user logging off, the system shutting down): while the
// list is written, the handler cuts it back to its last whole line stored
// before the run ends, with the status that Windows gives a process ended by
// Ctrl-C. Windows runs the handler in a thread of its own, so the main
// thread is held still first: the list stops growing and the record of what
// it stored stays as the main thread left it.
#include <atomic>

#include "platform/gathered_writes.h"
#include "platform/windows/layer.h"

namespace platform {

using layer::AsHandle;

namespace {

// The list's handle while it is open, InvalidHandle before and after.
std::atomic<Handle> ListToCut{InvalidHandle};
static_assert(std::atomic<Handle>::is_always_lock_free);
HANDLE MainThread = nullptr;
// Each event gets a thread of its own: the first one ends the run.
std::atomic<bool> Ending{false};

// SuspendThread only asks; GetThreadContext returns once the thread has
// stopped. A thread inside a system write stops once the write is over.
void HoldMainThread() {
  if (MainThread == nullptr)
    return;
  SuspendThread(MainThread);
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(MainThread, &context);
}

// System calls only: the main thread may be held inside the C library with
// its locks taken. The list is only ever made shorter.
void CutListToWholeLines() {
  const Handle list = ListToCut;
  LARGE_INTEGER size{};
  if (list == InvalidHandle || !GetFileSizeEx(AsHandle(list), &size))
    return;
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  const std::uint64_t kept = ListStoredLines.WholeLinesOf(length);
  if (kept >= length)
    return;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(kept);
  SetFileInformationByHandle(AsHandle(list), FileEndOfFileInfo, &end,
                             sizeof end);
}

bool EndsTheProcess(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    return true;
  default:
    return false;
  }
}

// TerminateProcess, not ExitProcess: the held main thread may hold locks
// that the library's detach code would wait for.
BOOL WINAPI EndRun(DWORD event) {
  if (!EndsTheProcess(event))
    return FALSE;
  if (Ending.exchange(true))
    Sleep(INFINITE);
  HoldMainThread();
  CutListToWholeLines();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

} // namespace

// A Ctrl-C that the process inherited to ignore (a process group of its
// own) stays ignored: Windows calls no handler for it.
void layer::HandleConsoleEvents() {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &MainThread, THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT,
                  FALSE, 0);
  SetConsoleCtrlHandler(EndRun, TRUE);
}

void layer::CutListOnStop(Handle list) {
  ListToCut = list;
}

} // namespace platform
