// Periodic masks for the primes from 7 to 163. In the wheel sieve's bytes of
// 30 numbers the multiples of a prime p recur every p bytes: one period of
// bytes per prime, ANDed over a run of them, clears them all at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel_table.h"

namespace sieve {

inline constexpr std::array<std::uint32_t, 32> MaskPrimes = {
    17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,
    61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107,
    109, 113, 127, 131, 137, 139, 149, 151, 157, 163};

// The first prime whose multiples are cleared one by one.
inline constexpr std::uint32_t FirstWheelPrime = 167;

// ANDs the masks over bytes [0, count) of a run of the wheel sieve that
// begins at its byte first.
using MaskPass = void(std::uint8_t *bytes, std::size_t first,
                      std::size_t count);

// The vector widths the masks are ANDed with, the widest first; plain takes
// the build's own registers: SSE2's on x86-64, two general ones on the 32-bit
// build, whose processors may lack SSE2, the vector registers of the other
// 64-bit processors.
using MaskKernel = kernels::Kernel<MaskPass>;
std::span<const MaskKernel> MaskKernels() noexcept;
const MaskKernel &ChosenMaskKernel();
// Puts another kernel in place of the chosen one; the caller makes sure the
// processor runs it.
void ChooseMaskKernel(const MaskKernel &kernel);

// Fills bytes [0, count) of a run of the wheel sieve that begins at its byte
// first with the numbers prime to 7, 11 and 13, 1 included: a pattern of
// 7 × 11 × 13 bytes.
void FillFreeOfSevenToThirteen(std::uint8_t *bytes, std::size_t first,
                               std::size_t count);

// Clears every multiple of the mask primes, the primes themselves included,
// in bytes [0, count) of a run of the wheel sieve that begins at its byte
// first.
void AndSmallPrimeMasks(std::uint8_t *bytes, std::size_t first,
                        std::size_t count);

} // namespace sieve
