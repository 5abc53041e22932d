// What the program writes, as the end-to-end suites expect it: the report
// lines, and masks for the parts that vary from run to run.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace e2e {

// Time lines vary from run to run: their numbers become '#'.
inline std::string MaskTimes(const std::string &out) {
  static const std::regex Time("(Time: )-?[0-9]+( us\r\n)");
  return std::regex_replace(out, Time, "$1#$2");
}

// The code address in a failure report becomes eight '#'.
inline std::string MaskAddress(const std::string &err) {
  static const std::regex Address(" at [0-9A-F]{8}\\.\r\n");
  return std::regex_replace(err, Address, " at ########.\r\n");
}

inline const std::string Prompt = "Please enter the max number:\r\n";
inline const std::string Format = "The number format is incorrect.\r\n";
inline const std::string Incorrect =
    "The number is incorrect, will use 10000.\r\n";
inline const std::string TooBig =
    "The number is too big, will use 4294967295\r\n";
inline const std::string FinalPrompt = "Please type Enter key to exit.\r\n";
inline const std::string TimeLines = "Initial  Time: # us\r\n"
                                     "Generate Time: # us\r\n"
                                     "Output   Time: # us\r\n";

inline std::string MaxLine(const std::string &max) {
  return "Max number = " + max + "\r\n";
}

// The whole report of a run that ends normally.
inline std::string Report(const std::string &max, const std::string &count) {
  return MaxLine(max) + TimeLines + count + " primes.\r\n";
}

// The messages for a list file that grows past its size limit: the POSIX
// layer gives 223, wine 31.
inline const std::vector<std::string> FileTooLarge = {"I/O error 223",
                                                      "I/O error 31"};

// The failure report: two lines, then the empty line after it.
inline std::string FailureReport(const std::string &module,
                                 const std::string &kind,
                                 const std::string &message) {
  return "Exception " + kind + " in module " + module + " at ########.\r\n" +
         message + ".\r\n\r\n";
}

// The list file's bytes for a maximum, from a plain sieve.
inline std::string ListUpTo(std::uint32_t max) {
  std::vector<bool> composite(max + 1ull);
  std::string list;
  for (std::uint64_t n = 2; n <= max; ++n) {
    if (composite[n])
      continue;
    list += std::to_string(n) + "\r\n";
    for (std::uint64_t multiple = n * n; multiple <= max; multiple += n)
      composite[multiple] = true;
  }
  return list;
}

} // namespace e2e
