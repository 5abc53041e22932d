// An in-memory OS layer for unit tests: standard input from bytes, standard
// output and error captured, list-file calls recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct State {
  std::vector<std::u16string> arguments;
  std::u16string executablePath = u"/opt/sieve/sieve";
  std::string reportedModuleName = "sieve";
  platform::HandleType outputType = platform::HandleType::Pipe;
  platform::HandleType inputType = platform::HandleType::Pipe;
  std::string input;
  std::size_t inputPosition = 0;
  std::uint32_t inputChunk = 1 << 20; // largest read the "system" gives
  std::uint32_t inputError = 0;       // error of reads once input is used up
  std::vector<std::size_t> outputAtReads; // output bytes written at each read
  std::string output;
  std::vector<std::uint32_t> outputWrites;
  std::uint32_t outputError = 0;
  std::string error;
  std::uint32_t createError = 0;
  std::uint32_t failWriteNumber = 0; // list-file write that fails, 1-based
  std::vector<std::uint32_t> fileWrites;
  std::string file;
  std::u16string createdPath;
  int closes = 0;
  std::int64_t frequency = 1000000000;
  std::vector<std::int64_t> readings;
  std::size_t nextReading = 0;
  std::vector<std::uint64_t> reservations; // bytes asked for the list file
  int allocations = 0;          // AllocateZeroed calls, failed ones included
  int failAllocationNumber = 0; // the call that fails, 1-based
  int liveAllocations = 0;      // made and not yet released
};

// The state of the fake system; Reset gives a fresh one.
State &System();
void Reset();

} // namespace fake
