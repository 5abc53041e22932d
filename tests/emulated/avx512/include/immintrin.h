// Stands in for the compiler's <immintrin.h> in the AVX-512 kernels' files of
// the emulated build: every intrinsic under its own name, from SIMDe's
// portable implementations, or from simde_gaps.h where SIMDe has none or a
// faulty one. Nothing here needs an x86 instruction beyond the build's own,
// so the kernels compiled against it run on any x86-64 processor. An
// intrinsic that neither has is a compile error, never the real instruction.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include "../simde_gaps.h"

// The mask type, which SIMDe names only with its prefix.
using __mmask64 = simde__mmask64;

// The project's own, in place of any that SIMDe has.
#undef _mm512_mask_compress_epi8
#define _mm512_mask_compress_epi8 simde_gaps::mask_compress_epi8
#undef _mm512_mask_storeu_epi8
#define _mm512_mask_storeu_epi8 simde_gaps::mask_storeu_epi8
#undef _mm512_mulhi_epu16
#define _mm512_mulhi_epu16 simde_gaps::mulhi_epu16
