// Windows system error codes for errno values, so that the Linux build reports
// a fault with the code and message the Windows build gives for it.
#pragma once

#include <cstdint>

namespace platform {

enum class Direction { Read, Write };

// Set in the codes of errno values that have no Windows equivalent. Windows
// leaves this bit to codes of applications' own: no system code has it, nor
// the program's own 104 to 106, so such a code is never taken for another
// fault. The report prints the whole number.
inline constexpr std::uint32_t CustomerCodeBit = 0x20000000;

// The Windows code of the same meaning as the errno value; an I/O error reads
// as a read or a write fault after the direction of the operation.
std::uint32_t WindowsErrorCode(int number, Direction direction);

} // namespace platform
