// The POSIX layer's Windows codes for errno values.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/error_codes.h"

namespace {

using platform::Direction;
using platform::WindowsErrorCode;

struct ErrnoCase {
  int number;
  Direction direction;
  std::uint32_t code;
};

TEST(WindowsErrorCodes, GiveTheCodeOfTheSameMeaning) {
  const ErrnoCase cases[] = {
      {EPIPE, Direction::Write, 232},    {ENOSPC, Direction::Write, 112},
      {EDQUOT, Direction::Write, 112},   {EFBIG, Direction::Write, 223},
      {EROFS, Direction::Write, 19},     {EACCES, Direction::Write, 5},
      {EISDIR, Direction::Write, 5},     {ENOENT, Direction::Write, 2},
      {ENOTDIR, Direction::Write, 3},    {ENAMETOOLONG, Direction::Write, 206},
      {ELOOP, Direction::Write, 1921},   {EMFILE, Direction::Write, 4},
      {EBADF, Direction::Read, 6},       {ENOMEM, Direction::Read, 8},
      {EIO, Direction::Read, 30},        {EIO, Direction::Write, 29},
      {ECONNRESET, Direction::Read, 64}, {EAGAIN, Direction::Read, 1237},
      {ENXIO, Direction::Write, 20},     {ETXTBSY, Direction::Write, 32},
      {ENOBUFS, Direction::Write, 1450}, {ENOTCONN, Direction::Read, 2250},
  };
  for (const ErrnoCase &c : cases)
    EXPECT_EQ(WindowsErrorCode(c.number, c.direction), c.code) << c.number;
}

// An errno value without a Windows equivalent keeps its number under the
// customer bit: it can neither pass for a Windows code nor for the program's
// own 104 to 106.
TEST(WindowsErrorCodes, NeverCollideWithTheProgramsOwnCodes) {
  EXPECT_EQ(WindowsErrorCode(ESRCH, Direction::Read), 0x20000000u + ESRCH);
  for (int number = 1; number < 4096; ++number) {
    for (const Direction direction : {Direction::Read, Direction::Write}) {
      const std::uint32_t code = WindowsErrorCode(number, direction);
      EXPECT_TRUE(code < 104 || code > 106) << number;
      EXPECT_NE(code, 0u) << number;
    }
  }
}

} // namespace
