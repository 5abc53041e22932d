#include "failure.h"
#include "platform/platform.h"
#include "sieve/sieve.h"

namespace sieve {

TInts PrimeBits;
TInts PreSieveBlock;

[[gnu::noinline]] void TInts::SetLength(std::size_t words) {
  Release();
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

[[gnu::noinline]] WorkingRoom::WorkingRoom(std::size_t bytes)
    : memory_(platform::AllocateZeroed(bytes)), bytes_(bytes) {
  if (memory_ == nullptr)
    failure::RaiseOutOfMemory(__builtin_return_address(0));
}

WorkingRoom::~WorkingRoom() {
  platform::Release(memory_, bytes_);
}

void ReleaseArrays() {
  PrimeBits.Release();
  PreSieveBlock.Release();
}

} // namespace sieve
