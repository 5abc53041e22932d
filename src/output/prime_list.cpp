#include "output/prime_list.h"

#include <algorithm>

#include "failure.h"
#include "max_input.h"
#include "output/line_format.h"
#include "output/list_kernels.h"
#include "platform/platform.h"

namespace output {

std::uint32_t PrimeCount = 0;
std::u16string ListFileName;

namespace {

platform::Handle ListFileHandle = platform::InvalidHandle;
std::string LineBuffer;

platform::IoResult CloseListFile() {
  const platform::IoResult closed = platform::CloseFile(ListFileHandle);
  ListFileHandle = platform::InvalidHandle;
  return closed;
}

// Closes the file when a failure leaves the protected block; the normal path
// closes it itself, to report a failed final write.
struct ClosingStep {
  ~ClosingStep() {
    if (ListFileHandle != platform::InvalidHandle)
      CloseListFile();
  }
};

const ListKernel *Kernel = nullptr;

// 64-bit words decoded at a time: their numbers fit a small array that the
// line loop then runs through without a branch per word.
constexpr std::size_t PairsPerRun = 64;

// The list file's size: the line "2", and for each number of digits the odd
// primes with that many, counted in the bitmap, times the digits and CR LF.
std::uint64_t ListFileBytes() {
  const std::uint32_t max = maxinput::MaxNumber;
  std::uint64_t bytes = 3;
  std::uint64_t from = 3;
  for (std::uint64_t digits = 1, next = 10; from <= max;
       ++digits, from = next, next *= 10) {
    const std::uint64_t to = next - 1 < max ? next - 1 : max;
    bytes += CountSetBits(*Kernel, static_cast<std::uint32_t>(from),
                          static_cast<std::uint32_t>(to)) *
             (digits + 2);
  }
  return bytes;
}

// Where the lines go: the buffer, its next free byte and the line maker.
struct LineCursor {
  char *start;
  const char *full; // past this a worst-case line might not fit
  char *at;
  DecimalLines lines;
};

// The lines of the numbers [n, end) through the cursor, the buffer written
// whenever a worst-case line might not fit. Most stretches of lines share a
// head and so a length, and the lines that fit before the next write are
// then stored without a test per line.
[[gnu::always_inline]] inline void
PutLines(const std::uint32_t *n, const std::uint32_t *end, LineCursor &cursor) {
  // Copies that nothing else can see stay in registers through the loops.
  char *const start = cursor.start;
  const char *const full = cursor.full;
  char *at = cursor.at;
  DecimalLines lines = cursor.lines;
  const auto putLines = Kernel->putLines;
  while (n < end) {
    if (at > full) {
      WriteToList(start, static_cast<std::int32_t>(at - start));
      at = start;
    }
    const std::ptrdiff_t fit = (full - at) / lines.LineLength() + 1;
    const std::uint32_t *const stop = end - n > fit ? n + fit : end;
    if (lines.UnderHead(stop[-1])) {
      at = putLines(n, static_cast<std::size_t>(stop - n), at, lines.Head());
      n = stop;
      continue;
    }
    // A new head within the stretch: the lines before it, then its first
    // line, which sets it up (small numbers come here one by one). The
    // stretch was worked out with the old length, so the first line of
    // the new head still starts where a worst-case line fits.
    const std::uint32_t *split = n;
    while (lines.UnderHead(*split))
      ++split;
    at = putLines(n, static_cast<std::size_t>(split - n), at, lines.Head());
    at = lines.Put(at, *split);
    n = split + 1;
  }
  cursor.at = at;
  cursor.lines = lines;
}

// The lines after "2", once the file's room is reserved: the set bits decoded
// a run of words at a time into a small array, then put as lines.
void WriteOddPrimes() {
  platform::ReserveFileSpace(ListFileHandle, ListFileBytes());
  LineBuffer.assign(LineBufferSize + std::max(LineStoreSlack, PutLinesSlack),
                    '\0');
  char *const start = LineBuffer.data();
  LineCursor cursor{
      start, start + (LineBufferSize - WorstLineLength()), start, {}};
  std::uint32_t count = PrimeCount;
  std::uint32_t numbers[64 * PairsPerRun + DecodeSlack];
  const auto decode = Kernel->decode;
  ForEachRun(1, (std::uint64_t{maxinput::MaxNumber} + 1) >> 1, PairsPerRun,
             [&](const std::uint32_t *words, std::size_t pairs,
                 std::uint32_t firstNumber) {
               const std::uint32_t *const end =
                   decode(words, pairs, firstNumber, numbers);
               count += static_cast<std::uint32_t>(end - numbers);
               PutLines(numbers, end, cursor);
             });
  PrimeCount = count;
  if (cursor.at > start)
    WriteToList(start, static_cast<std::int32_t>(cursor.at - start));
}

} // namespace

std::int32_t WorstLineLength() {
  return static_cast<std::int32_t>(std::to_string(INT32_MAX).size()) + 2;
}

[[gnu::noinline]] void WriteToList(const char *bytes, std::int32_t count) {
  const platform::IoResult written = platform::WriteFile(
      ListFileHandle, bytes, static_cast<std::uint32_t>(count));
  if (written.error != 0)
    failure::RaiseInOutError(static_cast<std::int32_t>(written.error),
                             __builtin_return_address(0));
}

std::u16string ListFileNameFor(std::u16string_view executablePath,
                               std::u16string_view delimiters) {
  std::u16string stops(delimiters);
  stops += u'.';
  const std::size_t found = executablePath.find_last_of(stops);
  std::u16string_view kept = executablePath;
  if (found != std::u16string_view::npos && executablePath[found] == u'.')
    kept = executablePath.substr(0, found);
  return std::u16string(kept) + u".txt";
}

[[gnu::noinline]] void WriteListFile(void (*writeOddPrimes)()) {
  ListFileName =
      ListFileNameFor(platform::ExecutablePath(), platform::PathDelimiters());
  const platform::CreateResult created = platform::CreateListFile(ListFileName);
  ListFileHandle = created.handle;
  ClosingStep closing;
  if (created.error != 0)
    failure::RaiseInOutError(static_cast<std::int32_t>(created.error),
                             __builtin_return_address(0));
  PrimeCount = 1;
  LineBuffer = "2\r\n";
  WriteToList(LineBuffer.data(), 3);
  writeOddPrimes();
  const platform::IoResult closed = CloseListFile();
  if (closed.error != 0)
    failure::RaiseInOutError(static_cast<std::int32_t>(closed.error),
                             __builtin_return_address(0));
}

void OutputPhase() {
  OutputPhaseWith(BestListKernel());
}

void OutputPhaseWith(const ListKernel &kernel) {
  Kernel = &kernel;
  WriteListFile(WriteOddPrimes);
}

void ReleaseTexts() {
  // Swapping with an empty text frees the memory; assigning an empty one
  // would keep it.
  std::u16string().swap(ListFileName);
  std::string().swap(LineBuffer);
}

} // namespace output
