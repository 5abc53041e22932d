# What both mingw-w64 toolchains share. SIEVE_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SIEVE_MINGW_TRIPLET})

# The compilers with the POSIX thread model: GoogleTest needs std::mutex,
# which the win32 thread model of this GCC lacks. The program has no threads.
set(CMAKE_C_COMPILER ${SIEVE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIEVE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SIEVE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SIEVE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into the executable: it needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the cross-built test programs under wine, in a prefix of the
# build tree's own so that no user prefix is touched. 64-bit programs need
# the 64-bit loader: the plain "wine" command goes to the 32-bit one first.
# The prefix is of the program's own width, without Mono, Gecko and menu
# entries: the suites need none of them, and making them costs minutes.
if(SIEVE_MINGW_TRIPLET MATCHES "^x86_64")
  find_program(SIEVE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  set(SIEVE_WINE_ARCH win64)
else()
  find_program(SIEVE_WINE NAMES wine)
  set(SIEVE_WINE_ARCH win32)
endif()
find_program(SIEVE_WINESERVER NAMES wineserver)
set(SIEVE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(SIEVE_WINE_ENV
    WINEPREFIX=${SIEVE_WINE_PREFIX} WINEARCH=${SIEVE_WINE_ARCH} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${SIEVE_WINE_ENV} ${SIEVE_WINE})
