# Cross build for 32-bit Windows with mingw-w64; the result runs under wine.
set(SIEVE_MINGW_TRIPLET i686-w64-mingw32)
# SSE2 is the floor: every processor that current 32-bit Windows runs on has
# it. The wider vector kernels are still chosen at run time on top of it.
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
