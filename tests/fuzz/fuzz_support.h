// Helpers shared by the fuzz targets: turning fuzzer bytes into UTF-16 text,
// and stopping the run with a message when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Each byte is the code unit of the same value, except that 0xFF takes the
// next two bytes as one unit, high byte first. Seeds stay readable ASCII and
// every code unit stays reachable.
inline std::u16string Utf16From(const std::uint8_t *data, std::size_t size) {
  constexpr std::uint8_t Escape = 0xFF;
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == Escape && i + 2 < size) {
      text += static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]);
      i += 2;
    } else {
      text += static_cast<char16_t>(data[i]);
    }
  }
  return text;
}

// A failed property is a finding: libFuzzer saves the input that caused it.
inline void Require(bool holds, const char *property) {
  if (holds)
    return;
  std::fprintf(stderr, "property failed: %s\n", property);
  std::abort();
}

} // namespace fuzz
