# Toolchain for the board's CPU: Debian's AArch64 cross compiler against an arm64 Debian 12 root
# that scripts/arm64-sysroot.sh lays out (by default build/arm64-sysroot). Programs built here
# run on this machine under qemu-user, which finds the arm64 loader and libraries in that root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(STATION_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/arm64-sysroot"
    CACHE PATH "arm64 Debian root to build against")
get_filename_component(STATION_ARM64_SYSROOT "${STATION_ARM64_SYSROOT}" ABSOLUTE)
# The toolchain file is read again for every compiler check; they need the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES STATION_ARM64_SYSROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${STATION_ARM64_SYSROOT}")
# Everything here is built by GCC 12: its notes on the pair-passing ABI change of GCC 10.1 do
# not apply.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and test discovery start the test programs through the emulator; the programs that the
# tests start in turn reach it through the kernel's binfmt_misc entry, with QEMU_LD_PREFIX set
# by scripts/test.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${STATION_ARM64_SYSROOT}")

# pkg-config answers for the arm64 root, not for this machine: its .pc files, with their paths
# taken inside the root.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR}
    "${STATION_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${STATION_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${STATION_ARM64_SYSROOT}")
