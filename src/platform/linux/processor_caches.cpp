// The processor's cache sizes as Linux reports them, for the builds without
// CPUID: the C library's sysconf where it knows them, else the caches that
// the kernel lists for the first core.
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

namespace {

// A size that fits the 32 bits the sizes are kept in; 0 for any other.
std::uint32_t Fitting(long long bytes) {
  return bytes > 0 && bytes <= 0xFFFFFFFF ? static_cast<std::uint32_t>(bytes)
                                          : 0;
}

// The first line of a short text file of the kernel's; empty where it
// cannot be read.
std::string FirstLine(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  char text[64];
  ssize_t length;
  do
    length = read(fd, text, sizeof text);
  while (length < 0 && errno == EINTR);
  close(fd);
  if (length <= 0)
    return {};
  const std::string_view read(text, static_cast<std::size_t>(length));
  return std::string(read.substr(0, read.find('\n')));
}

// A cache size as the kernel writes it: decimal, with K or M after it for
// KiB or MiB; 0 for anything else.
std::uint32_t ParseSize(std::string_view text) {
  long long value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{})
    return 0;
  const std::string_view unit(end, text.data() + text.size() - end);
  if (unit == "K")
    return Fitting(value << 10);
  if (unit == "M")
    return Fitting(value << 20);
  return unit.empty() ? Fitting(value) : 0;
}

// Fills the sizes still unknown from the kernel's list of cpu0's caches,
// index0 on, each with its level, its type and its size.
void ReadListedCaches(CacheSizes &sizes) {
  for (int index = 0;; ++index) {
    const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" +
                               std::to_string(index) + "/";
    const std::string level = FirstLine(folder + "level");
    if (level.empty())
      return;
    const std::string type = FirstLine(folder + "type");
    if (type != "Data" && type != "Unified")
      continue;
    std::uint32_t *const size = level == "1"   ? &sizes.level1Data
                                : level == "2" ? &sizes.level2
                                               : nullptr;
    if (size != nullptr && *size == 0)
      *size = ParseSize(FirstLine(folder + "size"));
  }
}

} // namespace

CacheSizes ProcessorCaches() {
  CacheSizes sizes;
  sizes.level1Data = Fitting(sysconf(_SC_LEVEL1_DCACHE_SIZE));
  sizes.level2 = Fitting(sysconf(_SC_LEVEL2_CACHE_SIZE));
  if (sizes.level1Data == 0 || sizes.level2 == 0)
    ReadListedCaches(sizes);
  return sizes;
}

} // namespace platform
