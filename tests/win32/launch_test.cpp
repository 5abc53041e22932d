// Starts sieve.exe the Windows way: CreateProcessW with a command line written
// here by hand, so that the program splits a real command line, and with
// standard handles that a POSIX launcher cannot give (none at all).
// SIEVE_EXE names the program under test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../e2e/expected_text.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  std::string err;
  DWORD status = 0;
};

// The ends of one pipe: the child's is inherited, ours is not.
struct Pipe {
  HANDLE child = nullptr;
  HANDLE ours = nullptr;
};

Pipe MakePipe(bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  Pipe pipe = childReads ? Pipe{read, write} : Pipe{write, read};
  SetHandleInformation(pipe.ours, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void CloseIfOpen(HANDLE &handle) {
  if (handle != nullptr)
    CloseHandle(handle);
  handle = nullptr;
}

std::string ReadToEnd(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  return bytes;
}

// Which standard handles the child gets: a pipe each, or none.
struct Handles {
  bool input = true;
  bool output = true;
};

class Win32Launch : public ::testing::Test {
protected:
  void SetUp() override {
    const char *built = std::getenv("SIEVE_EXE");
    ASSERT_NE(built, nullptr) << "SIEVE_EXE is not set";
    // A blank in the folder's name makes the program's path need quotes.
    folder_ = fs::temp_directory_path() /
              ("sieve launch " + std::to_string(GetCurrentProcessId()) + " " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    program_ = folder_ / "sieve.exe";
    fs::copy_file(built, program_, fs::copy_options::overwrite_existing);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The command line is the quoted program path, then `rest` as it stands.
  Outcome Run(const std::wstring &rest, const std::string &input = "",
              Handles handles = {}) {
    std::wstring line = L"\"" + program_.wstring() + L"\"" + rest;
    Pipe in = handles.input ? MakePipe(true) : Pipe{};
    Pipe out = handles.output ? MakePipe(false) : Pipe{};
    Pipe err = MakePipe(false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.child;
    startup.hStdOutput = out.child;
    startup.hStdError = err.child;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(program_.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, folder_.c_str(), &startup, &process);
    CloseIfOpen(in.child);
    CloseIfOpen(out.child);
    CloseIfOpen(err.child);
    if (!started)
      throw std::runtime_error("CreateProcessW failed");
    DWORD written = 0;
    if (in.ours != nullptr && !input.empty())
      WriteFile(in.ours, input.data(), static_cast<DWORD>(input.size()),
                &written, nullptr);
    CloseIfOpen(in.ours);
    Outcome outcome;
    if (out.ours != nullptr)
      outcome.out = ReadToEnd(out.ours);
    outcome.err = ReadToEnd(err.ours);
    CloseIfOpen(out.ours);
    CloseIfOpen(err.ours);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &outcome.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return outcome;
  }

  std::string ListFile() const {
    std::ifstream file(folder_ / "sieve.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path folder_;
  fs::path program_;
};

struct LineCase {
  std::wstring rest; // the command line after the program's path
  std::string max;
  std::string count;
};

TEST_F(Win32Launch, SplitsTheCommandLineItReceives) {
  const LineCase cases[] = {
      {L" \"1\"00", "100", "25"},  // a quoted stretch inside an argument
      {L" \"\" 5", "5", "3"},      // a pair of quotes is a separator
      {L" \"\"\"\"7", "7", "4"},   // ... as often as it stands there
      {L" 12\"", "12", "5"},       // a lone quote at the end
      {L"\t\x01 20", "20", "8"},   // control characters separate
      {L" 10 abc", "10", "4"},     // further arguments are ignored
      {L" \"1\"\"0\"", "10", "4"}, // two quoted stretches in a row
      {L"  x10", "16", "6"},       // blanks before the argument
  };
  for (const LineCase &c : cases) {
    const Outcome run = Run(c.rest);
    EXPECT_EQ(MaskTimes(run.out), Report(c.max, c.count)) << c.max;
    EXPECT_EQ(run.status, 0u) << c.max;
  }
}

// Nothing escapes a quote, and quotes keep blanks inside an argument: both
// give no number, so the prompt road follows.
TEST_F(Win32Launch, BackslashAndQuotedBlankGiveNoNumber) {
  for (const std::wstring rest : {L" \\\"10\"", L" \"1 0\""}) {
    const Outcome run = Run(rest, "10\r\n\r\n");
    EXPECT_EQ(MaskTimes(run.out),
              Format + Prompt + Report("10", "4") + FinalPrompt);
    EXPECT_EQ(run.status, 0u);
  }
}

TEST_F(Win32Launch, ListFileLandsBesideTheProgramInAFolderWithBlanks) {
  Run(L" 10");
  EXPECT_EQ(ListFile(), "2\r\n3\r\n5\r\n7\r\n");
}

TEST_F(Win32Launch, NoStandardOutputHandle) {
  const Outcome run = Run(L" 100", "", {.input = true, .output = false});
  EXPECT_EQ(MaskAddress(run.err),
            FailureReport("sieve.exe", "EInOutError", "I/O error 105"));
  EXPECT_EQ(run.status, 1u);
}

TEST_F(Win32Launch, NoStandardInputHandleAtThePrompt) {
  const Outcome run = Run(L"", "", {.input = false, .output = true});
  EXPECT_EQ(run.out, Prompt);
  EXPECT_EQ(MaskAddress(run.err),
            FailureReport("sieve.exe", "EInOutError", "I/O error 104"));
  EXPECT_EQ(run.status, 1u);
}

} // namespace
