// The spreading of the wheel sieve's bytes into the odd-number bitmap: each
// byte's eight bits laid over the fifteen odd numbers it spans, a group of
// bytes at a time, by the fastest kernel the processor runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel_table.h"

namespace sieve {

// Bytes per group: 64 bytes span 1920 numbers, which are 30 whole words of
// the bitmap.
inline constexpr std::size_t GroupBytes = 64;
inline constexpr std::size_t GroupWords = 30;

// Writes the numbers of the sieve bytes from a group's start into the count
// words of the bitmap that stand for them, from the first; the bits of the
// multiples of 3 and 5 are written clear.
using SpreadPass = void(const std::uint8_t *bytes, std::uint32_t *words,
                        std::size_t count);

// How StoreIntoBitmap spreads the bytes, the fastest first: with BMI2's bit
// deposit where the processor has it and runs it fast, or with a table, whose
// plain copy takes the build's own instructions (no SSE2 on the 32-bit build)
// and whose other copy streams the words past the caches with SSE2, as the
// deposit's does.
using SpreadKernel = kernels::Kernel<SpreadPass>;
extern kernels::Family<SpreadPass> StoreIntoBitmap;

} // namespace sieve
