# Cross build for 32-bit Windows with mingw-w64; the result runs under wine.
set(SIEVE_MINGW_TRIPLET i686-w64-mingw32)
# The i686 floor (Pentium Pro and later), without SSE or SSE2: 32-bit Windows
# runs on processors that have neither, and the program must start there.
# The SSE2, AVX2 and AVX-512 kernels are chosen at run time on top of it.
set(CMAKE_CXX_FLAGS_INIT "-march=i686 -mtune=generic")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
