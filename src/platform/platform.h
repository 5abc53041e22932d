// The operating-system layer. Everything the program asks of the OS goes
// through these declarations; no OS type appears here. One implementation per
// OS provides them: the files of linux/ and of windows/, one per concern.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An OS handle as an opaque number: a file descriptor on POSIX, a HANDLE on
// Windows. All bits set is the invalid handle on both.
using Handle = std::uintptr_t;
inline constexpr Handle InvalidHandle = ~Handle{0};

// System error codes use the Windows numbering on every platform, so that both
// builds report the same fault with the same code and message.
namespace error {
inline constexpr std::uint32_t FileNotFound = 2;
inline constexpr std::uint32_t TooManyOpenFiles = 4;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t InvalidHandle = 6;
inline constexpr std::uint32_t NotEnoughMemory = 8;
inline constexpr std::uint32_t WriteFault = 29;
inline constexpr std::uint32_t ReadFault = 30;
inline constexpr std::uint32_t SharingViolation = 32;
inline constexpr std::uint32_t BrokenPipe = 109;
inline constexpr std::uint32_t DiskFull = 112;
inline constexpr std::uint32_t FileTooLarge = 223;
inline constexpr std::uint32_t NoData = 232;
inline constexpr std::uint32_t PipeNotConnected = 233;
} // namespace error

enum class StdChannel { Input, Output, Error };

// What GetFileType reports: Unknown also stands for a missing handle.
enum class HandleType { Unknown, Char, Disk, Pipe };

// Bytes moved by a read or write, and the system error code (0 on success).
struct IoResult {
  std::uint32_t count = 0;
  std::uint32_t error = 0;
};

struct CreateResult {
  Handle handle = InvalidHandle;
  std::uint32_t error = 0;
};

// Called once, first thing in the process, and taking no memory of the
// heap: keeps the arguments (POSIX), records the executable's path and the
// module's name for the failure report, ignores SIGPIPE and SIGXFSZ so that
// such writes fail with an error, keeps closed standard descriptors from
// being reused, and has the signals (POSIX) or console events (Windows) that
// end the process from outside cut the list back to whole lines first.
void StartProcess(int argc, char **argv);
[[noreturn]] void ExitProcess(int status);

// The whole command line as one text where the OS keeps it that way
// (Windows); empty where the process receives its arguments already split.
std::optional<std::u16string> WholeCommandLine();
// The arguments after the program's path but empty ones, where the OS
// splits them (POSIX).
std::vector<std::u16string> SplitArguments();

Handle StdHandle(StdChannel channel);
HandleType FileType(Handle handle);
IoResult ReadFile(Handle handle, void *buffer, std::uint32_t size);
// Writes all bytes unless an error stops it; count tells how many went out.
// A system write that stores nothing of a request is a full disk.
IoResult WriteFile(Handle handle, const void *data, std::uint32_t size);

// Creates or truncates a file for writing, not shared: a file that another
// run holds, or that is one of the process's own standard handles, is
// refused with SharingViolation before anything in it is cut. The layer may
// gather the writes to it into fewer, larger system writes, each WriteFile
// given to it ending a line; after a failed one, the file ends at the end of
// the last whole line that the file system holds; a file that cannot be cut
// so is removed. Where the memory to gather them is not held and cannot be
// had (TakeListWriteRoom), it fails with NotEnoughMemory before anything is
// opened or cut.
CreateResult CreateListFile(std::u16string_view path);
// Takes the memory that the list file's writes are gathered in, where it is
// not held yet, for the list made later; false where it cannot be had. The
// list's close gives it back; ReleaseListWriteRoom gives it back where no
// list is open.
bool TakeListWriteRoom();
void ReleaseListWriteRoom();
// Writes out what is still gathered and closes the file; error tells of a
// failed system write that no earlier WriteFile reported, of a failed sync
// or close, where a network or FUSE file system reports what it could not
// store, or of a file that holds less than was written (WriteFault). The
// file is then cut back as after a failed write.
IoResult CloseFile(Handle handle);

// The least room that ListWriteSpace gives.
inline constexpr std::uint32_t WriteSpaceBytes = 512 << 10;
// Where the list file's next bytes can be made in place, inside the buffer
// that gathers its writes, so that WriteFile need not copy them there: at
// least WriteSpaceBytes of room. It is there for the list file from its
// creation to its close; nullptr for any other handle.
char *ListWriteSpace(Handle handle);
// Writes the bytes made at ListWriteSpace(handle) as if each of the sizes
// were one WriteFile in turn, the first size's bytes first. `made` counts
// every byte made there, at most WriteSpaceBytes: those past the last of
// the sizes are kept for later writes, and the next ListWriteSpace(handle)
// points just past them. The first failed write ends the call and gives its
// error.
IoResult WriteFromSpace(Handle handle, std::span<const std::uint32_t> sizes,
                        std::uint32_t made);

// The running executable's full path, as it was when the process started;
// empty when it cannot be had.
std::u16string ExecutablePath();
// Characters that end a file name when searching a path from its end.
std::u16string_view PathDelimiters();
// The executable's file name, without its folders, in the OEM code page as
// the failure report writes it, recorded by StartProcess in room of its own:
// the report of memory running out names the module with it where no memory
// is left to make the report with.
std::string_view ReportedModuleName();

// Text conversion to the system's ANSI code page (console output) and OEM code
// page (failure report), and from the ANSI code page (console input).
std::string ToAnsi(std::u16string_view text);
std::string ToOem(std::u16string_view text);
std::u16string FromAnsi(std::string_view bytes);

// Zero-filled memory for the bitmaps; nullptr when it cannot be had.
void *AllocateZeroed(std::size_t bytes);
void Release(void *memory, std::size_t bytes);

// The high-resolution counter: counts per second and the current reading.
std::int64_t CounterFrequency();
std::int64_t CounterReading();

// Offers a failure that ends the run to an attached debugger, if any, before
// the failure report is written; `site` is the code address that raised it.
void OfferToDebugger(const void *site);

// Distance of a code address from the start of the executable's image.
std::uintptr_t ImageOffset(const void *codeAddress);

// Reserves room on disk for a file that will grow to `bytes`, where the file
// system can, without changing the file's size: the writes then need not find
// free blocks as they go. The layer may reserve it a bounded step ahead of the
// writes rather than all at once. A file system that cannot reserve is no
// failure.
void ReserveFileSpace(Handle handle, std::uint64_t bytes);

// The capability words that the system reports for the processor (AT_HWCAP
// and AT_HWCAP2 on Linux), 0 where it reports none: the kernel choices of the
// builds without CPUID read them. The Linux layer alone gives them.
std::array<std::uint64_t, 2> ProcessorCapabilities();

// The sizes in bytes of a processor core's first-level data cache and of its
// second-level cache, 0 where they are not known.
struct CacheSizes {
  std::uint32_t level1Data = 0;
  std::uint32_t level2 = 0;
};
// The cache sizes that the system reports for the processor's first core
// (Linux: sysconf and /sys/devices/system/cpu/cpu0/cache), for the builds
// without CPUID. The Linux layer alone gives them.
CacheSizes ProcessorCaches();

} // namespace platform
