// The list file's write gathering, on a file in memory that takes bytes up to
// a size limit, as a full disk or a file-size limit would. Each write is made
// of lines, as the list's are.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "platform/gathered_writes.h"

namespace {

using platform::Handle;
using platform::IoResult;

constexpr Handle ListHandle = 20;
constexpr Handle OtherHandle = 11;
constexpr std::uint32_t DiskFull = 112;

struct MemoryFile {
  std::string bytes;
  std::size_t limit = SIZE_MAX;
  std::vector<std::uint32_t> writes; // sizes of the system writes
  std::vector<std::uint32_t> others; // system writes to other handles
};
MemoryFile File;

// Where set, each system write first asks the record of what is stored how
// much a file stopped at each of its bytes keeps, as a signal handler would,
// and counts the answers that are not the end of the last line it holds.
const platform::StoredLines *Probed = nullptr;
int WrongCuts = 0;

void ProbeStops(const char *data, std::uint32_t size) {
  const std::size_t before = File.bytes.size();
  const std::uint32_t steps[] = {0, 1, size / 2, size - 1, size};
  for (const std::uint32_t step : steps) {
    if (step > size)
      continue;
    const std::string_view held(data, step);
    const std::size_t lineEnd = held.rfind('\n');
    const std::size_t expected =
        before + (lineEnd == std::string_view::npos ? 0 : lineEnd + 1);
    if (Probed->WholeLinesOf(before + step) != expected)
      ++WrongCuts;
  }
  if (before > 0 && Probed->WholeLinesOf(before - 1) != before - 1)
    ++WrongCuts;
}

IoResult WriteUpToLimit(Handle handle, const void *data, std::uint32_t size) {
  if (handle != ListHandle) {
    File.others.push_back(size);
    return {size, 0};
  }
  if (Probed != nullptr)
    ProbeStops(static_cast<const char *>(data), size);
  File.writes.push_back(size);
  const std::size_t room = File.limit - std::min(File.limit, File.bytes.size());
  const auto put =
      static_cast<std::uint32_t>(std::min<std::size_t>(room, size));
  File.bytes.append(static_cast<const char *>(data), put);
  return {put, put < size ? DiskFull : 0};
}

void Truncate(Handle, std::uint64_t length) {
  File.bytes.resize(length);
}

bool MemoryShort = false;

void *Allocate(std::size_t bytes) {
  return MemoryShort ? nullptr : std::calloc(bytes, 1);
}

class GatheredWrites : public ::testing::Test {
protected:
  void SetUp() override {
    File = MemoryFile{};
    ASSERT_TRUE(gathered_->TakeBuffer());
    gathered_->Start(ListHandle);
  }

  // Writes pieces of the given sizes from one stream of distinct bytes, then
  // finishes, as the list file's close does; the first error met, if any,
  // ends the writing.
  std::uint32_t WriteAll(const std::vector<std::uint32_t> &sizes) {
    stream_.clear();
    std::uint32_t error = 0;
    for (const std::uint32_t size : sizes) {
      const std::string piece = Lines(stream_.size(), size);
      stream_ += piece;
      error = gathered_->Write(ListHandle, piece.data(), size).error;
      if (error != 0)
        break;
    }
    const std::uint32_t closing = gathered_->Finish(ListHandle).error;
    return error != 0 ? error : closing;
  }

  // The same writes with their bytes made in the write space, `batch` writes
  // to a call and the first half of the next write made ahead of it.
  std::uint32_t WriteInSpace(const std::vector<std::uint32_t> &sizes,
                             std::size_t batch) {
    stream_.clear();
    for (const std::uint32_t size : sizes)
      stream_ += Lines(stream_.size(), size);
    std::uint32_t error = 0;
    std::size_t sent = 0;
    std::uint32_t ahead = 0;
    for (std::size_t i = 0; i < sizes.size() && error == 0; i += batch) {
      const std::span<const std::uint32_t> writes =
          std::span(sizes).subspan(i, std::min(batch, sizes.size() - i));
      const std::uint32_t next =
          i + batch < sizes.size() ? sizes[i + batch] : 0;
      const std::uint32_t made =
          std::accumulate(writes.begin(), writes.end(), 0u) + next / 2;
      char *const space = gathered_->Space(ListHandle);
      stream_.copy(space + ahead, made - ahead, sent + ahead);
      error = gathered_->WriteFromSpace(ListHandle, writes, made).error;
      sent += made - next / 2;
      ahead = next / 2;
    }
    const std::uint32_t closing = gathered_->Finish(ListHandle).error;
    return error != 0 ? error : closing;
  }

  // The file holds exactly the first `size` bytes of the stream.
  ::testing::AssertionResult HoldsTheFirst(std::size_t size) const {
    if (File.bytes.size() != size)
      return ::testing::AssertionFailure() << File.bytes.size() << " bytes";
    if (File.bytes != stream_.substr(0, size))
      return ::testing::AssertionFailure() << "other bytes";
    return ::testing::AssertionSuccess();
  }

  // The end of the last whole line among the first `size` bytes.
  std::size_t WholeLinesIn(std::size_t size) const {
    const std::size_t lastFeed =
        size == 0 ? std::string::npos : stream_.rfind('\n', size - 1);
    return lastFeed == std::string::npos ? 0 : lastFeed + 1;
  }

  // A write of `size` bytes: lines of LineLength bytes, the first of them
  // shorter where the size asks it, each a count that the stream's offset
  // makes distinct, then a line feed.
  static constexpr std::uint32_t LineLength = 11;
  static std::string Lines(std::size_t offset, std::uint32_t size) {
    std::string bytes(size, '\0');
    for (std::uint32_t i = 0; i < size; ++i)
      bytes[i] = (size - i) % LineLength == 1
                     ? '\n'
                     : static_cast<char>('0' + (offset + i) * 7 % 43);
    return bytes;
  }

  platform::StoredLines stored_;
  std::unique_ptr<platform::GatheredWrites> gathered_ =
      std::make_unique<platform::GatheredWrites>(
          platform::FileCalls{
              WriteUpToLimit, Truncate, Allocate,
              [](void *memory, std::size_t) { std::free(memory); }},
          stored_);
  std::string stream_;
};

// The list's pattern: 3 bytes, then full buffers of 1024, then the rest.
std::vector<std::uint32_t> ListWrites(std::size_t buffers) {
  std::vector<std::uint32_t> sizes{3};
  sizes.insert(sizes.end(), buffers, 1024);
  sizes.push_back(500);
  return sizes;
}

TEST_F(GatheredWrites, GoOutInWholeWritesOfAboutAMebibyte) {
  EXPECT_EQ(WriteAll(ListWrites(2500)), 0u);
  EXPECT_TRUE(HoldsTheFirst(stream_.size()));
  const std::uint32_t perFlush = 3 + 1023 * 1024;
  EXPECT_EQ(File.writes, (std::vector<std::uint32_t>{
                             perFlush, 1024 * 1024,
                             2500 * 1024 + 500 + 3 - perFlush - 1024 * 1024}));
}

TEST_F(GatheredWrites, OtherHandlesAndNothingHeldGoStraightThrough) {
  const char bytes[5] = {};
  EXPECT_EQ(gathered_->Write(OtherHandle, bytes, 5).count, 5u);
  EXPECT_EQ(gathered_->Finish(OtherHandle).error, 0u);
  EXPECT_EQ(File.others, (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(File.writes.empty());
}

// Wherever the file stops taking bytes, on a line's end or inside a line, it
// is cut back to the end of the last whole line that reached it, and the
// error is told.
TEST_F(GatheredWrites, FailedWriteKeepsEveryWholeLineStored) {
  const std::vector<std::uint32_t> sizes = ListWrites(1500);
  const std::size_t limits[] = {0,
                                2,
                                3,
                                4,
                                3 + 5120,
                                3 + 5120 + 1,
                                1048000,
                                1048576 + 5000,
                                1536502,
                                3 + 1024 * 1000 + 4,
                                3 + 1024 * 1000 + 5};
  for (const std::size_t limit : limits) {
    SetUp();
    File.limit = limit;
    EXPECT_EQ(WriteAll(sizes), DiskFull) << limit;
    EXPECT_TRUE(HoldsTheFirst(WholeLinesIn(limit))) << limit;
  }
}

// A write that fills the buffer or more is not copied into it.
TEST_F(GatheredWrites, WriteOfTheBufferSizeOrMoreGoesOutOnItsOwn) {
  for (const std::uint32_t large : {platform::GatheredWrites::Capacity,
                                    platform::GatheredWrites::Capacity + 1}) {
    SetUp();
    EXPECT_EQ(WriteAll({3, large, 3}), 0u) << large;
    EXPECT_EQ(File.writes, (std::vector<std::uint32_t>{3, large, 3})) << large;
    EXPECT_TRUE(HoldsTheFirst(stream_.size())) << large;

    SetUp();
    File.limit = 1000;
    EXPECT_EQ(WriteAll({3, large}), DiskFull) << large;
    EXPECT_TRUE(HoldsTheFirst(WholeLinesIn(1000))) << large;
  }
}

// The buffer is taken from the OS layer's memory ahead of the file, once:
// where none is left, taking it fails and other handles are written as ever;
// a file's close gives it back, and so does a release where no file came.
TEST_F(GatheredWrites, BufferIsTakenAheadOfTheFileAndGivenBack) {
  gathered_->Finish(ListHandle);
  MemoryShort = true;
  EXPECT_FALSE(gathered_->TakeBuffer());
  const char bytes[5] = {};
  EXPECT_EQ(gathered_->Write(OtherHandle, bytes, 5).count, 5u);
  MemoryShort = false;
  ASSERT_TRUE(gathered_->TakeBuffer());
  MemoryShort = true;
  EXPECT_TRUE(gathered_->TakeBuffer()); // held already: nothing more taken
  gathered_->ReleaseBuffer();
  EXPECT_FALSE(gathered_->TakeBuffer());
  MemoryShort = false;
  SetUp();
  EXPECT_EQ(WriteAll({3, 5}), 0u);
  EXPECT_TRUE(HoldsTheFirst(8));
  MemoryShort = true;
  EXPECT_FALSE(gathered_->TakeBuffer()); // the close gave it back
  MemoryShort = false;
}

} // namespace

// The system writes of a call's writes made in place, which go out together
// once the held bytes pass the buffer's capacity.
std::vector<std::uint32_t>
InPlaceFlushes(const std::vector<std::uint32_t> &sizes, std::size_t batch) {
  std::vector<std::uint32_t> flushes;
  std::uint32_t held = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    held += sizes[i];
    const bool callEnds = (i + 1) % batch == 0 || i + 1 == sizes.size();
    if (callEnds && held > platform::GatheredWrites::Capacity) {
      flushes.push_back(held);
      held = 0;
    }
  }
  if (held != 0)
    flushes.push_back(held);
  return flushes;
}

// Writes made in place reach the file as copies of them do, in whole writes,
// and a failure leaves the same whole lines, however many go to one call.
TEST_F(GatheredWrites, WritesMadeInPlaceGoOutAsCopiesDo) {
  const std::vector<std::uint32_t> sizes = ListWrites(2500);
  const std::size_t limits[] = {SIZE_MAX, 2, 4, 3 + 5120 + 1, 1048576 + 5000};
  for (const std::size_t batch : {1, 7, 200}) {
    for (const std::size_t limit : limits) {
      SetUp();
      File.limit = limit;
      ASSERT_EQ(WriteInSpace(sizes, batch), limit == SIZE_MAX ? 0 : DiskFull)
          << batch << " " << limit;
      EXPECT_TRUE(HoldsTheFirst(limit == SIZE_MAX ? stream_.size()
                                                  : WholeLinesIn(limit)))
          << batch << " " << limit;
      if (limit == SIZE_MAX) {
        EXPECT_EQ(File.writes, InPlaceFlushes(sizes, batch)) << batch;
      }
    }
  }
  EXPECT_EQ(gathered_->Space(OtherHandle), nullptr);
}

// A run stopped from outside at any byte of any system write, copied, made in
// place, written through or failed, is cut to the last line end it holds:
// the record of what is stored tells it, between the writes as during them.
TEST_F(GatheredWrites, StopAtAnyByteOfASystemWriteKeepsTheLinesItHolds) {
  Probed = &stored_;
  WrongCuts = 0;
  const std::vector<std::uint32_t> sizes = ListWrites(2500);
  for (const std::size_t limit : {SIZE_MAX, std::size_t{1048576 + 5000}}) {
    SetUp();
    File.limit = limit;
    WriteAll(sizes);
    EXPECT_EQ(stored_.WholeLinesOf(File.bytes.size()), File.bytes.size());
    SetUp();
    File.limit = limit;
    WriteInSpace(sizes, 7);
    SetUp();
    File.limit = limit;
    WriteAll({3, platform::GatheredWrites::Capacity + 1, 5});
  }
  Probed = nullptr;
  EXPECT_EQ(WrongCuts, 0);
}
