#include "output/prime_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>

#include "failure.h"
#include "max_input.h"
#include "output/line_format.h"
#include "output/list_kernels.h"
#include "platform/platform.h"
#include "sieve/sieve.h"

namespace output {

std::uint32_t PrimeCount = 0;
std::u16string ListFileName;

namespace {

platform::Handle ListFileHandle = platform::InvalidHandle;

// A list file operation that failed ends the run; memory that the OS layer
// could not find for the list's writes is memory running out, as for the
// bitmap.
[[noreturn]] void RaiseListFailure(std::uint32_t error, const void *site) {
  if (error == platform::error::NotEnoughMemory)
    failure::RaiseOutOfMemory(site);
  failure::RaiseInOutError(static_cast<std::int32_t>(error), site);
}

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

// 64-bit words of the bitmap put as lines at a time: a long stretch for the
// line kernel, whose lines still fit the second-level cache before they are
// written.
constexpr std::size_t Words64PerRun = 512;

// The numbers [from, to] with one number of digits, whose lines all have
// one length. From NumbersPerHead up the line kernels make a stretch's
// lines; below it they go one by one.
struct DigitStretch {
  std::uint32_t from;
  std::uint32_t to;
};

// Calls run(stretch) for each number of digits from first's up, to max; the
// first stretch begins at first.
template <class Run>
void ForEachDigitStretch(std::uint32_t first, std::uint32_t max, Run run) {
  std::uint64_t next = 10;
  while (next <= first)
    next *= 10;
  for (std::uint64_t from = first; from <= max; from = next, next *= 10)
    run(DigitStretch{
        static_cast<std::uint32_t>(from),
        static_cast<std::uint32_t>(std::min<std::uint64_t>(next - 1, max))});
}

struct ListSize {
  std::uint64_t bytes;
  std::uint32_t oddPrimes;
};

// The list file's size, and the odd primes, from the set bits counted in the
// bitmap: the line "2", and each stretch's primes from 3 up times its line
// length.
ListSize MeasureList(const CountKernel &counter, Bitmap words,
                     std::uint32_t max) {
  ListSize size{3, 0};
  ForEachDigitStretch(3, max, [&](DigitStretch stretch) {
    const std::uint64_t primes =
        CountSetBits(counter, words, stretch.from, stretch.to);
    size.bytes += primes * (std::to_string(stretch.from).size() + 2);
    size.oddPrimes += static_cast<std::uint32_t>(primes);
  });
  return size;
}

// The most bytes the lines of one run of words take: every odd number with
// the longest line.
constexpr std::size_t MostRunBytes =
    64 * Words64PerRun * WorstLineLength() + PutLinesSlack;
// The shortest write: the line buffer less the room kept for a line, and
// one byte.
constexpr std::size_t ShortestWrite = LineBufferSize - WorstLineLength() + 1;
constexpr std::size_t MostWritesPerRun = MostRunBytes / ShortestWrite + 1;
static_assert(LineBufferSize + MostRunBytes <= platform::WriteSpaceBytes,
              "a run's lines and the write they finish fit the write space");

// Where the lines go: straight into the list file's write space, a run of
// words at a time, which is cut into the writes that a line buffer of
// LineBufferSize bytes would give: each ends at the end of the first line
// that ends more than `full` bytes after its start. The writes that a run
// completes go to the OS layer together.
struct LineCursor {
  std::ptrdiff_t full;
  char *space; // the start of the write space
  char *write; // where the write being filled starts
  char *at;    // the end of the last line
  std::size_t writes = 0;
  std::array<std::uint32_t, MostWritesPerRun> sizes{};
};

// Records every write that the lines [from, to), all lineLength bytes long,
// complete. Before them less than `full` bytes await writing.
void CutWrites(LineCursor &cursor, char *from, const char *to,
               std::ptrdiff_t lineLength) {
  char *write = cursor.write;
  char *cut =
      from + ((write + cursor.full - from) / lineLength + 1) * lineLength;
  const std::ptrdiff_t linesPerWrite = cursor.full / lineLength + 1;
  for (; cut <= to; cut += linesPerWrite * lineLength) {
    cursor.sizes[cursor.writes++] = static_cast<std::uint32_t>(cut - write);
    write = cut;
  }
  cursor.write = write;
}

// Hands the recorded writes to the OS layer; the lines after them start the
// write space afresh.
[[gnu::noinline]] void SendWrites(LineCursor &cursor) {
  const platform::IoResult written = platform::WriteFromSpace(
      ListFileHandle, {cursor.sizes.data(), cursor.writes},
      static_cast<std::uint32_t>(cursor.at - cursor.space));
  if (written.error != 0)
    RaiseListFailure(written.error, __builtin_return_address(0));
  const std::ptrdiff_t waiting = cursor.at - cursor.write;
  cursor.space = platform::ListWriteSpace(ListFileHandle);
  cursor.write = cursor.space;
  cursor.at = cursor.space + waiting;
  cursor.writes = 0;
}

// The lines of the odd numbers from 3 to NumbersPerHead - 1, one by one.
void PutSmallLines(Bitmap words, std::uint32_t max, LineCursor &cursor) {
  const std::uint64_t endBit =
      std::min<std::uint64_t>(NumbersPerHead, std::uint64_t{max} + 1) >> 1;
  ForEachRun(words, 1, endBit, Words64PerRun,
             [&](const std::uint32_t *run, std::size_t words64,
                 std::uint32_t firstNumber) {
               for (std::size_t q = 0; q < 2 * words64; ++q)
                 for (std::uint32_t bits = run[q]; bits != 0;
                      bits &= bits - 1) {
                   const std::uint32_t n =
                       firstNumber + 64 * static_cast<std::uint32_t>(q) +
                       2 * static_cast<std::uint32_t>(std::countr_zero(bits));
                   char *const line = cursor.at;
                   cursor.at = PutSmallLine(line, n);
                   CutWrites(cursor, line, cursor.at, cursor.at - line);
                 }
               SendWrites(cursor);
             });
}

// The lines of one stretch, a run of words at a time through the line kernel.
void PutStretchLines(const ListKernel &kernel, Bitmap words,
                     DigitStretch stretch, LineCursor &cursor) {
  LineHead head = HeadOf(stretch.from);
  const std::ptrdiff_t lineLength = head.length + 6;
  const auto putLines = kernel.function;
  ForEachRun(words, stretch.from >> 1, (std::uint64_t{stretch.to} + 1) >> 1,
             Words64PerRun,
             [&](const std::uint32_t *run, std::size_t words64,
                 std::uint32_t firstNumber) {
               char *const from = cursor.at;
               cursor.at = putLines(run, words64, firstNumber, from, head);
               CutWrites(cursor, from, cursor.at, lineLength);
               SendWrites(cursor);
             });
}

// The lines after "2", once the file's room is reserved; gives the odd primes
// listed.
std::uint32_t WriteOddPrimes(const ListKernel &kernel, Bitmap words,
                             std::uint32_t max) {
  const ListSize size = MeasureList(CountBits.Chosen(), words, max);
  platform::ReserveFileSpace(ListFileHandle, size.bytes);
  char *const space = platform::ListWriteSpace(ListFileHandle);
  LineCursor cursor{static_cast<std::ptrdiff_t>(LineBufferSize) -
                        WorstLineLength(),
                    space, space, space};
  PutSmallLines(words, max, cursor);
  ForEachDigitStretch(NumbersPerHead, max, [&](DigitStretch stretch) {
    PutStretchLines(kernel, words, stretch, cursor);
  });
  if (cursor.at > cursor.write) {
    cursor.sizes[cursor.writes++] =
        static_cast<std::uint32_t>(cursor.at - cursor.write);
    SendWrites(cursor);
  }
  return size.oddPrimes;
}

} // namespace

[[gnu::noinline]] void WriteToList(const char *bytes, std::int32_t count) {
  const platform::IoResult written = platform::WriteFile(
      ListFileHandle, bytes, static_cast<std::uint32_t>(count));
  if (written.error != 0)
    RaiseListFailure(written.error, __builtin_return_address(0));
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

[[gnu::noinline]] void
WriteListFile(const std::function<void()> &writeOddPrimes) {
  ListFileName =
      ListFileNameFor(platform::ExecutablePath(), platform::PathDelimiters());
  const platform::CreateResult created = platform::CreateListFile(ListFileName);
  ListFileHandle = created.handle;
  ClosingStep closing;
  if (created.error != 0)
    RaiseListFailure(created.error, __builtin_return_address(0));
  PrimeCount = 1;
  WriteToList("2\r\n", 3);
  writeOddPrimes();
  const platform::IoResult closed = CloseListFile();
  if (closed.error != 0)
    RaiseListFailure(closed.error, __builtin_return_address(0));
}

[[gnu::noinline]] void TakeListRoom() {
  if (!platform::TakeListWriteRoom())
    failure::RaiseOutOfMemory(__builtin_return_address(0));
}

void OutputPhase() {
  const Bitmap words(sieve::PrimeBits.Words(), sieve::PrimeBits.Length());
  const std::uint32_t max = maxinput::MaxNumber;
  const ListKernel &kernel = PutLines.Chosen();
  WriteListFile([&] { PrimeCount += WriteOddPrimes(kernel, words, max); });
}

void ReleaseMemory() {
  // Swapping with an empty text frees the memory; assigning an empty one
  // would keep it.
  std::u16string().swap(ListFileName);
  platform::ReleaseListWriteRoom();
}

} // namespace output
