// The floor under the Output phase: writes a number of bytes of ready-made
// lines to a file in 1 MiB writes, unbuffered, and prints the time from the
// create to the close as the program prints its phases. With --reserve the
// file is made, reserved and written through the OS layer, as the Output
// phase does it (the 1 MiB writes are not copied there).
//   write_floor [--reserve] BYTES PATH
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr std::size_t WriteBytes = 1 << 20;

// A mebibyte of ten-digit lines, like most of the list's at the top bound.
std::vector<char> ReadyLines() {
  std::vector<char> lines(WriteBytes);
  const char line[] = "4294967291\r\n";
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i] = line[i % (sizeof line - 1)];
  return lines;
}

// Writes `bytes` of the lines in 1 MiB writes to `write`, false on a failure.
template <typename Write>
bool WriteLines(const std::vector<char> &lines, std::uint64_t bytes,
                Write write) {
  for (std::uint64_t done = 0; done < bytes;) {
    const auto size = static_cast<std::uint32_t>(
        bytes - done < WriteBytes ? bytes - done : WriteBytes);
    if (!write(lines.data(), size))
      return false;
    done += size;
  }
  return true;
}

// The list file's own way: made and reserved by the OS layer, which reserves
// its room ahead of the writes.
bool WriteReserved(const char *path, const std::vector<char> &lines,
                   std::uint64_t bytes) {
  const std::string_view name(path);
  const platform::CreateResult created =
      platform::CreateListFile(std::u16string(name.begin(), name.end()));
  if (created.error != 0)
    return false;
  platform::ReserveFileSpace(created.handle, bytes);
  const bool written =
      WriteLines(lines, bytes, [&](const char *data, std::uint32_t size) {
        return platform::WriteFile(created.handle, data, size).error == 0;
      });
  return platform::CloseFile(created.handle).error == 0 && written;
}

bool WritePlain(const char *path, const std::vector<char> &lines,
                std::uint64_t bytes) {
  std::FILE *file = std::fopen(path, "wb");
  if (file == nullptr || std::setvbuf(file, nullptr, _IONBF, 0) != 0)
    return false;
  const bool written =
      WriteLines(lines, bytes, [&](const char *data, std::uint32_t size) {
        return std::fwrite(data, 1, size, file) == size;
      });
  return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv) {
  const bool reserve = argc == 4 && std::string_view(argv[1]) == "--reserve";
  if (argc != 3 && !reserve) {
    std::fputs("usage: write_floor [--reserve] BYTES PATH\n", stderr);
    return 2;
  }
  const char *const path = argv[argc - 1];
  const std::uint64_t bytes = std::strtoull(argv[argc - 2], nullptr, 10);
  const std::vector<char> lines = ReadyLines();
  const auto start = std::chrono::steady_clock::now();
  if (!(reserve ? WriteReserved : WritePlain)(path, lines, bytes)) {
    std::perror(path);
    return 1;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("Write    Time: %lld us\n",
              static_cast<long long>(micros.count()));
}
