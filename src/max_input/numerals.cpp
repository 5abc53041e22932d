// The numeral readers: an optional sign, then decimal digits or a
// hexadecimal marker ($, x, X or 0x) and hexadecimal digits, after any
// blanks; one syntax for the 32-bit and the 64-bit reader.
#include <limits>
#include <type_traits>

#include "max_input.h"
#include "max_input/blank.h"

namespace maxinput {

namespace {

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
    if (magnitude > (limit - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  return magnitude;
}

template <typename Signed>
std::optional<Signed> ParseInteger(std::u16string_view text) {
  using Unsigned = std::make_unsigned_t<Signed>;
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
  if (text.empty())
    return std::nullopt;

  if (hexadecimal) {
    const std::optional<Unsigned> pattern = HexPattern<Unsigned>(text);
    if (!pattern)
      return std::nullopt;
    const Unsigned value = negative ? Unsigned(0 - *pattern) : *pattern;
    return static_cast<Signed>(value);
  }
  const Unsigned limit =
      Unsigned(std::numeric_limits<Signed>::max()) + (negative ? 1 : 0);
  const std::optional<Unsigned> magnitude =
      DecimalMagnitude<Unsigned>(text, limit);
  if (!magnitude)
    return std::nullopt;
  return static_cast<Signed>(negative ? Unsigned(0 - *magnitude) : *magnitude);
}

} // namespace

std::optional<std::int32_t> ParseInt32(std::u16string_view text) {
  return ParseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> ParseInt64(std::u16string_view text) {
  return ParseInteger<std::int64_t>(text);
}

} // namespace maxinput
