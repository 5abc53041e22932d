// The floor under the Output phase: writes a number of bytes of ready-made
// lines to a file in 1 MiB writes, unbuffered, and prints the time from the
// create to the close as the program prints its phases.
//   write_floor BYTES PATH
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: write_floor BYTES PATH\n", stderr);
    return 2;
  }
  const std::uint64_t bytes = std::strtoull(argv[1], nullptr, 10);
  const std::vector<char> lines = ReadyLines();
  const auto start = std::chrono::steady_clock::now();
  std::FILE *file = std::fopen(argv[2], "wb");
  if (file == nullptr || std::setvbuf(file, nullptr, _IONBF, 0) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t size = bytes - done < WriteBytes
                                 ? static_cast<std::size_t>(bytes - done)
                                 : WriteBytes;
    if (std::fwrite(lines.data(), 1, size, file) != size) {
      std::perror(argv[2]);
      return 1;
    }
    done += size;
  }
  if (std::fclose(file) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("Write    Time: %lld us\n",
              static_cast<long long>(micros.count()));
}
