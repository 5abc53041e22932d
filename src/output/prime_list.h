// The prime list file: every prime up to MaxNumber, one per line, written
// beside the executable under its name with the extension ".txt".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace output {

// The primes written, 2 included.
extern std::uint32_t PrimeCount;
extern std::u16string ListFileName;

// The list file's name for an executable path: the extension, if any, gives
// way to ".txt". The search for a full stop stops at any of the delimiters.
std::u16string ListFileNameFor(std::u16string_view executablePath,
                               std::u16string_view delimiters);

// Writes the list and counts the primes. A failed create or write raises
// EInOutError; the file is closed whatever happens.
void OutputPhase();
// Releases the texts of the phase at the end of the run.
void ReleaseTexts();

} // namespace output
