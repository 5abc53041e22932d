/*
 * Checks that ParseInt32 and ParseInt64 accept one numeral syntax and differ only in range. Also
 * checks that ApplyRangeRules turns a 64-bit entered value into the unsigned max number and a
 * notice. Each NumeralCase holds the text and each parser's expected optional result, with nullopt
 * meaning the text is rejected.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "max_input.h"

namespace {

using maxinput::ParseInt32;
using maxinput::ParseInt64;

struct NumeralCase {
  std::u16string text;
  std::optional<std::int32_t> as32;
  std::optional<std::int64_t> as64;
};

constexpr auto Invalid = std::nullopt;
constexpr std::int64_t Min64 = INT64_MIN;

// Hexadecimal digits give their bits as they stand: $FFFFFFFF is -1 in 32 bits but 4294967295 in
// 64, and $80000000 is INT32_MIN. A minus sign then negates that, so -$80000000 stays INT32_MIN. A
// decimal value must fit the signed range. Only spaces may come before the sign, and at most one
// $, x or 0x prefix is accepted.
const NumeralCase NumeralCases[] = {
    {u"100", 100, 100},
    {u"  42", 42, 42},
    {u"+7", 7, 7},
    {u"-5", -5, -5},
    {u"-0", 0, 0},
    {u"007", 7, 7}, // leading zeros are not octal
    {u"$FF", 255, 255},
    {u"x10", 16, 16},
    {u"0X1f", 31, 31},
    {u"-$10", -16, -16},
    {u"$0000000000000000000FF", 255, 255}, // leading zeros not counted
    {u"2147483647", 2147483647, 2147483647},
    {u"2147483648", Invalid, 2147483648},
    {u"-2147483648", INT32_MIN, -2147483648LL},
    {u"-2147483649", Invalid, -2147483649LL},
    {u"$FFFFFFFF", -1, 4294967295LL},
    {u"$80000000", INT32_MIN, 2147483648LL},
    {u"-$80000000", INT32_MIN, -2147483648LL},
    {u"$100000000", Invalid, 4294967296LL},
    {u"$FFFFFFFFFFFFFFFF", Invalid, -1},
    {u"-$8000000000000000", Invalid, Min64}, // negating the most negative
    {u"$10000000000000000", Invalid, Invalid},
    {u"9223372036854775807", Invalid, INT64_MAX},
    {u"9223372036854775808", Invalid, Invalid},
    {u"-9223372036854775808", Invalid, Min64},
    {u"-9223372036854775809", Invalid, Invalid},
    {u"99999999999999999999999", Invalid, Invalid},
    {u"42 ", Invalid, Invalid},  // nothing may follow the digits
    {u"\t42", Invalid, Invalid}, // only blanks may lead
    {u"- 5", Invalid, Invalid},
    {u"12abc", Invalid, Invalid},
    {u"$G", Invalid, Invalid},
    {u"0$5", Invalid, Invalid},
    {u"+-5", Invalid, Invalid},
    {u"--5", Invalid, Invalid},
    {u"", Invalid, Invalid},
    {u"   ", Invalid, Invalid},
    {u"-", Invalid, Invalid},
    {u"+", Invalid, Invalid},
    {u"$", Invalid, Invalid},
    {u"0x", Invalid, Invalid},
    {u"x", Invalid, Invalid},
    {u"$0x10", Invalid, Invalid},
    {u"1.5", Invalid, Invalid},
    {u"\uFF11", Invalid, Invalid}, // a full-width digit is not a digit
};

// The text is narrowed to char only for the failure message.
TEST(Numerals, BothReadersFollowOneSyntax) {
  for (const NumeralCase &c : NumeralCases) {
    const std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(ParseInt32(c.text), c.as32) << '"' << shown << '"';
    EXPECT_EQ(ParseInt64(c.text), c.as64) << '"' << shown << '"';
  }
}

struct RangeCase {
  std::int64_t entered;
  std::uint32_t maxNumber;
  maxinput::RangeNotice notice;
};

// The low 32 bits of the entered value become the unsigned max number, so -4294967295 becomes 1.
// Values above 4294967295 give 4294967295 with TooBig. A result of zero gives 10000 with
// Incorrect; this covers 0 itself and also INT64_MIN, whose low 32 bits are all zero.
TEST(RangeRules, BringTheTypedValueIntoTheUnsignedRange) {
  using enum maxinput::RangeNotice;
  const RangeCase cases[] = {
      {100, 100, None},
      {1, 1, None},
      {0, 10000, Incorrect},
      {-1, 4294967295u, None},
      {-5, 4294967291u, None},
      {4294967295LL, 4294967295u, None},
      {4294967296LL, 4294967295u, TooBig},
      {5000000000LL, 4294967295u, TooBig},
      {INT64_MAX, 4294967295u, TooBig},
      {-4294967296LL, 10000, Incorrect}, // low 32 bits all zero
      {-4294967295LL, 1, None},
      {INT64_MIN, 10000, Incorrect},
  };
  for (const RangeCase &c : cases) {
    const maxinput::RangeOutcome outcome = maxinput::ApplyRangeRules(c.entered);
    EXPECT_EQ(outcome.maxNumber, c.maxNumber) << c.entered;
    EXPECT_EQ(outcome.notice, c.notice) << c.entered;
  }
}

} // namespace
