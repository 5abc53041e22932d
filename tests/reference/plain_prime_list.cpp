// The lines of the prime list tested one candidate at a time with TestBit and
// converted one number at a time.
#include <algorithm>
#include <charconv>
#include <string>

#include "max_input.h"
#include "output/prime_list.h"
#include "reference/plain.h"
#include "sieve/sieve.h"

namespace plain {

namespace {

std::string LineBuffer;
char *LinePos = nullptr;
std::int32_t BufferUsed = 0;
std::int32_t LineReserve = 0;

void FlushLines() {
  output::WriteToList(LineBuffer.data(), BufferUsed);
  LinePos = LineBuffer.data();
  BufferUsed = 0;
}

void AddLine(std::uint32_t prime) {
  if (BufferUsed + LineReserve >
      static_cast<std::int32_t>(output::LineBufferSize))
    FlushLines();
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, prime).ptr;
  LinePos = std::copy(digits, end, LinePos);
  *LinePos++ = '\r';
  *LinePos++ = '\n';
  BufferUsed += static_cast<std::int32_t>(end - digits) + 2;
}

void WriteOddPrimes() {
  LineBuffer.assign(output::LineBufferSize, '\0');
  LinePos = LineBuffer.data();
  BufferUsed = 0;
  LineReserve = output::WorstLineLength();
  const std::uint32_t max = maxinput::MaxNumber;
  // The candidate is 64-bit so that the scan ends after 4294967295.
  for (std::uint64_t n = 3; n <= max; n += 2) {
    if (!sieve::TestBit(static_cast<std::uint32_t>(n)))
      continue;
    ++output::PrimeCount;
    AddLine(static_cast<std::uint32_t>(n));
  }
  if (BufferUsed > 0)
    output::WriteToList(LineBuffer.data(), BufferUsed);
}

} // namespace

void OutputPhase() {
  output::WriteListFile(WriteOddPrimes);
}

} // namespace plain
