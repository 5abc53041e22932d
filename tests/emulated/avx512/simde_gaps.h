// The AVX-512 intrinsics that the kernels use and SIMDe (0.7.4 and 0.8.2)
// lacks or gets wrong, each written from the instruction's documented
// operation, lane by lane. They take and give SIMDe's types, which are the
// compiler's own where <immintrin.h> came first, so that the table test can
// set them beside the real instructions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <simde/x86/avx512.h>

namespace simde_gaps {

// A vector's lanes of type T, and a vector made of lanes.
template <class T, class Vector>
std::array<T, sizeof(Vector) / sizeof(T)> Lanes(Vector v) {
  std::array<T, sizeof(Vector) / sizeof(T)> lanes;
  std::memcpy(lanes.data(), &v, sizeof v);
  return lanes;
}

template <class Vector, class T, std::size_t N>
Vector FromLanes(const std::array<T, N> &lanes) {
  static_assert(sizeof lanes == sizeof(Vector));
  Vector v;
  std::memcpy(&v, lanes.data(), sizeof v);
  return v;
}

// vpcompressb: the bytes of a whose bit of k is set, packed in order to the
// low end; the bytes above them from src.
inline simde__m512i mask_compress_epi8(simde__m512i src, simde__mmask64 k,
                                       simde__m512i a) {
  const auto from = Lanes<std::uint8_t>(a);
  auto to = Lanes<std::uint8_t>(src);
  std::size_t packed = 0;
  for (; k != 0; k &= k - 1) // the set bits, lowest first
    to[packed++] = from[static_cast<std::size_t>(std::countr_zero(k))];
  return FromLanes<simde__m512i>(to);
}

// vpmovdqu8 to memory, masked: the bytes of a whose bit of k is set stored
// at their place from p; no other byte is read or written, so that the
// store's reach past a page's end, masked off, cannot fault.
inline void mask_storeu_epi8(void *p, simde__mmask64 k, simde__m512i a) {
  const auto bytes = Lanes<std::uint8_t>(a);
  auto *const to = static_cast<std::uint8_t *>(p);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if ((k >> i & 1) != 0)
      to[i] = bytes[i];
}

// vpmulhuw: the high 16 bits of each 16-bit lanes' unsigned product.
inline simde__m512i mulhi_epu16(simde__m512i a, simde__m512i b) {
  const auto x = Lanes<std::uint16_t>(a);
  const auto y = Lanes<std::uint16_t>(b);
  std::array<std::uint16_t, 32> high;
  for (std::size_t i = 0; i < high.size(); ++i)
    high[i] = static_cast<std::uint16_t>(std::uint32_t{x[i]} * y[i] >> 16);
  return FromLanes<simde__m512i>(high);
}

} // namespace simde_gaps
