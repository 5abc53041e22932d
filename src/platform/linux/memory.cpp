// Zero-filled memory for the bitmaps on Linux.
#include <sys/mman.h>

#include "platform/platform.h"

namespace platform {

namespace {

// Large pages for the bitmap: one fault per 2 MiB in place of one per 4 KiB
// when the Initial phase first writes it.
constexpr std::size_t LargePageBytes = 2 << 20;

} // namespace

void *AllocateZeroed(std::size_t bytes) {
  void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  if (bytes >= LargePageBytes)
    madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

void Release(void *memory, std::size_t bytes) {
  munmap(memory, bytes);
}

} // namespace platform
