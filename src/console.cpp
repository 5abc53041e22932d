/*
 * Buffers the standard output and input through 128-byte buffers and opens each handle only at its
 * first use. A failed read or write does not raise at once: it leaves its code in IoErrorCode.
 * PrintLine, ReadLine and FlushAtEndOfRun then turn a pending code into an EInOutError placed at
 * their own caller's return address, which is why they are kept out of line. The two fatal paths
 * flush, drop any pending code and write the report straight to the standard error handle,
 * bypassing the buffer.
 */
#include "console.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "platform/platform.h"

namespace console {

std::int32_t IoErrorCode = 0;

namespace {

constexpr std::uint32_t ChannelBufferSize = 128;
constexpr int EndOfInput = -1;
constexpr std::uint8_t CtrlZ = 26;

struct OutputChannel {
  bool opened = false;
  bool usable = false;
  bool flushEveryLine = false;
  platform::Handle handle = platform::InvalidHandle;
  std::uint8_t buffer[ChannelBufferSize];
  std::uint32_t used = 0;
};

struct InputChannel {
  bool opened = false;
  bool atEnd = false;
  platform::Handle handle = platform::InvalidHandle;
  std::uint8_t buffer[ChannelBufferSize];
  std::uint32_t position = 0;
  std::uint32_t filled = 0;
};

OutputChannel Output;
InputChannel Input;

// Writes what waits in the output buffer; false when the write fails, its
// code left in IoErrorCode.
bool SendWaitingOutput() {
  if (Output.used == 0)
    return true;
  const platform::IoResult written =
      platform::WriteFile(Output.handle, Output.buffer, Output.used);
  // The buffer counts as empty even when the write fails, so the same bytes are never sent twice
  // and the next write starts from an empty buffer.
  Output.used = 0;
  if (written.error != 0)
    IoErrorCode = static_cast<std::int32_t>(written.error);
  return written.error == 0;
}

void OpenOutputAtFirstUse() {
  if (Output.opened)
    return;
  Output.opened = true;
  Output.handle = platform::StdHandle(platform::StdChannel::Output);
  const platform::HandleType type = platform::FileType(Output.handle);
  // An Unknown handle type marks the channel unusable, and every later WriteBytes only sets
  // OutputCannotOpen. A Char handle, such as a console, makes each line go out at once, while
  // other handle types wait for a full buffer.
  Output.usable = type != platform::HandleType::Unknown;
  Output.flushEveryLine = type == platform::HandleType::Char;
}

void WriteBytes(std::string_view bytes) {
  OpenOutputAtFirstUse();
  if (!Output.usable) {
    IoErrorCode = OutputCannotOpen;
    return;
  }
  while (!bytes.empty()) {
    // Copies in parts and sends the buffer each time it fills; for example, 300 bytes into an
    // empty buffer go out as two 128-byte writes and leave 44 waiting.
    const std::size_t room = ChannelBufferSize - Output.used;
    const std::size_t part = std::min(room, bytes.size());
    std::copy_n(bytes.data(), part, Output.buffer + Output.used);
    Output.used += static_cast<std::uint32_t>(part);
    bytes.remove_prefix(part);
    if (Output.used == ChannelBufferSize)
      FlushOutput();
  }
}

std::string DecimalText(std::uint64_t magnitude, bool negative) {
  // Twenty digits hold the largest 64-bit value; the sign is added outside this buffer.
  char digits[21];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  return (negative ? "-" : "") + std::string(digits, end);
}

std::string PieceBytes(const Piece &piece) {
  switch (piece.kind) {
  case Piece::Kind::Text:
    return platform::ToAnsi(piece.text);
  case Piece::Kind::Unsigned:
    return DecimalText(piece.unsignedValue, false);
  case Piece::Kind::Signed:
    break;
  }
  const bool negative = piece.signedValue < 0;
  // Negating in unsigned arithmetic gives the magnitude of the most negative value,
  // 9223372036854775808, which signed negation could not hold.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(piece.signedValue)
               : static_cast<std::uint64_t>(piece.signedValue);
  return DecimalText(magnitude, negative);
}

void IoCheckAt(const void *site) {
  if (IoErrorCode == 0)
    return;
  // The code is cleared before raising, so a later check does not raise the same failure a second
  // time.
  const std::int32_t code = IoErrorCode;
  IoErrorCode = 0;
  failure::RaiseInOutError(code, site);
}

void OpenInputAtFirstUse() {
  if (Input.opened)
    return;
  Input.opened = true;
  Input.handle = platform::StdHandle(platform::StdChannel::Input);
  // An unusable input handle leaves InputCannotOpen pending and makes every peek give the end of
  // input.
  if (platform::FileType(Input.handle) == platform::HandleType::Unknown) {
    IoErrorCode = InputCannotOpen;
    Input.atEnd = true;
  }
}

// Refills the buffer when it is used up; false at the end of input. What
// waits in the output buffer goes out first: the prompt must reach a pipe
// before the program waits for the answer. A prompt that cannot be written
// ends the input there: the I/O check after the read reports the failure at
// once, where the read would wait for a line that nobody has seen asked for.
bool FillInput() {
  if (Input.position < Input.filled)
    return true;
  if (!SendWaitingOutput())
    return false;
  const platform::IoResult read =
      platform::ReadFile(Input.handle, Input.buffer, ChannelBufferSize);
  // A broken pipe is a plain end of input with no code pending; any other failed read also ends
  // the input but leaves its code for the check.
  if (read.error != 0 && read.error != platform::error::BrokenPipe)
    IoErrorCode = static_cast<std::int32_t>(read.error);
  Input.position = 0;
  Input.filled = read.error == 0 ? read.count : 0;
  return Input.filled > 0;
}

std::u16string ModuleName() {
  const std::u16string path = platform::ExecutablePath();
  const std::size_t cut = path.find_last_of(platform::PathDelimiters());
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

void WriteToStdError(std::string_view bytes) {
  const platform::Handle error =
      platform::StdHandle(platform::StdChannel::Error);
  platform::WriteFile(error, bytes.data(),
                      static_cast<std::uint32_t>(bytes.size()));
}

} // namespace

[[gnu::noinline]] void PrintLine(std::initializer_list<Piece> pieces) {
  for (const Piece &piece : pieces)
    WriteBytes(PieceBytes(piece));
  WriteBytes("\r\n");
  if (Output.usable && Output.flushEveryLine)
    FlushOutput();
  // The return address names the place in PrintLine's caller, and noinline keeps it from being the
  // site of some inlined copy.
  IoCheckAt(__builtin_return_address(0));
}

[[gnu::noinline]] void IoCheck() {
  IoCheckAt(__builtin_return_address(0));
}

int PeekChar() {
  OpenInputAtFirstUse();
  if (Input.atEnd || !FillInput()) {
    Input.atEnd = true;
    return EndOfInput;
  }
  const std::uint8_t next = Input.buffer[Input.position];
  // The Ctrl-Z is not taken: the position stays on it, and atEnd makes every later peek give the
  // end of input without reading again.
  if (next == CtrlZ) {
    Input.atEnd = true;
    return EndOfInput;
  }
  return next;
}

void TakeChar() {
  // At the end of input nothing is buffered, so the call changes nothing.
  if (Input.position < Input.filled)
    ++Input.position;
}

void DiscardRestOfLine() {
  for (int next = PeekChar(); next != EndOfInput; next = PeekChar()) {
    TakeChar();
    if (next == '\n')
      break;
  }
}

[[gnu::noinline]] void ReadLine() {
  DiscardRestOfLine();
  IoCheckAt(__builtin_return_address(0));
}

void FlushOutput() {
  SendWaitingOutput();
}

[[gnu::noinline]] void FlushAtEndOfRun() {
  FlushOutput();
  IoCheckAt(__builtin_return_address(0));
}

int FatalPath(const failure::Failure &failure) {
  FlushOutput();
  // The pending code is dropped because the report goes straight to the standard error handle,
  // whose write failures are ignored here.
  IoErrorCode = 0;
  const std::u16string report = failure::FailureReport(
      failure.Kind(), ModuleName(), platform::ImageOffset(failure.Site()),
      failure.what());
  WriteToStdError(platform::ToOem(report));
  WriteToStdError("\r\n");
  return 1;
}

int FatalPathWithoutMemory(const void *site) {
  FlushOutput();
  IoErrorCode = 0;
  const std::array<char, 8> offset =
      failure::OffsetDigits(platform::ImageOffset(site));
  WriteToStdError("Exception EOutOfMemory in module ");
  WriteToStdError(platform::ReportedModuleName());
  WriteToStdError(" at ");
  WriteToStdError({offset.data(), offset.size()});
  WriteToStdError(".\r\nOut of memory.\r\n\r\n");
  return 1;
}

void CloseChannels() {
  // Unread input is thrown away; the flush may set IoErrorCode, which is cleared afterwards so
  // nothing carries over to the reopened channels.
  Input = InputChannel{};
  FlushOutput();
  Output = OutputChannel{};
  IoErrorCode = 0;
}

} // namespace console
