#include "output/prime_list.h"

#include <algorithm>
#include <bit>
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

// 64-bit words put as lines at a time: a long stretch for the line kernel,
// whose lines still fit the first-level cache before they are written.
constexpr std::size_t PairsPerRun = 256;

// The numbers [from, to] with one number of digits, whose lines all have
// one length. From Quad up the line kernels make a stretch's lines; below
// it they go one by one.
struct DigitStretch {
  std::uint32_t from;
  std::uint32_t to;
};

// Calls run(stretch) for each number of digits from first's up, to
// MaxNumber; the first stretch begins at first.
template <class Run> void ForEachDigitStretch(std::uint32_t first, Run run) {
  const std::uint32_t max = maxinput::MaxNumber;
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
ListSize MeasureList() {
  ListSize size{3, 0};
  ForEachDigitStretch(3, [&](DigitStretch stretch) {
    const std::uint64_t primes =
        CountSetBits(ChosenCountKernel(), stretch.from, stretch.to);
    size.bytes += primes * (std::to_string(stretch.from).size() + 2);
    size.oddPrimes += static_cast<std::uint32_t>(primes);
  });
  return size;
}

// Where the lines go. They are made into a staging area well ahead of the
// writes, so that the line kernels get long stretches, and the writes are
// cut from it where the line buffer of LineBufferSize bytes would have been
// written: at the end of the first line that ends more than `full` bytes
// after the write's start.
struct LineCursor {
  char *start;
  std::ptrdiff_t full;
  char *write; // where the write being filled starts
  char *at;    // the end of the last line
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

// The lines not written yet go back to the start of the staging area, to
// leave room for a run's.
void MakeRoom(LineCursor &cursor) {
  const std::ptrdiff_t waiting = cursor.at - cursor.write;
  std::memmove(cursor.start, cursor.write, static_cast<std::size_t>(waiting));
  cursor.write = cursor.start;
  cursor.at = cursor.start + waiting;
}

// The lines of the odd numbers from 3 to Quad - 1, one by one.
void PutSmallLines(LineCursor &cursor) {
  const std::uint64_t endBit =
      std::min<std::uint64_t>(Quad, std::uint64_t{maxinput::MaxNumber} + 1) >>
      1;
  ForEachRun(1, endBit, PairsPerRun,
             [&](const std::uint32_t *words, std::size_t pairs,
                 std::uint32_t firstNumber) {
               MakeRoom(cursor);
               for (std::size_t q = 0; q < 2 * pairs; ++q)
                 for (std::uint32_t bits = words[q]; bits != 0;
                      bits &= bits - 1) {
                   const std::uint32_t n =
                       firstNumber + 64 * static_cast<std::uint32_t>(q) +
                       2 * static_cast<std::uint32_t>(std::countr_zero(bits));
                   char *const line = cursor.at;
                   cursor.at = PutSmallLine(line, n);
                   CutWrites(cursor, line, cursor.at, cursor.at - line);
                 }
             });
}

// The lines of one stretch, a run of words at a time through the line kernel.
void PutStretchLines(DigitStretch stretch, LineCursor &cursor) {
  LineHead head = HeadOf(stretch.from);
  const std::ptrdiff_t lineLength = head.length + 6;
  const auto putLines = Kernel->function;
  ForEachRun(stretch.from >> 1, (std::uint64_t{stretch.to} + 1) >> 1,
             PairsPerRun,
             [&](const std::uint32_t *words, std::size_t pairs,
                 std::uint32_t firstNumber) {
               MakeRoom(cursor);
               char *const from = cursor.at;
               cursor.at = putLines(words, pairs, firstNumber, from, head);
               CutWrites(cursor, from, cursor.at, lineLength);
             });
}

// The most lines one run of words can give: every odd number.
constexpr std::size_t MostLinesPerRun = 64 * PairsPerRun;

// The lines after "2", once the file's room is reserved.
void WriteOddPrimes() {
  const ListSize size = MeasureList();
  platform::ReserveFileSpace(ListFileHandle, size.bytes);
  const std::size_t worstRun = MostLinesPerRun * WorstLineLength();
  LineBuffer.assign(LineBufferSize + worstRun + PutLinesSlack, '\0');
  char *const start = LineBuffer.data();
  const std::ptrdiff_t full =
      static_cast<std::ptrdiff_t>(LineBufferSize) - WorstLineLength();
  LineCursor cursor{start, full, start, start};
  PutSmallLines(cursor);
  ForEachDigitStretch(
      Quad, [&](DigitStretch stretch) { PutStretchLines(stretch, cursor); });
  PrimeCount += size.oddPrimes;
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
  OutputPhaseWith(ChosenListKernel());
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
