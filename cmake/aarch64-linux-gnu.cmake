# Cross-compiling for 64-bit Arm Linux with Debian's toolchain
# (crossbuild-essential-arm64) against Debian's arm64 libraries installed
# beside the native ones (multiarch: /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The arm64 libraries' pkg-config files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Programs run on the build machine; libraries and headers of the target
# come from the multiarch folders, header-only packages from /usr/share.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The project's CMakeLists.txt adds -ffp-contract=off for every target,
# this build included: GCC for arm64 would otherwise fuse a * b + c into one
# instruction (every arm64 processor has it) and draw pictures that differ
# from an x86 build's by a rounding.
