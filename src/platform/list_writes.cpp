// The writes of every OS layer, gathered for the list file, and the close
// that finishes them: the layers differ only in the file calls they give.
#include "platform/gathered_writes.h"
#include "platform/platform.h"

namespace platform {

constinit StoredLines ListStoredLines;

GatheredWrites &ListWrites() {
  static GatheredWrites writes(ListFileCalls, ListStoredLines);
  return writes;
}

bool TakeListWriteRoom() {
  return ListWrites().TakeBuffer();
}

void ReleaseListWriteRoom() {
  ListWrites().ReleaseBuffer();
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

// A failure to finish the writes or to settle the list comes first; the
// close's own error, or a fault seen only once the list is closed, cuts the
// closed list back.
IoResult CloseFile(Handle handle) {
  if (handle == InvalidHandle)
    return {0, error::InvalidHandle};
  const CloseCalls &calls = ListCloseCalls;
  std::uint32_t failure = ListWrites().Finish(handle).error;
  if (!calls.isList(handle)) {
    const std::uint32_t closing = calls.close(handle);
    return {0, failure != 0 ? failure : closing};
  }
  if (failure == 0)
    failure = calls.settleList(handle);
  const std::uint32_t closing = calls.close(handle);
  if (failure == 0) {
    failure = closing != 0 ? closing : calls.closedListFault();
    if (failure != 0)
      calls.cutClosedList();
  }
  calls.forgetList();
  return {0, failure};
}

} // namespace platform
