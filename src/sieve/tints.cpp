/*
 * Owns the zeroed memory behind the sieve's global arrays. SetLength and Take release any earlier
 * block before taking a new one, and raise out-of-memory with their caller's return address if
 * allocation fails.
 */
#include "failure.h"
#include "platform/platform.h"
#include "sieve/sieve.h"

namespace sieve {

TInts PrimeBits;
TInts PreSieveBlock;
WorkingRoom GenerateRoom;

[[gnu::noinline]] void TInts::SetLength(std::size_t words) {
  Release();
  // Zero words leaves the array released: a null pointer and a length of 0.
  if (words == 0)
    return;
  void *memory = platform::AllocateZeroed(words * sizeof(std::int32_t));
  if (memory == nullptr)
    failure::RaiseOutOfMemory(__builtin_return_address(0));
  words_ = static_cast<std::int32_t *>(memory);
  length_ = words;
}

void TInts::Release() {
  if (words_ != nullptr)
    platform::Release(words_, length_ * sizeof(std::int32_t));
  words_ = nullptr;
  length_ = 0;
}

[[gnu::noinline]] void WorkingRoom::Take(std::size_t bytes) {
  Release();
  void *memory = platform::AllocateZeroed(bytes);
  if (memory == nullptr)
    failure::RaiseOutOfMemory(__builtin_return_address(0));
  memory_ = memory;
  bytes_ = bytes;
}

void WorkingRoom::Release() {
  if (memory_ != nullptr)
    platform::Release(memory_, bytes_);
  memory_ = nullptr;
  bytes_ = 0;
}

void ReleaseArrays() {
  PrimeBits.Release();
  PreSieveBlock.Release();
  GenerateRoom.Release();
}

} // namespace sieve
