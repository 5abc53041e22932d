# Cross build for 64-bit Windows with mingw-w64. It serves machines that
# cannot run 32-bit programs (a kernel without 32-bit emulation), where only
# 64-bit wine starts: the same Win32 layer and suites then run there.
set(SIEVE_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
