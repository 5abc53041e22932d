// The maximum number: from the first command-line argument, or typed at the
// prompt, with the numeral syntax both readers share and the range rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace maxinput {

// The upper bound of the run, 1 to 4294967295 once ObtainMaxNumber returns.
extern std::uint32_t MaxNumber;
// True when the first argument gave the maximum, false when it was typed.
extern bool MaxFromArgument;

void ObtainMaxNumber();

// The numeral readers: a value when the text is a valid numeral in range.
std::optional<std::int32_t> ParseInt32(std::u16string_view text);
std::optional<std::int64_t> ParseInt64(std::u16string_view text);

// One splitting step over a command line ended by a character of code 0 (or
// by the end of the view): the argument found and the position after it.
struct ArgumentStep {
  std::u16string text;
  std::size_t next;
};
ArgumentStep NextArgument(std::u16string_view commandLine,
                          std::size_t position);

// Counting and picking arguments in one command-line text; index 1 is the
// first argument after the program's path.
std::int32_t ArgumentCountIn(std::u16string_view commandLine);
std::u16string ArgumentTextIn(std::u16string_view commandLine,
                              std::int32_t index);

// The process's own arguments, whether the OS splits them or not.
std::int32_t ArgumentCount();
std::u16string ArgumentText(std::int32_t index);

// Reads one numeral (at most 32 characters) from the standard input channel
// and discards the rest of its line. Bad text records I/O error code 106.
std::int64_t ReadEnteredNumber();

// The range rules for a typed value, and the notice they call for.
enum class RangeNotice { None, TooBig, Incorrect };
struct RangeOutcome {
  std::uint32_t maxNumber;
  RangeNotice notice;
};
RangeOutcome ApplyRangeRules(std::int64_t entered);

} // namespace maxinput
