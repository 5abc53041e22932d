// The small primes' masks ANDed with AVX-512's 64-byte registers.
#include "sieve/mask_pass.h"

#if SIEVE_X86

// The instructions this file's pass is compiled for.
#define SIEVE_AVX512_MASKS SIEVE_AVX512_TARGET("avx512f")

namespace sieve::masks {

SIEVE_AVX512_MASKS void AndMasksAvx512(std::uint8_t *bytes, std::size_t first,
                                       std::size_t count) {
  AndMasks<Vector64>(bytes, first, count);
}

} // namespace sieve::masks

#endif
