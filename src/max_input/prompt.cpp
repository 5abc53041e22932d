// The maximum: from the first argument, or typed at the prompt under the
// range rules.
#include <limits>

#include "console.h"
#include "max_input.h"
#include "max_input/blank.h"
#include "platform/platform.h"

namespace maxinput {

std::uint32_t MaxNumber = 0;
bool MaxFromArgument = false;
namespace {

// The number read at the prompt.
std::int64_t EnteredNumber = 0;

// Characters beyond this count stay on the line and are discarded by DiscardRestOfLine.
constexpr std::size_t MaxNumeralLength = 32;
constexpr std::uint32_t IncorrectFallback = 10000;

void PrintFormatLine() {
  console::PrintLine({u"The number format is incorrect."});
}

void PrintRangeNotice(RangeNotice notice) {
  if (notice == RangeNotice::TooBig)
    console::PrintLine({u"The number is too big, will use ",
                        std::numeric_limits<std::uint32_t>::max()});
  else if (notice == RangeNotice::Incorrect)
    console::PrintLine({u"The number is incorrect, will use 10000."});
}

} // namespace

std::int64_t ReadEnteredNumber() {
  int next = console::PeekChar();
  // Codes 0 to 32, line ends included, are skipped, so the numeral may come on a later line. A
  // negative peek ends the skip.
  while (next >= 0 && next <= Blank) {
    console::TakeChar();
    next = console::PeekChar();
  }
  std::int64_t value = 0;
  // When input ends before a numeral, 0 is returned and no error code is recorded.
  if (next >= 0) {
    std::string numeral;
    // Each code is narrowed to one char, and the text goes through FromAnsi to the parser.
    while (next > Blank && numeral.size() < MaxNumeralLength) {
      numeral += static_cast<char>(next);
      console::TakeChar();
      next = console::PeekChar();
    }
    if (const auto parsed = ParseInt64(platform::FromAnsi(numeral)))
      value = *parsed;
    else
      console::IoErrorCode = console::InvalidNumericInput;
  }
  // Runs on every path, so nothing left on the line reaches a later read.
  console::DiscardRestOfLine();
  return value;
}

RangeOutcome ApplyRangeRules(std::int64_t entered) {
  constexpr std::int64_t Largest = std::numeric_limits<std::uint32_t>::max();
  // The cast keeps the low 32 bits. The zero test runs after the clamp: 4294967296 gives
  // 4294967295 with TooBig, and 0 gives 10000 with Incorrect.
  RangeOutcome outcome{static_cast<std::uint32_t>(entered), RangeNotice::None};
  if (entered > Largest)
    outcome = {static_cast<std::uint32_t>(Largest), RangeNotice::TooBig};
  if (outcome.maxNumber == 0)
    outcome = {IncorrectFallback, RangeNotice::Incorrect};
  return outcome;
}

void ObtainMaxNumber() {
  MaxFromArgument = true;
  MaxNumber = 0;
  // A zero or unreadable argument prints the format line and falls through to the prompt. A
  // negative one is cast: "-1" gives 4294967295.
  if (ArgumentCount() >= 1) {
    const auto parsed = ParseInt32(ArgumentText(1));
    MaxNumber = parsed ? static_cast<std::uint32_t>(*parsed) : 0;
    if (MaxNumber == 0)
      PrintFormatLine();
  }
  if (MaxNumber != 0)
    return;
  console::PrintLine({u"Please enter the max number:"});
  EnteredNumber = ReadEnteredNumber();
  // Runs straight after the read, which may have recorded InvalidNumericInput and returned 0.
  console::IoCheck();
  const RangeOutcome outcome = ApplyRangeRules(EnteredNumber);
  PrintRangeNotice(outcome.notice);
  MaxNumber = outcome.maxNumber;
  MaxFromArgument = false;
}

} // namespace maxinput
