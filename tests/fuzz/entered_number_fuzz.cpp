// Reading the typed number from arbitrary bytes on the standard input
// channel. The first byte sets how the fake system delivers them: the size of
// each read, and how the data ends (no more bytes, a broken pipe, or a failing
// read).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "fake_platform.h"
#include "fuzz_support.h"
#include "max_input.h"

namespace {

using fuzz::Require;

constexpr char CtrlZ = 26;
constexpr std::size_t MaxNumeralLength = 32;

bool IsAboveBlank(char c) {
  return static_cast<unsigned char>(c) > ' ';
}

// What the reading rules make of the input: the numeral (none when the input
// ends first), what stays unread, and whether the reading ran into the end of
// the data the system delivers.
struct Reading {
  std::optional<std::string> numeral;
  std::string unread;
  bool reachesEndOfData;
};

Reading ExpectedReading(std::string_view input) {
  // A Ctrl-Z ends the input wherever it stands.
  const std::string_view data = input.substr(0, input.find(CtrlZ));
  const bool ctrlZ = data.size() < input.size();
  std::size_t i = 0;
  while (i < data.size() && !IsAboveBlank(data[i]))
    ++i;
  if (i == data.size())
    return {std::nullopt, "", !ctrlZ};
  const std::size_t start = i;
  while (i < data.size() && IsAboveBlank(data[i]) &&
         i - start < MaxNumeralLength)
    ++i;
  const std::string numeral(data.substr(start, i - start));
  const std::size_t lineEnd = data.find('\n', i);
  if (lineEnd == std::string_view::npos)
    return {numeral, "", !ctrlZ};
  return {numeral, std::string(data.substr(lineEnd + 1)), false};
}

// The first byte: bits 0-5 the read size (63 meaning unlimited), bit 6 a
// broken pipe at the end, bit 7 a failing read at the end.
void SetUpSystem(std::uint8_t setting, std::string_view input) {
  fake::Reset();
  console::CloseChannels();
  fake::State &system = fake::System();
  system.input = input;
  const std::uint32_t size = setting & 0x3F;
  system.inputChunk = size == 0x3F ? 1u << 20 : size + 1;
  if (setting & 0x80)
    system.inputError = platform::error::ReadFault;
  else if (setting & 0x40)
    system.inputError = platform::error::BrokenPipe;
}

std::string ReadAllLeft() {
  std::string left;
  for (int c = console::PeekChar(); c >= 0; c = console::PeekChar()) {
    left += static_cast<char>(c);
    console::TakeChar();
  }
  return left;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view input(reinterpret_cast<const char *>(data) + 1,
                               size - 1);
  SetUpSystem(data[0], input);
  const Reading expected = ExpectedReading(input);

  const std::int64_t value = maxinput::ReadEnteredNumber();
  const std::int32_t code = console::IoErrorCode;
  console::IoErrorCode = 0;
  Require(ReadAllLeft() == expected.unread,
          "the numeral and the rest of its line are taken, nothing more");
  console::IoErrorCode = 0;

  const bool readFails =
      expected.reachesEndOfData &&
      fake::System().inputError == platform::error::ReadFault;
  const std::optional<std::int64_t> parsed =
      expected.numeral
          ? maxinput::ParseInt64(platform::FromAnsi(*expected.numeral))
          : std::optional<std::int64_t>(0);
  if (parsed)
    Require(value == *parsed, "the value is what the numeral reader says");
  // When a read fails as well, either code may be the one left pending.
  const bool codeExpected =
      (code == 0 && parsed && !readFails) ||
      (code == console::InvalidNumericInput && !parsed) ||
      (code == static_cast<std::int32_t>(platform::error::ReadFault) &&
       readFails);
  Require(codeExpected, "the error code is 106 exactly for a bad numeral, "
                        "or that of a failing read");
  return 0;
}
