#include "output/prime_list.h"

#include <charconv>

#include "failure.h"
#include "max_input.h"
#include "platform/platform.h"
#include "sieve/sieve.h"

namespace output {

std::uint32_t PrimeCount = 0;
std::u16string ListFileName;

namespace {

constexpr std::size_t LineBufferSize = 1024;

platform::Handle ListFileHandle = platform::InvalidHandle;
std::string LineBuffer;
char *LinePos = nullptr;
std::int32_t BufferUsed = 0;
std::int32_t LineReserve = 0;
std::string NumberText;
std::int32_t NumberLength = 0;

// The most bytes one line can take: the digits of the largest signed 32-bit
// number, then CR LF.
std::int32_t WorstLineLength() {
  return static_cast<std::int32_t>(std::to_string(INT32_MAX).size()) + 2;
}

[[gnu::noinline]] void WriteToList(const char *bytes, std::int32_t count) {
  const platform::IoResult written = platform::WriteFile(
      ListFileHandle, bytes, static_cast<std::uint32_t>(count));
  if (written.error != 0)
    failure::RaiseInOutError(static_cast<std::int32_t>(written.error),
                             __builtin_return_address(0));
}

// Closes the file when the protected block is left, normally or by a failure.
struct ClosingStep {
  ~ClosingStep() {
    if (ListFileHandle != platform::InvalidHandle)
      platform::CloseFile(ListFileHandle);
    ListFileHandle = platform::InvalidHandle;
  }
};

void FlushLines() {
  WriteToList(LineBuffer.data(), BufferUsed);
  LinePos = LineBuffer.data();
  BufferUsed = 0;
}

void AddLine(std::uint32_t prime) {
  if (BufferUsed + LineReserve > static_cast<std::int32_t>(LineBufferSize))
    FlushLines();
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, prime).ptr;
  NumberText.assign(digits, end);
  NumberLength = static_cast<std::int32_t>(NumberText.size());
  LinePos = std::copy(NumberText.begin(), NumberText.end(), LinePos);
  *LinePos++ = '\r';
  *LinePos++ = '\n';
  BufferUsed += NumberLength + 2;
}

void WriteList() {
  PrimeCount = 1;
  LineBuffer = "2\r\n";
  WriteToList(LineBuffer.data(), 3);
  LineBuffer.assign(LineBufferSize, '\0');
  LinePos = LineBuffer.data();
  BufferUsed = 0;
  LineReserve = WorstLineLength();
  const std::uint32_t max = maxinput::MaxNumber;
  // The candidate is 64-bit so that the scan ends after 4294967295.
  for (std::uint64_t n = 3; n <= max; n += 2) {
    if (!sieve::TestBit(static_cast<std::uint32_t>(n)))
      continue;
    ++PrimeCount;
    AddLine(static_cast<std::uint32_t>(n));
  }
  if (BufferUsed > 0)
    WriteToList(LineBuffer.data(), BufferUsed);
}

} // namespace

std::u16string ListFileNameFor(std::u16string_view executablePath,
                               std::u16string_view delimiters) {
  std::u16string stops(delimiters);
  stops += u'.';
  const std::size_t found = executablePath.find_last_of(stops);
  std::u16string_view kept = executablePath;
  if (found != std::u16string_view::npos && executablePath[found] == u'.')
    kept = executablePath.substr(0, found);
  return std::u16string(kept) + u".txt";
}

[[gnu::noinline]] void OutputPhase() {
  ListFileName =
      ListFileNameFor(platform::ExecutablePath(), platform::PathDelimiters());
  const platform::CreateResult created = platform::CreateListFile(ListFileName);
  ListFileHandle = created.handle;
  ClosingStep closing;
  if (created.error != 0)
    failure::RaiseInOutError(static_cast<std::int32_t>(created.error),
                             __builtin_return_address(0));
  WriteList();
}

void ReleaseTexts() {
  ListFileName = std::u16string();
  LineBuffer = std::string();
  NumberText = std::string();
}

} // namespace output
