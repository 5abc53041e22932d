// The process on Windows: its start and end, its command line, the standard
// handles and their text in the system's code pages, the performance counter,
// the debugger's offer and the image's address. System error codes come from
// GetLastError as they are.
#include "platform/windows/layer.h"

namespace platform {

using layer::AsHandle;
using layer::Wide;

namespace {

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

} // namespace

void StartProcess(int, char **) {
  layer::RecordReportedModuleName();
  layer::HandleConsoleEvents();
}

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

} // namespace platform
