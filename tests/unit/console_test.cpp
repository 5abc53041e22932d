#include <functional>
#include <string>

#include "failure.h"
#include "fixture.h"
#include "max_input.h"

namespace {

class ConsoleOutput : public FakeSystemTest {};

TEST_F(ConsoleOutput, NumbersArePlainDecimalAndLinesEndInCrLf) {
  console::PrintLine({u"Max number = ", 4294967295u});
  console::PrintLine({std::int64_t{-42}, u" us ", std::int64_t{0}});
  console::PrintLine({INT64_MIN, u"/", UINT64_MAX});
  console::PrintLine({});
  console::FlushOutput();
  EXPECT_EQ(System().output, "Max number = 4294967295\r\n"
                             "-42 us 0\r\n"
                             "-9223372036854775808/18446744073709551615\r\n"
                             "\r\n");
}

TEST_F(ConsoleOutput, PipeOrFileGetsWholeBuffersOfOneHundredTwentyEight) {
  const std::u16string line(60, u'x'); // 62 bytes with CR LF
  for (int i = 0; i < 5; ++i)
    console::PrintLine({std::u16string_view(line)});
  EXPECT_EQ(System().outputWrites, (std::vector<std::uint32_t>{128, 128}));
  console::CloseChannels();
  EXPECT_EQ(System().outputWrites,
            (std::vector<std::uint32_t>{128, 128, 5 * 62 - 256}));
  EXPECT_EQ(System().output.size(), 5u * 62);
}

TEST_F(ConsoleOutput, CharacterDeviceGetsEveryLineAtOnce) {
  System().outputType = platform::HandleType::Char;
  console::PrintLine({u"one"});
  console::PrintLine({u"two"});
  EXPECT_EQ(System().outputWrites, (std::vector<std::uint32_t>{5, 5}));
}

TEST_F(ConsoleOutput, FailedWriteRaisesWithTheSystemCode) {
  System().outputType = platform::HandleType::Char;
  System().outputError = 232;
  try {
    console::PrintLine({u"lost"});
    FAIL() << "no failure raised";
  } catch (const failure::EInOutError &error) {
    EXPECT_EQ(error.Code(), 232);
    EXPECT_STREQ(error.what(), "I/O error 232");
  }
  EXPECT_EQ(console::IoErrorCode, 0); // the check took the code back
}

// On a pipe or file the lines wait in the buffer: the write at the end of
// the run is the one that meets the fault, and it is reported as well.
TEST_F(ConsoleOutput, FailedLastWriteAtTheEndOfTheRunRaises) {
  System().outputError = 232;
  console::PrintLine({u"25 primes."});
  EXPECT_TRUE(System().outputWrites.empty());
  try {
    console::FlushAtEndOfRun();
    FAIL() << "no failure raised";
  } catch (const failure::EInOutError &error) {
    EXPECT_EQ(error.Code(), 232);
  }
  EXPECT_EQ(System().outputWrites, (std::vector<std::uint32_t>{12}));
}

TEST_F(ConsoleOutput, OutputThatCannotBeOpenedRaises105) {
  System().outputType = platform::HandleType::Unknown;
  EXPECT_THROW(
      {
        try {
          console::PrintLine({u"lost"});
        } catch (const failure::EInOutError &error) {
          EXPECT_EQ(error.Code(), 105);
          throw;
        }
      },
      failure::EInOutError);
  EXPECT_TRUE(System().outputWrites.empty());
}

TEST_F(ConsoleOutput, FatalPathWritesWaitingLinesThenTheReport) {
  System().executablePath = u"/opt/tools.d/sieve";
  console::PrintLine({u"Max number = ", 100u});
  EXPECT_TRUE(System().output.empty());
  const int status = console::FatalPath(failure::EOutOfMemory(nullptr));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(System().output, "Max number = 100\r\n");
  EXPECT_EQ(System().error, "Exception EOutOfMemory in module sieve at "
                            "00001234.\r\nOut of memory.\r\n\r\n");
}

// Where no memory is left the report is put together from fixed parts: the
// fatal path's bytes for the same failure, with the module's name that the
// OS layer recorded at the start.
TEST_F(ConsoleOutput, FatalPathWithoutMemoryWritesTheSameReport) {
  System().executablePath = u"/opt/tools.d/primes";
  System().reportedModuleName = "primes";
  int marker = 0;
  console::FatalPath(failure::EOutOfMemory(&marker));
  const std::string report = System().error;
  EXPECT_EQ(report, "Exception EOutOfMemory in module primes at "
                    "00001234.\r\nOut of memory.\r\n\r\n");
  System().error.clear();
  console::PrintLine({u"Max number = ", 100u});
  EXPECT_EQ(console::FatalPathWithoutMemory(&marker), 1);
  EXPECT_EQ(System().output, "Max number = 100\r\n");
  EXPECT_EQ(System().error, report);
}

class ConsoleInput : public FakeSystemTest {};

TEST_F(ConsoleInput, ReadLineDropsOneLineAndEndOfInputIsNoFailure) {
  System().input = "first\r\nsecond";
  console::ReadLine();
  EXPECT_EQ(console::PeekChar(), 's');
  console::ReadLine();
  console::ReadLine(); // at the end: returns, raises nothing
  EXPECT_EQ(console::PeekChar(), -1);
}

// On a pipe the lines wait in the buffer, but never while the program waits
// for input: each read comes after the waiting bytes went out, and reads
// from the buffer need no flush.
TEST_F(ConsoleInput, WaitingOutputGoesOutBeforeEachRead) {
  System().inputChunk = 3;
  System().input = "100\r\n\r\n";
  console::PrintLine({u"Please enter the max number:"});
  console::ReadLine();
  console::PrintLine({u"25 primes."});
  console::ReadLine();
  EXPECT_EQ(System().outputAtReads, (std::vector<std::size_t>{30, 30, 42}));
  EXPECT_EQ(System().output, "Please enter the max number:\r\n25 primes.\r\n");
}

TEST_F(ConsoleInput, ReadLineRaisesOnAReadError) {
  System().inputError = 30;
  EXPECT_THROW(console::ReadLine(), failure::EInOutError);
}

// A console gone before the wait, such as a pipe whose reader has left: the
// write of the waiting prompt fails, and the run reports it without reading,
// at the prompt and at the final wait alike.
TEST_F(ConsoleInput, PromptThatCannotBeWrittenIsReportedWithoutARead) {
  const std::function<void()> waits[] = {
      [] { maxinput::ObtainMaxNumber(); },
      [] {
        console::PrintLine({u"Please type Enter key to exit."});
        console::ReadLine();
      },
  };
  for (const auto &wait : waits) {
    ResetProgram();
    System().input = "100\r\n\r\n";
    System().outputError = 232;
    try {
      wait();
      FAIL() << "no failure raised";
    } catch (const failure::EInOutError &error) {
      EXPECT_EQ(error.Code(), 232);
    }
    EXPECT_TRUE(System().outputAtReads.empty());
  }
}

struct MessageCase {
  std::int32_t code;
  const char *message;
};

TEST(IoErrorMessages, FollowTheTableWithAFallbackForOtherCodes) {
  const MessageCase cases[] = {
      {2, "The specified file was not found"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {105, "I/O error 105"},
      {112, "I/O error 112"},
      {-3, "I/O error -3"},
  };
  for (const MessageCase &c : cases)
    EXPECT_EQ(failure::IoErrorMessage(c.code), c.message) << c.code;
}

TEST(FailureReport, IsTwoLinesWithAFullStopAddedOnlyWhenMissing) {
  EXPECT_EQ(failure::FailureReport("EInOutError", u"sieve.exe", 0x4A2F,
                                   "Invalid numeric input"),
            u"Exception EInOutError in module sieve.exe at 00004A2F.\r\n"
            u"Invalid numeric input.\r\n");
  EXPECT_EQ(failure::FailureReport("E", u"m", 0xFFFFFFFF, "Ends."),
            u"Exception E in module m at FFFFFFFF.\r\nEnds.\r\n");
  EXPECT_EQ(failure::FailureReport("E", u"m", 0, ""),
            u"Exception E in module m at 00000000.\r\n\r\n");
}

} // namespace
