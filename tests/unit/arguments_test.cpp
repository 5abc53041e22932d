#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "max_input.h"

namespace {

using maxinput::ArgumentCountIn;
using maxinput::ArgumentTextIn;
using maxinput::NextArgument;

struct SplitCase {
  std::u16string commandLine;
  std::vector<std::u16string> arguments; // after the program's path
};

const SplitCase SplitCases[] = {
    {u"sieve.exe", {}},
    {u"sieve.exe 100", {u"100"}},
    {u"sieve.exe 50 60", {u"50", u"60"}},
    {u"  sieve.exe\t\t100   ", {u"100"}},
    {u"sieve.exe \"1\"00", {u"100"}}, // quoted stretch anywhere
    {u"sieve.exe \"\" 5", {u"5"}},    // a lone pair is a blank
    {u"sieve.exe \"\"\"\"5", {u"5"}}, // so are several
    {u"sieve.exe \" 42\"", {u" 42"}}, // blanks kept when quoted
    {u"sieve.exe \"42 \" x", {u"42 ", u"x"}},
    {u"sieve.exe a\"\"b", {u"ab"}},         // pair inside an argument
    {u"sieve.exe a\\\"b c\"", {u"a\\b c"}}, // no escapes
    {u"\"C:\\Program Files\\sieve.exe\" 7", {u"7"}},
    {u"sieve.exe \"unterminated 7", {u"unterminated 7"}},
    {u"sieve.exe 1 \"", {u"1"}}, // a lone quote at the end is empty
    {u"sieve.exe 1\x01\x1F"
     u"2",
     {u"1", u"2"}}, // control characters separate
    {std::u16string(u"sieve.exe 1\0 2", 14), {u"1"}}, // code 0 ends the line
};

TEST(ArgumentSplitting, CountAndTextFollowTheSplittingSteps) {
  for (const SplitCase &c : SplitCases) {
    const std::string shown(c.commandLine.begin(), c.commandLine.end());
    const auto count = static_cast<std::int32_t>(c.arguments.size());
    EXPECT_EQ(ArgumentCountIn(c.commandLine), count) << shown;
    for (std::int32_t i = 1; i <= count; ++i)
      EXPECT_EQ(ArgumentTextIn(c.commandLine, i), c.arguments[i - 1]) << shown;
    EXPECT_EQ(ArgumentTextIn(c.commandLine, count + 1), u"") << shown;
  }
}

TEST(ArgumentSplitting, StepReturnsThePositionAfterTheArgument) {
  const std::u16string line = u"a \"b c\"d e";
  const maxinput::ArgumentStep first = NextArgument(line, 0);
  EXPECT_EQ(first.text, u"a");
  EXPECT_EQ(first.next, 1u);
  const maxinput::ArgumentStep second = NextArgument(line, first.next);
  EXPECT_EQ(second.text, u"b cd");
  EXPECT_EQ(second.next, 8u);
  const maxinput::ArgumentStep last = NextArgument(line, 9);
  EXPECT_EQ(last.text, u"e");
  EXPECT_EQ(NextArgument(line, last.next).text, u"");
}

} // namespace
