// List-file writes gathered into large system writes, for every OS layer: a
// system call per kilobyte would cost more than the bytes themselves. Every
// write of the list ends a line; when a system write fails part-way, the file
// is cut back to the end of the last whole line that reached it, so a failed
// list keeps every whole line stored and no reader takes half a number for a
// prime.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace platform {

// What the gathering asks of the OS: writing all bytes (count tells how many
// went out before an error stopped it), cutting a file back to a length, and
// memory for the buffer (nullptr where it cannot be had) and its release.
struct FileCalls {
  IoResult (*writeAll)(Handle handle, const void *data, std::uint32_t size);
  void (*cutBack)(Handle handle, std::uint64_t length);
  void *(*allocate)(std::size_t bytes);
  void (*release)(void *memory, std::size_t bytes);
};

// How much of the gathered file is whole lines, kept where a signal handler,
// or a thread that has stopped the writing one, can read it at any moment: a
// run stopped from outside cuts its list with it, so that the list keeps
// whole lines only. The gathering records the file's length after each
// system write, which is the end of a line (after a failed write, of the
// last whole line it stored), and the bytes of the system write under way. Each
// field changes in an order that leaves every prefix of the changes a true
// account.
class StoredLines {
public:
  // A system write of `size` bytes at `data` goes out at the end of the file.
  void Begin(const char *data, std::uint32_t size) noexcept {
    data_ = data;
    size_ = size;
  }
  // No system write is under way; the file's first `length` bytes are whole
  // lines.
  void End(std::uint64_t length) noexcept {
    whole_ = length;
    size_ = 0;
  }
  // The length that a file of `length` bytes keeps to hold whole lines only:
  // up to the last line end of the write under way that it holds, else the
  // end of the last write stored whole. No more than `length`.
  std::uint64_t WholeLinesOf(std::uint64_t length) const noexcept;

private:
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free &&
                std::atomic<const char *>::is_always_lock_free &&
                std::atomic<std::uint32_t>::is_always_lock_free);
  std::atomic<std::uint64_t> whole_{0};
  std::atomic<const char *> data_{nullptr};
  std::atomic<std::uint32_t> size_{0};
};

class GatheredWrites {
public:
  static constexpr std::uint32_t Capacity = 1 << 20;

  GatheredWrites(const FileCalls &calls, StoredLines &stored) noexcept
      : calls_(calls), stored_(stored) {}
  ~GatheredWrites();
  GatheredWrites(const GatheredWrites &) = delete;
  GatheredWrites &operator=(const GatheredWrites &) = delete;

  // Takes the buffer, where it is not held yet; false where it cannot be
  // had. It is taken ahead of the file that it gathers, which then never
  // lacks it: a program that carried it from the start would need its room
  // before any of its code runs.
  bool TakeBuffer();
  // Gives the buffer back while no file is gathered.
  void ReleaseBuffer();
  // Gathers the writes to a new file from now on, unless another file is
  // gathered already; the buffer is held (TakeBuffer), and Finish gives it
  // back.
  void Start(Handle handle);
  // Holds the bytes for the gathered file, writing out what it holds first
  // when they do not fit; a write of the buffer's size or more goes out on
  // its own after that. Other handles are written at once.
  IoResult Write(Handle handle, const void *data, std::uint32_t size);
  // Writes out what is held for `handle` and stops gathering; error tells of
  // a failed system write. Nothing happens for a handle not gathered.
  IoResult Finish(Handle handle);
  // Where the next writes' bytes can be made in the buffer, for the gathered
  // file; nullptr for other handles.
  char *Space(Handle handle);
  // Holds the writes of these sizes made at Space(handle), and keeps the
  // `made` bytes there that follow them. The held writes go out together
  // once they pass Capacity, so a system write holds whole writes as with
  // Write, up to a call's more.
  IoResult WriteFromSpace(Handle handle, std::span<const std::uint32_t> sizes,
                          std::uint32_t made);

private:
  IoResult Flush();
  IoResult WriteThrough(const void *data, std::uint32_t size);
  IoResult SystemWrite(const void *data, std::uint32_t size);
  void CutBackToWholeLines(const char *bytes, std::uint32_t written);

  FileCalls calls_;
  StoredLines &stored_;
  Handle handle_ = InvalidHandle;
  std::uint64_t fileLength_ = 0; // bytes in the file, all of whole lines
  std::uint32_t used_ = 0;
  // The held writes, then room for bytes made in place beyond a full buffer.
  static constexpr std::size_t BufferBytes = Capacity + WriteSpaceBytes;
  char *buffer_ = nullptr;
};

// What closing a file asks of the OS layer: whether the handle is the list
// file's; settling the open list (synced where its file system reports
// errors late, its stored size checked, cut back after a failure); closing
// a handle; a fault found in the list once it is closed; cutting the closed
// list back to whole lines; and forgetting the list.
struct CloseCalls {
  bool (*isList)(Handle handle);
  std::uint32_t (*settleList)(Handle handle);
  std::uint32_t (*close)(Handle handle);
  std::uint32_t (*closedListFault)();
  void (*cutClosedList)();
  void (*forgetList)();
};

// The list file's writes, gathered with the calls of the OS layer, which
// gives them as ListFileCalls: WriteFile, ListWriteSpace and WriteFromSpace
// go through it for every layer (list_writes.cpp), and the layer's
// CreateListFile starts it. CloseFile finishes it and closes the file in one
// sequence for every layer, with the layer's ListCloseCalls.
extern const FileCalls ListFileCalls;
extern const CloseCalls ListCloseCalls;
GatheredWrites &ListWrites();
// What ListWrites() has stored of the list, for a layer's handler of the
// signals or console events that stop a run.
extern StoredLines ListStoredLines;

} // namespace platform
