#include "output/prime_list.h"

#include <algorithm>
#include <cstring>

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

// Where the lines go. They are made into a staging area well ahead of the
// writes, so that the line kernels get long stretches, and the writes are
// cut from it where the line buffer of LineBufferSize bytes would have been
// written: at the end of the first line that ends more than `full` bytes
// after the write's start.
struct LineCursor {
  std::ptrdiff_t full;
  char *write; // where the write being filled starts
  char *at;    // the end of the last line
  DecimalLines lines;
};

// Writes out every write that the lines [from, to), all lineLength bytes
// long, complete. Before them less than `full` bytes await writing.
void CutWrites(LineCursor &cursor, char *from, const char *to,
               std::ptrdiff_t lineLength) {
  char *write = cursor.write;
  char *cut =
      from + ((write + cursor.full - from) / lineLength + 1) * lineLength;
  const std::ptrdiff_t linesPerWrite = cursor.full / lineLength + 1;
  for (; cut <= to; cut += linesPerWrite * lineLength) {
    WriteToList(write, static_cast<std::int32_t>(cut - write));
    write = cut;
  }
  cursor.write = write;
}

// The lines of the numbers [n, end) through the cursor, which has room for
// them. The stretches of lines that share a head, and so a length, go to the
// line kernel whole.
[[gnu::always_inline]] inline void
PutLines(const std::uint32_t *n, const std::uint32_t *end, LineCursor &cursor) {
  const auto putLines = Kernel->putLines;
  DecimalLines &lines = cursor.lines;
  while (n < end) {
    const std::uint64_t headEnd = lines.Head().end;
    const std::uint32_t *const split = std::partition_point(
        n, end, [headEnd](std::uint32_t m) { return m < headEnd; });
    char *const from = cursor.at;
    cursor.at =
        putLines(n, static_cast<std::size_t>(split - n), from, lines.Head());
    CutWrites(cursor, from, cursor.at, lines.LineLength());
    if (split == end)
      return;
    // A new head, which its first line sets up (small numbers come here one
    // by one).
    char *const line = cursor.at;
    cursor.at = lines.Put(line, *split);
    CutWrites(cursor, line, cursor.at, cursor.at - line);
    n = split + 1;
  }
}

// The most lines one run of words can give: every odd number.
constexpr std::size_t MostLinesPerRun = 64 * PairsPerRun;

// The lines after "2", once the file's room is reserved: the set bits decoded
// a run of words at a time into a small array, then put as lines.
void WriteOddPrimes() {
  platform::ReserveFileSpace(ListFileHandle, ListFileBytes());
  const std::size_t worstRun = MostLinesPerRun * WorstLineLength();
  LineBuffer.assign(LineBufferSize + worstRun +
                        std::max(LineStoreSlack, PutLinesSlack),
                    '\0');
  char *const start = LineBuffer.data();
  const std::ptrdiff_t full =
      static_cast<std::ptrdiff_t>(LineBufferSize) - WorstLineLength();
  LineCursor cursor{full, start, start, {}};
  std::uint32_t count = PrimeCount;
  std::uint32_t numbers[MostLinesPerRun + DecodeSlack];
  const auto decode = Kernel->decode;
  ForEachRun(1, (std::uint64_t{maxinput::MaxNumber} + 1) >> 1, PairsPerRun,
             [&](const std::uint32_t *words, std::size_t pairs,
                 std::uint32_t firstNumber) {
               const std::uint32_t *const end =
                   decode(words, pairs, firstNumber, numbers);
               count += static_cast<std::uint32_t>(end - numbers);
               // The lines not written yet go back to the start, to leave
               // room for the run's.
               const std::ptrdiff_t waiting = cursor.at - cursor.write;
               std::memmove(start, cursor.write,
                            static_cast<std::size_t>(waiting));
               cursor.write = start;
               cursor.at = start + waiting;
               PutLines(numbers, end, cursor);
             });
  PrimeCount = count;
  if (cursor.at > cursor.write)
    WriteToList(cursor.write,
                static_cast<std::int32_t>(cursor.at - cursor.write));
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
