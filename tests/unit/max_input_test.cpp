/*
 * Tests the reader that takes one numeral from standard input, and the step that picks the max
 * number either from the first argument or from a prompt. Every case runs against the fake system
 * from FakeSystemTest. ResetProgram is called between cases so the console and maxinput state
 * start fresh. The input text goes in through System().input and is handed out in chunks. The
 * reader tests check the returned value, console::IoErrorCode and what the next read would still
 * see, which pins down how much of the line the reader consumes. The ObtainMaxNumber tests compare
 * the exact bytes printed, the resulting bound and whether it came from the argument.
 */
#include <string>

#include "fixture.h"
#include "max_input.h"

namespace {

// One entered line, with the value and error code that ReadEnteredNumber should leave and the text
// that must still be unread afterwards.
struct EnteredCase {
  std::string input;
  std::int64_t value;
  std::int32_t errorCode;
  std::string leftForNextRead;
};

class ReadEnteredNumber : public FakeSystemTest {
protected:
  // What the next read of the channel would see, up to the end of input.
  static std::string RestOfInput() {
    // Each character is taken only after it is peeked, so the loop stops when PeekChar reports a
    // negative value at the end. Because this drains the channel, call it only as a case's last
    // step.
    std::string rest;
    for (int c = console::PeekChar(); c >= 0; c = console::PeekChar()) {
      rest += static_cast<char>(c);
      console::TakeChar();
    }
    return rest;
  }
};

// ThirtyZeros followed by "42" is 32 characters and reads as 42. ThirtyTwoZeros followed by "1" is
// 33 characters, so the "1" is dropped with the rest of the line and the value is 0.
const std::string ThirtyZeros(30, '0');
const std::string ThirtyTwoZeros(32, '0');

// A rejected numeral gives value 0 and code 106, and its line is still consumed.
// "9223372036854775808" is one above the signed 64-bit range, so it fails. Hexadecimal text that
// fills all 64 bits reads as -1.
const EnteredCase EnteredCases[] = {
    {"100\r\n", 100, 0, ""},
    {"100\r\nnext\r\n", 100, 0, "next\r\n"},
    {"\r\n\n  \t\r\n  7 more text\r\nnext", 7, 0, "next"}, // empty lines pass
    {"42", 42, 0, ""},            // no line end before the end
    {"", 0, 0, ""},               // end of input at once
    {"\r\n", 0, 0, ""},           // an empty line, then the end
    {"7\r5\nnext", 7, 0, "next"}, // a lone CR does not end a line
    {"\x1A"
     "5\r\n",
     0, 0, ""},                                 // Ctrl-Z ends the input
    {"5\x1A\r\n", 5, 0, ""},                    // also right after the numeral
    {ThirtyZeros + "42\n", 42, 0, ""},          // 32 characters are read whole
    {ThirtyTwoZeros + "1\nnext", 0, 0, "next"}, // the 33rd goes with the line
    {"abc\r\nnext", 0, 106, "next"},
    {"7abc\r\n", 0, 106, ""},
    {"9223372036854775808\n", 0, 106, ""},
    {"$FFFFFFFFFFFFFFFF\n", -1, 0, ""},
    {"-4294967296\n", -4294967296LL, 0, ""},
    {"\x80\xFF\n", 0, 106, ""}, // bytes outside ASCII are not digits
};

TEST_F(ReadEnteredNumber, TakesOneNumeralAndTheRestOfItsLine) {
  for (const EnteredCase &c : EnteredCases) {
    // Chunk sizes of 1, 3 and 128 make a line end or Ctrl-Z fall across separate reads, and each
    // split must give the same result as a single read.
    for (const std::uint32_t chunk : {1u, 3u, 128u}) {
      ResetProgram();
      System().input = c.input;
      System().inputChunk = chunk;
      EXPECT_EQ(maxinput::ReadEnteredNumber(), c.value) << c.input;
      EXPECT_EQ(console::IoErrorCode, c.errorCode) << c.input;
      // The code is cleared here so that a case's recorded error does not remain set while
      // RestOfInput reads.
      console::IoErrorCode = 0;
      EXPECT_EQ(RestOfInput(), c.leftForNextRead) << c.input;
    }
  }
}

// After Ctrl-Z the channel stays at its end even though "more" follows, and a second read returns
// 0.
TEST_F(ReadEnteredNumber, EndOfInputStaysOnceMet) {
  System().input = "\x1A"
                   "more";
  maxinput::ReadEnteredNumber();
  EXPECT_EQ(console::PeekChar(), -1);
  EXPECT_EQ(maxinput::ReadEnteredNumber(), 0);
}

// BrokenPipe counts as the end of input, so the digits already read still give 12 and no code is
// set. Any other error, here 30, is stored in IoErrorCode and the value is 0.
TEST_F(ReadEnteredNumber, BrokenPipeIsTheEndAndOtherErrorsAreRecorded) {
  System().input = "12";
  System().inputError = platform::error::BrokenPipe;
  EXPECT_EQ(maxinput::ReadEnteredNumber(), 12);
  EXPECT_EQ(console::IoErrorCode, 0);

  ResetProgram();
  System().inputError = 30;
  EXPECT_EQ(maxinput::ReadEnteredNumber(), 0);
  EXPECT_EQ(console::IoErrorCode, 30);
}

// An input handle of unknown type gives code 104 and value 0, and the "100" is never returned.
TEST_F(ReadEnteredNumber, StandardInputThatCannotBeOpenedRecords104) {
  System().inputType = platform::HandleType::Unknown;
  System().input = "100\n";
  EXPECT_EQ(maxinput::ReadEnteredNumber(), 0);
  EXPECT_EQ(console::IoErrorCode, 104);
}

// One run of ObtainMaxNumber: the arguments, the typed input, the exact bytes printed, the
// expected MaxNumber, and whether the argument decided it.
struct RoadCase {
  std::vector<std::u16string> arguments;
  std::string input;
  std::string printed;
  std::uint32_t maxNumber;
  bool fromArgument;
};

const std::string Prompt = "Please enter the max number:\r\n";
const std::string Format = "The number format is incorrect.\r\n";
const std::string Incorrect = "The number is incorrect, will use 10000.\r\n";
const std::string TooBig = "The number is too big, will use 4294967295\r\n";

// An argument is used when ParseInt32 accepts it and its value is not zero. Its 32-bit value is
// then taken as unsigned, so -5 gives 4294967291. Only the first argument counts. A rejected
// argument prints Format and falls through to the prompt. There the 64-bit value goes through the
// range rules: empty input reads as 0, and 0 gives 10000.
const RoadCase RoadCases[] = {
    {{u"100"}, "7\n", "", 100, true}, // the input is not touched
    {{u"-5"}, "", "", 4294967291u, true},
    {{u" 42"}, "", "", 42, true},
    {{u"$FF"}, "", "", 255, true},
    {{u"0x10"}, "", "", 16, true},
    {{u"-2147483648"}, "", "", 2147483648u, true},
    {{u"$FFFFFFFF"}, "", "", 4294967295u, true},
    {{u"50", u"60"}, "", "", 50, true},
    {{}, "100\n", Prompt, 100, false},
    {{u"0"}, "100\n", Format + Prompt, 100, false},
    {{u"-0"}, "100\n", Format + Prompt, 100, false},
    {{u"abc"}, "7\n", Format + Prompt, 7, false},
    {{u"42 "}, "7\n", Format + Prompt, 7, false},
    {{u"\t42"}, "7\n", Format + Prompt, 7, false},
    {{u"2147483648"}, "2147483648\n", Format + Prompt, 2147483648u, false},
    {{u"4294967296"}, "7\n", Format + Prompt, 7, false},
    {{}, "0\n", Prompt + Incorrect, 10000, false},
    {{}, "-1\n", Prompt, 4294967295u, false},
    {{}, "4294967295\n", Prompt, 4294967295u, false},
    {{}, "4294967296\n", Prompt + TooBig, 4294967295u, false},
    {{}, "9223372036854775807\n", Prompt + TooBig, 4294967295u, false},
    {{}, "-4294967296\n", Prompt + Incorrect, 10000, false},
    {{}, "-4294967295\n", Prompt, 1, false},
    {{}, "0x1F\n", Prompt, 31, false},
    {{}, "", Prompt + Incorrect, 10000, false},
};

class ObtainMaxNumber : public FakeSystemTest {};

TEST_F(ObtainMaxNumber, TakesTheArgumentOrThePromptRoad) {
  for (const RoadCase &c : RoadCases) {
    ResetProgram();
    System().arguments = c.arguments;
    System().input = c.input;
    maxinput::ObtainMaxNumber();
    console::FlushOutput();
    // The failure message names the text that decided the case: the first argument if there is
    // one, otherwise the input. Each char16_t unit is narrowed to char, which holds for these
    // ASCII arguments.
    const std::string shown =
        c.arguments.empty()
            ? c.input
            : std::string(c.arguments[0].begin(), c.arguments[0].end());
    EXPECT_EQ(System().output, c.printed) << shown;
    EXPECT_EQ(maxinput::MaxNumber, c.maxNumber) << shown;
    EXPECT_EQ(maxinput::MaxFromArgument, c.fromArgument) << shown;
    // When the argument decides, the input position must stay at 0, because the prompt was never
    // read.
    if (c.fromArgument) {
      EXPECT_EQ(System().inputPosition, 0u) << shown;
    }
  }
}

// At the prompt, text that is not a numeral raises EInOutError with code 106 instead of returning
// a value. The whole line is consumed first, so the next read starts at "left".
TEST_F(ObtainMaxNumber, TextThatIsNotANumberEndsTheRunAfterItsLine) {
  System().input = "abc def\r\nleft\r\n";
  try {
    maxinput::ObtainMaxNumber();
    FAIL() << "no failure raised";
  } catch (const failure::EInOutError &error) {
    EXPECT_EQ(error.Code(), 106);
    EXPECT_STREQ(error.what(), "Invalid numeric input");
  }
  console::FlushOutput();
  EXPECT_EQ(System().output, Prompt);
  EXPECT_EQ(console::PeekChar(), 'l'); // the rest of the line went with it
}

} // namespace
