// Console services: the standard output and input channels, printing a line,
// the I/O error code and its check, and the fatal path.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "failure.h"

namespace console {

// The pending I/O error code; 0 when nothing is pending.
extern std::int32_t IoErrorCode;

inline constexpr std::int32_t InputCannotOpen = 104;
inline constexpr std::int32_t OutputCannotOpen = 105;
inline constexpr std::int32_t InvalidNumericInput = 106;

// One piece of a printed line: a text, or a number written in decimal.
struct Piece {
  enum class Kind { Text, Unsigned, Signed };
  Piece(std::u16string_view text) : kind(Kind::Text), text(text) {}
  Piece(const char16_t *text) : Piece(std::u16string_view(text)) {}
  template <std::unsigned_integral T>
  Piece(T number) : kind(Kind::Unsigned), unsignedValue(number) {}
  template <std::signed_integral T>
  Piece(T number) : kind(Kind::Signed), signedValue(number) {}

  Kind kind;
  std::u16string_view text;
  std::uint64_t unsignedValue = 0;
  std::int64_t signedValue = 0;
};

// Writes the pieces and CR LF to the standard output channel, then runs the
// I/O check.
void PrintLine(std::initializer_list<Piece> pieces);

// Turns a pending I/O error code into an EInOutError raised at the caller.
void IoCheck();

// The standard input channel, one byte at a time. PeekChar gives -1 at the end
// of input: no more data, a broken pipe, or a Ctrl-Z, which stays unread.
int PeekChar();
void TakeChar();
// Drops bytes up to and including the next LF, or up to the end of input.
void DiscardRestOfLine();
// Reads one line and drops it, then runs the I/O check.
void ReadLine();

// Writes what waits in the output buffer; failures are left in IoErrorCode.
void FlushOutput();
// The last write of a complete run: what waits in the output buffer, then the
// I/O check, so that a failure there ends the run like any failed print.
void FlushAtEndOfRun();
// Writes the failure report to the standard error; the result is the exit
// status of the fatal path.
int FatalPath(const failure::Failure &failure);
// The fatal path of memory running out where none is left to compose the
// report with: the same bytes as FatalPath gives for an EOutOfMemory raised
// at `site`, put together from fixed parts and the module's name that the OS
// layer recorded at the start.
int FatalPathWithoutMemory(const void *site);
// Closes both channels, writing what still waits first (after a failure);
// failures are not reported.
// The channels open again at their next use.
void CloseChannels();

} // namespace console
