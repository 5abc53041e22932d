/*
 * Serves the platform layer to the fuzz targets from memory. Standard input comes from State's
 * input string, writes to the error handle go to State's error string, and all other writes go to
 * output. Reset replaces the whole State, so a target calls it before setting the input, chunk
 * size and error. Process, command line, file, clock and address calls return fixed values.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {
State TheSystem;
constexpr platform::Handle InputHandle = 10;
constexpr platform::Handle OutputHandle = 11;
constexpr platform::Handle ErrorHandle = 12;
} // namespace

State &System() {
  return TheSystem;
}
void Reset() {
  TheSystem = State{};
}

} // namespace fake

namespace platform {

using fake::TheSystem;

void StartProcess(int, char **) {}
void ExitProcess(int status) {
  std::exit(status);
}

std::optional<std::u16string> WholeCommandLine() {
  return std::nullopt;
}
std::vector<std::u16string> SplitArguments() {
  return {};
}

Handle StdHandle(StdChannel channel) {
  switch (channel) {
  case StdChannel::Input:
    return fake::InputHandle;
  case StdChannel::Output:
    return fake::OutputHandle;
  case StdChannel::Error:
    break;
  }
  // Error, and any value outside the enum, get ErrorHandle.
  return fake::ErrorHandle;
}

HandleType FileType(Handle) {
  return HandleType::Pipe;
}

IoResult ReadFile(Handle, void *buffer, std::uint32_t size) {
  // With input "12345", inputChunk 2 and size 4096, the reads give 2, 2 and 1 bytes, then 0 bytes
  // with inputError. With inputError 0, that is a plain end of data.
  const std::size_t left = TheSystem.input.size() - TheSystem.inputPosition;
  if (left == 0)
    return {0, TheSystem.inputError};
  const std::size_t count =
      std::min<std::size_t>({left, size, TheSystem.inputChunk});
  std::memcpy(buffer, TheSystem.input.data() + TheSystem.inputPosition, count);
  TheSystem.inputPosition += count;
  return {static_cast<std::uint32_t>(count), 0};
}

IoResult WriteFile(Handle handle, const void *data, std::uint32_t size) {
  // Every handle but ErrorHandle, unknown ones included, writes to output.
  std::string &sink =
      handle == fake::ErrorHandle ? TheSystem.error : TheSystem.output;
  sink.append(static_cast<const char *>(data), size);
  return {size, 0};
}

CreateResult CreateListFile(std::u16string_view) {
  return {20, 0};
}
void CloseFile(Handle) {}

std::u16string ExecutablePath() {
  return u"/opt/sieve/sieve";
}
std::u16string_view PathDelimiters() {
  return u"\\:/";
}

// One char per code unit, with no code page.
std::string ToAnsi(std::u16string_view text) {
  return std::string(text.begin(), text.end());
}
std::string ToOem(std::u16string_view text) {
  return ToAnsi(text);
}
std::u16string FromAnsi(std::string_view bytes) {
  return std::u16string(bytes.begin(), bytes.end());
}

void *AllocateZeroed(std::size_t bytes) {
  return std::calloc(bytes, 1);
}
void Release(void *memory, std::size_t) {
  std::free(memory);
}

std::int64_t CounterFrequency() {
  return 1000000000;
}
std::int64_t CounterReading() {
  // The reading never moves, so any measured time is zero.
  return 0;
}

std::uintptr_t ImageOffset(const void *) {
  return 0;
}

} // namespace platform
