/*
 * Obtains the run's upper bound, first from the first command-line argument read as a signed
 * 32-bit numeral, then, when that is missing, zero or unreadable, from a 64-bit numeral typed at a
 * prompt and forced into range. Both readers share ParseInteger, which accepts blanks, a sign, and
 * a decimal or hexadecimal numeral. Arguments are split here by NextArgument from the OS's one
 * command-line text when there is one; otherwise the OS's own split list is used. ObtainMaxNumber
 * is the entry point and leaves MaxNumber and MaxFromArgument set.
 */
#include "max_input.h"

#include <limits>
#include <type_traits>

#include "console.h"
#include "platform/platform.h"

namespace maxinput {

std::uint32_t MaxNumber = 0;
// ObtainMaxNumber sets this true at its start and false only when the prompt supplies the value.
bool MaxFromArgument = false;
std::int64_t EnteredNumber = 0;

namespace {

constexpr char16_t Blank = 32;
constexpr char16_t Quote = 34;
// ReadEnteredNumber keeps at most this many characters; the rest of the line is discarded.
constexpr std::size_t MaxNumeralLength = 32;
constexpr std::uint32_t IncorrectFallback = 10000;

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  return -1;
}

bool IsHexMarker(char16_t c) {
  return c == u'$' || c == u'x' || c == u'X';
}

// Hexadecimal digits give a bit pattern of the reader's width; at most
// width / 4 of them may be significant.
template <typename Unsigned>
std::optional<Unsigned> HexPattern(std::u16string_view digits) {
  constexpr int MaxDigits = std::numeric_limits<Unsigned>::digits / 4;
  Unsigned pattern = 0;
  int significant = 0;
  for (const char16_t c : digits) {
    const int value = HexDigitValue(c);
    if (value < 0)
      return std::nullopt;
    // Leading zeros are skipped, so they don't count toward MaxDigits: "$00000000FF" still fits 32
    // bits.
    if (pattern == 0 && value == 0)
      continue;
    if (++significant > MaxDigits)
      return std::nullopt;
    pattern = static_cast<Unsigned>((pattern << 4) | value);
  }
  return pattern;
}

// Decimal digits give a magnitude that may not exceed the limit.
template <typename Unsigned>
std::optional<Unsigned> DecimalMagnitude(std::u16string_view digits,
                                         Unsigned limit) {
  Unsigned magnitude = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9')
      return std::nullopt;
    const Unsigned digit = c - u'0';
    // The test runs before multiplying, so the magnitude never passes the limit or wraps. For
    // int32 and "2147483648", 214748364 > (2147483647 - 8) / 10 = 214748363, so it fails.
    if (magnitude > (limit - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return magnitude;
}

template <typename Signed>
std::optional<Signed> ParseInteger(std::u16string_view text) {
  using Unsigned = std::make_unsigned_t<Signed>;
  // Only code 32 is skipped. A sign or digit must follow, and trailing text fails in the digit
  // loops.
  std::size_t position = text.find_first_not_of(Blank);
  if (position == std::u16string_view::npos)
    return std::nullopt;
  text.remove_prefix(position);

  const bool negative = text.front() == u'-';
  if (negative || text.front() == u'+')
    text.remove_prefix(1);

  bool hexadecimal = false;
  if (!text.empty() && IsHexMarker(text.front())) {
    hexadecimal = true;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == u'0' &&
             (text[1] == u'x' || text[1] == u'X')) {
    hexadecimal = true;
    text.remove_prefix(2);
  }
  // Rejects a bare sign or marker, such as "-" or "0x".
  if (text.empty())
    return std::nullopt;

  if (hexadecimal) {
    const std::optional<Unsigned> pattern = HexPattern<Unsigned>(text);
    if (!pattern)
      return std::nullopt;
    // A hex numeral is a bit pattern, so "$FFFFFFFF" reads as -1 for 32 bits. A minus negates the
    // pattern in two's complement.
    const Unsigned value = negative ? Unsigned(0 - *pattern) : *pattern;
    return static_cast<Signed>(value);
  }
  // The negative limit is one larger, so that the most negative value parses: 2147483648 for
  // int32.
  const Unsigned limit =
      Unsigned(std::numeric_limits<Signed>::max()) + (negative ? 1 : 0);
  const std::optional<Unsigned> magnitude =
      DecimalMagnitude<Unsigned>(text, limit);
  if (!magnitude)
    return std::nullopt;
  return static_cast<Signed>(negative ? Unsigned(0 - *magnitude) : *magnitude);
}

char16_t At(std::u16string_view line, std::size_t position) {
  // A position past the view reads as code 0, so the view's end stops an argument just as a code-0
  // character does.
  return position < line.size() ? line[position] : u'\0';
}

bool IsSeparator(char16_t c) {
  return c >= 1 && c <= Blank;
}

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

std::optional<std::int32_t> ParseInt32(std::u16string_view text) {
  return ParseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> ParseInt64(std::u16string_view text) {
  return ParseInteger<std::int64_t>(text);
}

// Skips separators and empty quote pairs, then gathers characters above Blank. A quote opens a
// stretch kept blanks and all, up to the closing quote or the line's end, and the quotes are
// dropped. After "a", the text a b"c d"e gives bc de.
ArgumentStep NextArgument(std::u16string_view line, std::size_t position) {
  for (;;) {
    if (IsSeparator(At(line, position)))
      ++position;
    else if (At(line, position) == Quote && At(line, position + 1) == Quote)
      position += 2;
    else
      break;
  }
  std::u16string argument;
  while (At(line, position) > Blank) {
    if (At(line, position) != Quote) {
      argument += line[position++];
      continue;
    }
    ++position;
    while (At(line, position) != u'\0' && At(line, position) != Quote)
      argument += line[position++];
    if (At(line, position) == Quote)
      ++position;
  }
  return {argument, position};
}

std::int32_t ArgumentCountIn(std::u16string_view commandLine) {
  // Step 0 is the program's path and is not counted. The first empty step ends the count.
  std::size_t position = NextArgument(commandLine, 0).next;
  std::int32_t count = 0;
  for (;;) {
    ArgumentStep step = NextArgument(commandLine, position);
    if (step.text.empty())
      return count;
    ++count;
    position = step.next;
  }
}

std::u16string ArgumentTextIn(std::u16string_view commandLine,
                              std::int32_t index) {
  // An index of 0 or below gives the program's path; an index past the last argument gives empty
  // text.
  ArgumentStep step = NextArgument(commandLine, 0);
  for (std::int32_t i = 0; i < index; ++i) {
    step = NextArgument(commandLine, step.next);
    if (step.text.empty())
      break;
  }
  return step.text;
}

std::int32_t ArgumentCount() {
  if (const auto line = platform::WholeCommandLine())
    return ArgumentCountIn(*line);
  return static_cast<std::int32_t>(platform::SplitArguments().size());
}

std::u16string ArgumentText(std::int32_t index) {
  if (const auto line = platform::WholeCommandLine())
    return ArgumentTextIn(*line, index);
  const std::vector<std::u16string> arguments = platform::SplitArguments();
  const bool exists =
      index >= 1 && static_cast<std::size_t>(index) <= arguments.size();
  return exists ? arguments[index - 1] : std::u16string();
}

std::int64_t ReadEnteredNumber() {
  int next = console::PeekChar();
  // Skips codes 0 to 32, line ends included, so the numeral may come on a later line. A negative
  // peek stops the skip.
  while (next >= 0 && next <= Blank) {
    console::TakeChar();
    next = console::PeekChar();
  }
  std::int64_t value = 0;
  // If input ends before any numeral, the value stays 0 and no error code is set.
  if (next >= 0) {
    std::string numeral;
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
  // Runs on every path, so text after the numeral, including characters past the 32-character cut,
  // never reaches the next read.
  console::DiscardRestOfLine();
  return value;
}

RangeOutcome ApplyRangeRules(std::int64_t entered) {
  constexpr std::int64_t Largest = std::numeric_limits<std::uint32_t>::max();
  // The cast keeps the low 32 bits. Values above Largest are clamped first, and the zero test runs
  // afterwards on the final value: 4294967296 gives 4294967295 with TooBig, and 0 gives 10000 with
  // Incorrect.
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
  // A zero or unreadable first argument prints the format line and falls through to the prompt. A
  // negative argument is cast, so "-1" gives 4294967295.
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
  // Runs right after the read, which may have recorded InvalidNumericInput and returned 0.
  console::IoCheck();
  const RangeOutcome outcome = ApplyRangeRules(EnteredNumber);
  PrintRangeNotice(outcome.notice);
  MaxNumber = outcome.maxNumber;
  MaxFromArgument = false;
}

} // namespace maxinput
