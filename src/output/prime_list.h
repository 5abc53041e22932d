// The prime list file: every prime up to MaxNumber, one per line, written
// beside the executable under its name with the extension ".txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "output/list_kernels.h"

namespace output {

// The primes written, 2 included.
extern std::uint32_t PrimeCount;
extern std::u16string ListFileName;

// Lines are gathered in a block of this size and written a block at a time.
inline constexpr std::size_t LineBufferSize = 1024;

// The list file's name for an executable path: the extension, if any, gives
// way to ".txt". The search for a full stop stops at any of the delimiters.
std::u16string ListFileNameFor(std::u16string_view executablePath,
                               std::u16string_view delimiters);

// Writes the list and counts the primes. A failed create, write or close
// raises EInOutError; the file is closed whatever happens.
void OutputPhase();
// Releases the list file's name at the end of the run.
void ReleaseTexts();

// The frame of the phase around a writer of the lines after "2": the file's
// name, its creation, the line "2" with PrimeCount 1, and the close.
void WriteListFile(const std::function<void()> &writeOddPrimes);
// One write call; a failed write raises EInOutError.
void WriteToList(const char *bytes, std::int32_t count);
// The most bytes one line can take: the digits of the largest signed 32-bit
// number, then CR LF.
constexpr std::int32_t WorstLineLength() {
  return std::numeric_limits<std::int32_t>::digits10 + 1 + 2;
}

} // namespace output
