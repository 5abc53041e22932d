// The numeral readers over arbitrary UTF-16 text, and over numerals made from
// a value, which must read back as that value.
#include <charconv>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "max_input.h"

namespace {

using fuzz::Require;
using maxinput::ParseInt32;
using maxinput::ParseInt64;

bool IsNumeralCharacter(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
         (c >= u'A' && c <= u'F') || c == u' ' || c == u'+' || c == u'-' ||
         c == u'$' || c == u'x' || c == u'X';
}

// Whatever the text, the two readers never contradict each other.
void CheckReadersAgree(std::u16string_view text) {
  const std::optional<std::int32_t> as32 = ParseInt32(text);
  const std::optional<std::int64_t> as64 = ParseInt64(text);
  if (as64)
    for (const char16_t c : text)
      Require(IsNumeralCharacter(c), "a valid numeral holds only ASCII "
                                     "blanks, signs, markers and digits");
  if (!as32)
    return;
  Require(as64.has_value(), "a valid 32-bit numeral is a valid 64-bit one");
  // A decimal numeral gives the same value; a hexadecimal one the same low 32
  // bits. Either way the 32-bit reader gives the 64-bit value's low half,
  // which is the value itself whenever it lies in the 32-bit range.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*as64));
  Require(low == *as32, "the readers agree on the low 32 bits");
}

template <typename Signed> std::optional<Signed> InRange(__int128 value) {
  if (value < std::numeric_limits<Signed>::min() ||
      value > std::numeric_limits<Signed>::max())
    return std::nullopt;
  return static_cast<Signed>(value);
}

std::u16string Widen(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::u16string Blanks(FuzzedDataProvider &input) {
  return std::u16string(input.ConsumeIntegralInRange(0, 3), u' ');
}

std::u16string Zeros(FuzzedDataProvider &input) {
  return std::u16string(input.ConsumeIntegralInRange(0, 24), u'0');
}

// A decimal numeral of a magnitude up to about 1.8e20, so that both ends of
// both readers' ranges are crossed; it is valid exactly inside the range.
void CheckDecimalReadsBack(FuzzedDataProvider &input) {
  const auto head = input.ConsumeIntegral<std::uint64_t>();
  const bool longer = input.ConsumeBool();
  const auto last = input.ConsumeIntegralInRange<unsigned>(0, 9);
  const bool negative = input.ConsumeBool();
  const bool plus = input.ConsumeBool();
  char digits[24];
  char *end = std::to_chars(digits, digits + 20, head).ptr;
  __int128 value = head;
  if (longer) {
    *end++ = static_cast<char>('0' + last);
    value = value * 10 + last;
  }
  if (negative)
    value = -value;
  const std::u16string sign = negative ? u"-" : plus ? u"+" : u"";
  const std::u16string text = Blanks(input) + sign + Zeros(input) +
                              Widen(std::string_view(digits, end - digits));
  Require(ParseInt64(text) == InRange<std::int64_t>(value),
          "a decimal numeral reads back in the 64-bit range, else invalid");
  Require(ParseInt32(text) == InRange<std::int32_t>(value),
          "a decimal numeral reads back in the 32-bit range, else invalid");
}

// A hexadecimal numeral of up to 16 significant digits with any marker: its
// bit pattern, negated in two's complement after a minus sign.
void CheckHexadecimalReadsBack(FuzzedDataProvider &input) {
  static constexpr std::string_view Markers[] = {"$", "x", "X", "0x", "0X"};
  const auto pattern = input.ConsumeIntegral<std::uint64_t>();
  const std::string_view marker =
      Markers[input.ConsumeIntegralInRange<std::size_t>(0, 4)];
  const bool upper = input.ConsumeBool();
  const bool negative = input.ConsumeBool();
  char digits[16];
  char *end = std::to_chars(digits, digits + 16, pattern, 16).ptr;
  if (upper)
    for (char *c = digits; c != end; ++c)
      if (*c >= 'a')
        *c = static_cast<char>(*c - 'a' + 'A');
  const std::u16string text = Blanks(input) + (negative ? u"-" : u"") +
                              Widen(marker) + Zeros(input) +
                              Widen(std::string_view(digits, end - digits));
  const std::uint64_t bits = negative ? 0 - pattern : pattern;
  Require(ParseInt64(text) == static_cast<std::int64_t>(bits),
          "a hexadecimal numeral reads back as its 64-bit pattern");
  const std::optional<std::int32_t> expected32 =
      pattern <= std::numeric_limits<std::uint32_t>::max()
          ? std::optional(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)))
          : std::nullopt;
  Require(ParseInt32(text) == expected32,
          "a hexadecimal numeral reads back as its 32-bit pattern, or is "
          "invalid beyond eight significant digits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  CheckReadersAgree(fuzz::Utf16From(data, size));
  FuzzedDataProvider input(data, size);
  CheckDecimalReadsBack(input);
  CheckHexadecimalReadsBack(input);
  return 0;
}
