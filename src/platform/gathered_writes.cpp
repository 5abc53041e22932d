#include "platform/gathered_writes.h"

#include <cstring>
#include <numeric>

#include "precondition.h"

namespace platform {

namespace {

// The length of the whole lines among `count` bytes: up to their last line
// feed, 0 where they hold none. Searched by hand: a signal handler calls it,
// and the C library's searches are not among the calls that a handler may
// make.
std::uint64_t WholeLinesIn(const char *bytes, std::uint64_t count) noexcept {
  for (std::uint64_t at = count; at > 0; --at)
    if (bytes[at - 1] == '\n')
      return at;
  return 0;
}

} // namespace

std::uint64_t StoredLines::WholeLinesOf(std::uint64_t length) const noexcept {
  const std::uint64_t whole = whole_;
  if (length <= whole)
    return length;
  const std::uint32_t size = size_;
  const char *const data = data_;
  const std::uint64_t held = length - whole;
  return held > size ? whole : whole + WholeLinesIn(data, held);
}

// A file may still be gathered when the program ends.
GatheredWrites::~GatheredWrites() {
  if (buffer_ != nullptr)
    calls_.release(buffer_, BufferBytes);
}

bool GatheredWrites::TakeBuffer() {
  if (buffer_ == nullptr)
    buffer_ = static_cast<char *>(calls_.allocate(BufferBytes));
  return buffer_ != nullptr;
}

void GatheredWrites::Start(Handle handle) {
  SIEVE_ASSERT(buffer_ != nullptr);
  if (handle_ != InvalidHandle)
    return;
  handle_ = handle;
  fileLength_ = 0;
  stored_.End(0);
  used_ = 0;
}

IoResult GatheredWrites::Write(Handle handle, const void *data,
                               std::uint32_t size) {
  if (handle != handle_)
    return calls_.writeAll(handle, data, size);
  if (size > Capacity - used_) {
    const IoResult flushed = Flush();
    if (flushed.error != 0)
      return {0, flushed.error};
  }
  // A write that would fill the whole buffer gains nothing from a copy.
  if (size >= Capacity)
    return WriteThrough(data, size);
  std::memcpy(buffer_ + used_, data, size);
  used_ += size;
  return {size, 0};
}

IoResult GatheredWrites::Finish(Handle handle) {
  if (handle != handle_)
    return {};
  const IoResult flushed = Flush();
  handle_ = InvalidHandle;
  ReleaseBuffer();
  return flushed;
}

char *GatheredWrites::Space(Handle handle) {
  return handle == handle_ ? buffer_ + used_ : nullptr;
}

// A call's writes are all held, where their bytes already are; once the held
// bytes pass the buffer's capacity they go out, and only the bytes made after
// them, less than a write, move to the front of the buffer. (Sending the held
// ones before the write that passes it, as Write does, would move the rest of
// the call's bytes, most of a run of lines, at every flush.)
IoResult GatheredWrites::WriteFromSpace(Handle handle,
                                        std::span<const std::uint32_t> sizes,
                                        std::uint32_t made) {
  if (handle != handle_)
    return {0, error::InvalidHandle};
  const std::uint32_t done =
      std::accumulate(sizes.begin(), sizes.end(), std::uint32_t{0});
  used_ += done;
  made -= done;
  if (used_ > Capacity) {
    const std::uint32_t madeFrom = used_;
    const IoResult flushed = Flush();
    if (flushed.error != 0)
      return {0, flushed.error};
    std::memmove(buffer_, buffer_ + madeFrom, made);
  }
  return {done, 0};
}

// The held bytes are gone after a failed write as well: the caller ends the
// run on the error, and a second attempt at the close would only repeat it.
IoResult GatheredWrites::Flush() {
  const IoResult written = SystemWrite(buffer_, used_);
  if (written.error != 0)
    CutBackToWholeLines(buffer_, written.count);
  else
    fileLength_ += used_;
  stored_.End(fileLength_);
  used_ = 0;
  return written;
}

// A write too large to hold goes out on its own, after what is held.
IoResult GatheredWrites::WriteThrough(const void *data, std::uint32_t size) {
  const IoResult written = SystemWrite(data, size);
  if (written.error != 0)
    CutBackToWholeLines(static_cast<const char *>(data), written.count);
  else
    fileLength_ += size;
  stored_.End(fileLength_);
  return written;
}

// Every system write of the gathered file, told to the record of what it
// stores before it goes out.
IoResult GatheredWrites::SystemWrite(const void *data, std::uint32_t size) {
  stored_.Begin(static_cast<const char *>(data), size);
  return calls_.writeAll(handle_, data, size);
}

void GatheredWrites::ReleaseBuffer() {
  SIEVE_ASSERT(handle_ == InvalidHandle);
  if (buffer_ != nullptr)
    calls_.release(buffer_, BufferBytes);
  buffer_ = nullptr;
}

// The file keeps the whole lines among the `written` bytes that reached it:
// those up to the last line feed. What the file system really holds of them
// is the OS layer's to check.
void GatheredWrites::CutBackToWholeLines(const char *bytes,
                                         std::uint32_t written) {
  fileLength_ += WholeLinesIn(bytes, written);
  calls_.cutBack(handle_, fileLength_);
}

} // namespace platform
