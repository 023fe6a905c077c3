# Cross build for 32-bit ARM, ARMv5TE tuned for the XScale, with Debian's
# arm-linux-gnueabi toolchain (g++-arm-linux-gnueabi). Programs run under
# user-mode emulation (qemu-user) as a PXA270:
#
#   cmake -S . -B build-arm -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabi.cmake
#   cmake --build build-arm && ctest --test-dir build-arm
#
# ctest and gtest_discover_tests start every test program through
# CMAKE_CROSSCOMPILING_EMULATOR; no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TOUCH_ARM_TRIPLE arm-linux-gnueabi)
# The target root of Debian's cross toolchain: its C library, loader and
# libstdc++, which the emulator also needs to run dynamically linked programs.
set(TOUCH_ARM_ROOT /usr/${TOUCH_ARM_TRIPLE})

set(CMAKE_C_COMPILER ${TOUCH_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOUCH_ARM_TRIPLE}-g++)
# -Wno-psabi: the notes that parameter passing changed in GCC 7.1 concern
# linking with objects of older compilers, which never happens here.
#
# -fno-lra-remat works around wrong code from GCC 12 (Debian's
# arm-linux-gnueabi-gcc 12.2.0): its register allocator, LRA, rematerialises a
# umull, which writes two registers, to recover one half of a 64-bit product,
# and the half it does not need overwrites a live register. Wide arithmetic
# that is inlined into a loop then computes wrong sums at -O2 and -O3.
# tests/toolchain/wide_sums.cpp shows the fault; the ARM gate proves that the
# flag is in force and that without it the fault shows.
set(TOUCH_ARM_FLAGS "-march=armv5te -mtune=xscale -Wno-psabi -fno-lra-remat")
set(CMAKE_C_FLAGS_INIT "${TOUCH_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TOUCH_ARM_FLAGS}")
# ARMv5TE has no exclusive loads and stores: wider atomics of the host code
# are library calls.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")

set(CMAKE_FIND_ROOT_PATH ${TOUCH_ARM_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOUCH_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOUCH_QEMU_ARM} -cpu pxa270 -L ${TOUCH_ARM_ROOT})

# No ARM GoogleTest or benchmark library is installed: GoogleTest is built
# from the sources Debian ships; benchmarks are for the host.
set(TOUCH_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from /usr/src/googletest")
set(TOUCH_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
