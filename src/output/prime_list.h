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

// The list's writes: each ends at the end of the first line that ends more
// than LineBufferSize - WorstLineLength() bytes after its start, as a buffer
// of this size filled line by line and written when the next line would not
// fit gives them. The fast phase makes its lines elsewhere but still hands
// these boundaries to the OS layer, which gathers them into larger system
// writes: a list whose write fails is cut back to its last whole line.
inline constexpr std::size_t LineBufferSize = 1024;

// The list file's name for an executable path: the extension, if any, gives
// way to ".txt". The search for a full stop stops at any of the delimiters.
std::u16string ListFileNameFor(std::u16string_view executablePath,
                               std::u16string_view delimiters);

// Takes the room that the list will be written in, ahead of the Output
// phase; memory that cannot be had raises EOutOfMemory. The run takes it
// with the bitmap, so that memory runs out there or not at all.
void TakeListRoom();
// Writes the list and counts the primes. A failed create, write or close
// raises EInOutError; the file is closed whatever happens.
void OutputPhase();
// Releases the list file's name, and the list's room where no list was
// written, at the end of the run.
void ReleaseMemory();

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
