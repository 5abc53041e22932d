/*
 * Turns an errno value into the Windows system error code of the same meaning by a linear search
 * of one table, so the Linux build reports faults as the Windows build does. A row may carry a
 * second code that only writes use, which lets one errno read as a read fault or a write fault. An
 * errno that no row names keeps its own number, marked with CustomerCodeBit.
 */
#include "platform/linux/error_codes.h"

#include <cerrno>

#include "platform/platform.h"

namespace platform {

namespace {

// Windows codes that only this table uses, by their Windows names.
namespace code {
inline constexpr std::uint32_t InvalidFunction = 1;
inline constexpr std::uint32_t PathNotFound = 3;
inline constexpr std::uint32_t WriteProtect = 19;
inline constexpr std::uint32_t BadUnit = 20;
inline constexpr std::uint32_t NotReady = 21;
inline constexpr std::uint32_t NotSupported = 50;
inline constexpr std::uint32_t NetnameDeleted = 64;
inline constexpr std::uint32_t FileExists = 80;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t SemTimeout = 121;
inline constexpr std::uint32_t SeekOnDevice = 132;
inline constexpr std::uint32_t Busy = 170;
inline constexpr std::uint32_t FilenameExcedRange = 206;
inline constexpr std::uint32_t NoAccess = 998;
inline constexpr std::uint32_t NetworkUnreachable = 1231;
inline constexpr std::uint32_t HostUnreachable = 1232;
inline constexpr std::uint32_t ConnectionRefused = 1225;
inline constexpr std::uint32_t ConnectionAborted = 1236;
inline constexpr std::uint32_t Retry = 1237;
inline constexpr std::uint32_t NoSystemResources = 1450;
inline constexpr std::uint32_t CantResolveFilename = 1921;
inline constexpr std::uint32_t NotConnected = 2250;
} // namespace code

// One errno and its code; several errno values may share a code, as EPERM, EACCES and EISDIR all
// give AccessDenied.
struct ErrnoRow {
  int number;
  std::uint32_t code;
  // Zero means the row's code serves both directions; only the EIO row sets it here.
  std::uint32_t writeCode = 0; // where a write gives another code than a read
};

// The errno values that console, pipe, socket and file operations give.
constexpr ErrnoRow ErrnoTable[] = {
    {EPERM, error::AccessDenied},
    {ENOENT, error::FileNotFound},
    {EIO, error::ReadFault, error::WriteFault},
    {ENXIO, code::BadUnit},
    {EBADF, error::InvalidHandle},
    {EAGAIN, code::Retry},
    {ENOMEM, error::NotEnoughMemory},
    {EACCES, error::AccessDenied},
    {EFAULT, code::NoAccess},
    {EBUSY, code::Busy},
    {EEXIST, code::FileExists},
    {ENODEV, code::BadUnit},
    {ENOTDIR, code::PathNotFound},
    {EISDIR, error::AccessDenied},
    {EINVAL, code::InvalidParameter},
    {ENFILE, error::TooManyOpenFiles},
    {EMFILE, error::TooManyOpenFiles},
    {ENOTTY, code::InvalidFunction},
    {ETXTBSY, error::SharingViolation},
    {EFBIG, error::FileTooLarge},
    {ENOSPC, error::DiskFull},
    {ESPIPE, code::SeekOnDevice},
    {EROFS, code::WriteProtect},
    {EPIPE, error::NoData},
    {ENAMETOOLONG, code::FilenameExcedRange},
    {ENOSYS, code::InvalidFunction},
    {ELOOP, code::CantResolveFilename},
    {EOPNOTSUPP, code::NotSupported},
    {ENETDOWN, code::NetworkUnreachable},
    {ENETUNREACH, code::NetworkUnreachable},
    {ECONNABORTED, code::ConnectionAborted},
    {ECONNRESET, code::NetnameDeleted},
    {ENOBUFS, code::NoSystemResources},
    {ENOTCONN, code::NotConnected},
    {ETIMEDOUT, code::SemTimeout},
    {ECONNREFUSED, code::ConnectionRefused},
    {EHOSTUNREACH, code::HostUnreachable},
    {EDQUOT, error::DiskFull},
    {ENOMEDIUM, code::NotReady},
};

} // namespace

// The first row whose errno matches decides the result; the search costs one pass over the table
// and runs only when a call has failed.
std::uint32_t WindowsErrorCode(int number, Direction direction) {
  for (const ErrnoRow &row : ErrnoTable) {
    if (row.number != number)
      continue;
    // EIO gives WriteFault for a write and ReadFault for a read; ENOSPC gives DiskFull either way,
    // because its writeCode is 0.
    const bool writeDiffers = direction == Direction::Write && row.writeCode;
    return writeDiffers ? row.writeCode : row.code;
  }
  // An errno that no row names, such as 200, comes back as CustomerCodeBit | 200, which is
  // 0x200000C8.
  return CustomerCodeBit | static_cast<std::uint32_t>(number);
}

} // namespace platform
