// The writes of every OS layer, gathered for the list file: the layers differ
// only in the file calls they give the gathering.
#include "platform/gathered_writes.h"
#include "platform/platform.h"

namespace platform {

GatheredWrites &ListWrites() {
  static GatheredWrites writes(ListFileCalls);
  return writes;
}

IoResult WriteFile(Handle handle, const void *data, std::uint32_t size) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  return ListWrites().Write(handle, data, size);
}

char *ListWriteSpace(Handle handle) {
  return ListWrites().Space(handle);
}

IoResult WriteFromSpace(Handle handle, std::span<const std::uint32_t> sizes,
                        std::uint32_t made) {
  return ListWrites().WriteFromSpace(handle, sizes, made);
}

} // namespace platform
