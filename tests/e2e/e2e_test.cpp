/*
 * End-to-end cases for the two roads to a maximum: the argument road, which reads no input and
 * does not wait, and the prompt road, which asks, reads a line and waits for Enter at the end.
 * Each case runs the copied program through the EndToEnd fixture, masks the time figures, and
 * compares the standard output, standard error, exit status and list file. The table-driven tests
 * tag each failed expectation with the input and bracketed arguments, so the failing row can be
 * found.
 */
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace e2e;

TEST_F(EndToEnd, ArgumentRoadPrintsTheReportAndWritesTheList) {
  // Nothing reads this input: with an argument there is no prompt and no final wait.
  const Outcome run = Run({"100"}, "this input is never read\r\n");
  EXPECT_EQ(MaskTimes(run.out), Report("100", "25"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // One CRLF line for each of the 25 primes up to 100, the count the report gives.
  EXPECT_EQ(ListFile(), "2\r\n3\r\n5\r\n7\r\n11\r\n13\r\n17\r\n19\r\n23\r\n"
                        "29\r\n31\r\n37\r\n41\r\n43\r\n47\r\n53\r\n59\r\n"
                        "61\r\n67\r\n71\r\n73\r\n79\r\n83\r\n89\r\n97\r\n");
}

TEST_F(EndToEnd, PromptRoadWaitsForEnterAtTheEnd) {
  // The second line is only taken by the final wait, so its text does not matter.
  const Outcome run = Run({}, "100\r\nanything\r\n");
  EXPECT_EQ(MaskTimes(run.out), Prompt + Report("100", "25") + FinalPrompt);
  EXPECT_EQ(run.status, 0);
}

// With the standard output a pipe, what the program waits on is on the pipe
// already: the prompt before the number is typed, the count and the exit line
// before the final Enter. The bounds are wide for the slow launchers.
TEST_F(EndToEnd, PromptRoadOnPipesShowsEachLineBeforeItsWait) {
  constexpr int Seconds = 60;
  Dialogue dialogue(With({}));
  EXPECT_TRUE(dialogue.AwaitOutput(Prompt, Seconds));
  dialogue.Type("100\r\n");
  EXPECT_TRUE(dialogue.AwaitOutput(FinalPrompt, Seconds));
  dialogue.Type("\r\n");
  const Outcome run = dialogue.Finish();
  EXPECT_EQ(MaskTimes(run.out), Prompt + Report("100", "25") + FinalPrompt);
  EXPECT_EQ(run.status, 0) << run.err;
}

// Marks rows whose outcome differs between the native and the Windows program.
enum class Build { Both, Linux, Windows };

struct RoadCase {
  std::vector<std::string> arguments;
  std::string input;
  std::string notices; // lines before the maximum line
  std::string max;
  bool waits;
  Build build = Build::Both; // where the builds differ, a row for each
};

TEST_F(EndToEnd, MaximumFromArgumentOrPrompt) {
  const RoadCase cases[] = {
      {{" 42"}, "", "", "42", false},
      {{"$FF"}, "", "", "255", false},
      {{"0x10"}, "", "", "16", false},
      {{"50", "60"}, "", "", "50", false},
      // An empty argument is passed over, as on Windows.
      {{""}, "7\r\n", Prompt, "7", true},
      {{"", "5"}, "", "", "5", false},
      {{"5", ""}, "", "", "5", false},
      {{"0"}, "7\r\n", Format + Prompt, "7", true},
      {{"abc"}, "7\r\n", Format + Prompt, "7", true},
      {{"42 "}, "7\r\n", Format + Prompt, "7", true},
      // Wine passes an argument with a control character on unquoted, and
      // the Windows splitter takes the character for a blank.
      {{"5\n"}, "7\r\n", Format + Prompt, "7", true, Build::Linux},
      {{"5\n"}, "7\r\n", "", "5", false, Build::Windows},
      {{"2147483648"}, "3\r\n", Format + Prompt, "3", true},
      {{}, "0\r\n", Prompt + Incorrect, "10000", true},
      {{}, "-4294967295\r\n", Prompt, "1", true},
      {{}, "0x1F\r\n", Prompt, "31", true},
      {{}, "\r\n  \t\r\n  7 more text\r\n", Prompt, "7", true},
      {{}, "", Prompt + Incorrect, "10000", true}, // input ends at once
      {{}, "\x1A", Prompt + Incorrect, "10000", true},
  };
  // The build is told by the copied program's .exe ending; rows tagged for the other build are
  // skipped.
  const Build build = WindowsProgram() ? Build::Windows : Build::Linux;
  for (const RoadCase &c : cases) {
    if (c.build != Build::Both && c.build != build)
      continue;
    const Outcome run = Run(c.arguments, c.input);
    std::string shown = c.input;
    for (const std::string &argument : c.arguments)
      shown += " [" + argument + "]";
    // Only the leading notices are compared exactly; the maximum line is then searched for
    // anywhere in the output.
    EXPECT_EQ(MaskTimes(run.out).substr(0, c.notices.size()), c.notices)
        << shown;
    EXPECT_NE(run.out.find(MaxLine(c.max)), std::string::npos) << shown;
    // Only rows that end on the prompt road end with the final prompt.
    EXPECT_EQ(run.out.ends_with(FinalPrompt), c.waits) << shown;
    EXPECT_EQ(run.status, 0) << shown;
  }
}

TEST_F(EndToEnd, DecimalOutsideTheSixtyFourBitRangeIsNoNumber) {
  // 9223372036854775808 is one past the largest signed 64-bit value, so it fails to parse, while
  // the -4294967295 row above is taken as 1, its value modulo 2 to the 32.
  const Outcome huge = Run({}, "9223372036854775808\r\n");
  EXPECT_EQ(huge.out, Prompt);
  EXPECT_EQ(MaskAddress(huge.err),
            FailureReport("EInOutError", "Invalid numeric input"));
}

TEST_F(EndToEnd, TextThatIsNotANumberEndsTheRunAndLeavesTheOldList) {
  // A parse failure ends the run before the list is written, so this earlier text must survive.
  WriteWholeFile(listFile_, "earlier\r\n");
  const Outcome run = Run({}, "7abc\r\n");
  EXPECT_EQ(run.out, Prompt);
  EXPECT_EQ(MaskAddress(run.err),
            FailureReport("EInOutError", "Invalid numeric input"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ListFile(), "earlier\r\n");
}

TEST_F(EndToEnd, StandardOutputInAFileGetsTheSameBytes) {
  Launch launch = With({"10"});
  launch.stdoutMode = Stream::File;
  launch.stdoutFile = folder_.Path() + "/out.txt";
  const Outcome run = Start(launch);
  // Standard output redirected to a file gets the same CRLF bytes as a pipe.
  EXPECT_EQ(MaskTimes(ReadWholeFile(launch.stdoutFile)), Report("10", "4"));
  EXPECT_EQ(run.status, 0);
}

struct ListCase {
  std::string max;
  std::string count;
  std::size_t size;
  std::string lastLine;
};

TEST_F(EndToEnd, ListFileSizesAndCounts) {
  // 1249 is prime: its row adds one prime and the 6 bytes of "1249\r\n" to the 203 primes and 1021
  // bytes of 1248.
  const ListCase cases[] = {
      {"1", "1", 3, "2\r\n"},
      {"2", "1", 3, "2\r\n"},
      {"3", "2", 6, "3\r\n"},
      {"1000", "168", 811, "997\r\n"},
      {"1248", "203", 1021, "1237\r\n"},
      {"1249", "204", 1027, "1249\r\n"},
      {"10000", "1229", 7177, "9973\r\n"},
      {"1000000", "78498", 616966, "999983\r\n"},
  };
  for (const ListCase &c : cases) {
    const Outcome run = Run({c.max});
    EXPECT_EQ(MaskTimes(run.out), Report(c.max, c.count)) << c.max;
    const std::string list = ListFile();
    EXPECT_EQ(list.size(), c.size) << c.max;
    EXPECT_TRUE(list.starts_with("2\r\n")) << c.max;
    // The equality covers one-line lists, such as those for 1 and 2, which have no earlier line
    // feed.
    EXPECT_TRUE(list.ends_with("\n" + c.lastLine) || list == c.lastLine)
        << c.max;
  }
}

TEST_F(EndToEnd, SmallerRunAfterALargerLeavesOnlyTheNewList) {
  Run({"10000"});
  // The file is rewritten from its start, so no tail of the 10000 list remains.
  Run({"10"});
  EXPECT_EQ(ListFile(), "2\r\n3\r\n5\r\n7\r\n");
}

TEST_F(EndToEnd, EndOfInputAtTheFinalWaitEndsTheRun) {
  // The input has no line end: the number is still read, and end of input at the final wait ends
  // the run with status 0.
  const Outcome run = Run({}, "10");
  EXPECT_EQ(MaskTimes(run.out), Prompt + Report("10", "4") + FinalPrompt);
  EXPECT_EQ(run.status, 0);
}

} // namespace
