// A minimal in-memory OS layer for the fuzz targets: standard input from
// bytes, standard output and error captured.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace fake {

struct State {
  std::string input;
  std::size_t inputPosition = 0;
  std::uint32_t inputChunk = 1 << 20; // largest read the "system" gives
  std::uint32_t inputError = 0;       // error of reads once input is used up
  std::string output;
  std::string error;
};

State &System();
void Reset();

} // namespace fake
