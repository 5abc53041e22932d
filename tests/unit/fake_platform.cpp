/*
 * Implements the platform layer over one shared State that tests set and inspect. Reads hand out
 * the input string in pieces no larger than inputChunk and record how much output was written by
 * then. Writes to the output, error and list handles append to strings of their own. List-file
 * writes, allocations and counter readings are counted, so a test can make the Nth one fail or can
 * supply the values returned. Reset replaces the State, but the list write space lies outside it
 * and keeps its bytes.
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
constexpr platform::Handle ListHandle = 20;
std::vector<char> Space(platform::WriteSpaceBytes);

// The write is counted before the check, so failWriteNumber names the 1-based write that fails
// with DiskFull, and that write adds nothing to file. With failWriteNumber 0 no write fails, since
// the count is at least 1 here.
platform::IoResult WriteToList(const char *bytes, std::uint32_t size) {
  TheSystem.fileWrites.push_back(size);
  if (TheSystem.fileWrites.size() == TheSystem.failWriteNumber)
    return {0, platform::error::DiskFull};
  TheSystem.file.append(bytes, size);
  return {size, 0};
}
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
  return TheSystem.arguments;
}

// Every channel but Input and Output gets the error handle, Error included.
Handle StdHandle(StdChannel channel) {
  switch (channel) {
  case StdChannel::Input:
    return fake::InputHandle;
  case StdChannel::Output:
    return fake::OutputHandle;
  case StdChannel::Error:
    break;
  }
  return fake::ErrorHandle;
}

// Every handle but input and output reports a character device, the error and list handles
// included.
HandleType FileType(Handle handle) {
  if (handle == fake::InputHandle)
    return TheSystem.inputType;
  if (handle == fake::OutputHandle)
    return TheSystem.outputType;
  return HandleType::Char;
}

// The read is recorded even when it returns nothing. Once the input is used up, each read gives 0
// bytes with inputError, so with inputError 0 it looks like end of input.
IoResult ReadFile(Handle, void *buffer, std::uint32_t size) {
  TheSystem.outputAtReads.push_back(TheSystem.output.size());
  const std::size_t left = TheSystem.input.size() - TheSystem.inputPosition;
  if (left == 0)
    return {0, TheSystem.inputError};
  // For example, 5 bytes left, a 4096-byte buffer and inputChunk 3 give 3 bytes.
  const std::size_t count =
      std::min<std::size_t>({left, size, TheSystem.inputChunk});
  std::memcpy(buffer, TheSystem.input.data() + TheSystem.inputPosition, count);
  TheSystem.inputPosition += count;
  return {static_cast<std::uint32_t>(count), 0};
}

IoResult WriteFile(Handle handle, const void *data, std::uint32_t size) {
  const char *bytes = static_cast<const char *>(data);
  if (handle == fake::OutputHandle) {
    TheSystem.outputWrites.push_back(size);
    // The write is counted even when it fails, and then nothing reaches output.
    if (TheSystem.outputError != 0)
      return {0, TheSystem.outputError};
    TheSystem.output.append(bytes, size);
  } else if (handle == fake::ErrorHandle) {
    TheSystem.error.append(bytes, size);
  } else {
    return fake::WriteToList(bytes, size);
  }
  return {size, 0};
}

// The space is exactly as large as the layer promises, so that the sanitizers
// catch a byte made beyond it.
char *ListWriteSpace(Handle handle) {
  return handle == fake::ListHandle ? fake::Space.data() : nullptr;
}

// The sizes are consecutive runs from the start of Space, and made is the total bytes made there.
// For example, sizes {10, 20} with made 35 write 10 then 20 bytes, then move the 5 left over to
// the front. A failing write returns at once and moves nothing.
IoResult WriteFromSpace(Handle, std::span<const std::uint32_t> sizes,
                        std::uint32_t made) {
  const char *bytes = fake::Space.data();
  for (const std::uint32_t size : sizes) {
    const IoResult written = fake::WriteToList(bytes, size);
    if (written.error != 0)
      return written;
    bytes += size;
    made -= size;
  }
  std::memmove(fake::Space.data(), bytes, made);
  return {};
}

CreateResult CreateListFile(std::u16string_view path) {
  TheSystem.createdPath = path;
  if (TheSystem.createError != 0)
    return {InvalidHandle, TheSystem.createError};
  TheSystem.file.clear();
  return {fake::ListHandle, 0};
}

IoResult CloseFile(Handle) {
  ++TheSystem.closes;
  return {};
}

bool TakeListWriteRoom() {
  return true;
}
void ReleaseListWriteRoom() {}

std::u16string ExecutablePath() {
  return TheSystem.executablePath;
}
std::string_view ReportedModuleName() {
  return TheSystem.reportedModuleName;
}
std::u16string_view PathDelimiters() {
  return u"\\:/";
}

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
  // The counter rises before the compare, so failAllocationNumber is 1-based and 0 never fails.
  // liveAllocations counts only blocks actually obtained.
  if (++TheSystem.allocations == TheSystem.failAllocationNumber)
    return nullptr;
  void *memory = std::calloc(bytes, 1);
  TheSystem.liveAllocations += memory != nullptr ? 1 : 0;
  return memory;
}
void Release(void *memory, std::size_t) {
  TheSystem.liveAllocations -= memory != nullptr ? 1 : 0;
  std::free(memory);
}

std::int64_t CounterFrequency() {
  return TheSystem.frequency;
}
// The readings are returned in order, then 0 once the list is used up.
std::int64_t CounterReading() {
  if (TheSystem.nextReading < TheSystem.readings.size())
    return TheSystem.readings[TheSystem.nextReading++];
  return 0;
}

void OfferToDebugger(const void *) {}

std::uintptr_t ImageOffset(const void *) {
  return 0x1234;
}

void ReserveFileSpace(Handle, std::uint64_t bytes) {
  TheSystem.reservations.push_back(bytes);
}

// Read while the kernels are chosen, before any test sets the fake system.
std::array<std::uint64_t, 2> ProcessorCapabilities() {
  return {};
}
CacheSizes ProcessorCaches() {
  return {};
}

} // namespace platform
