# Cross build for Linux on arm64 with Debian's g++-aarch64-linux-gnu. The
# program is the native one's; only the compiler and the libraries differ.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SIEVE_TARGET_ROOT /usr/aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${SIEVE_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's package files alone, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/aarch64-linux-gnu/pkgconfig:${SIEVE_TARGET_ROOT}/lib/pkgconfig)

# ctest runs the cross-built test programs under qemu-aarch64 (SIEVE_QEMU),
# which takes the target's loader and libraries from the cross toolchain's
# root; the end-to-end suite starts the program through the same qemu.
# Without it the build makes the program alone.
set(SIEVE_QEMU "" CACHE FILEPATH "qemu-aarch64, to run the tests with")
if(EXISTS "${SIEVE_QEMU}")
  set(CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=${SIEVE_TARGET_ROOT}
                                    ${SIEVE_QEMU})
endif()
