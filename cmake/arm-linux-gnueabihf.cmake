# Cross-compiling for 32-bit ARM Linux with hardware floating point (armhf)
# with Debian's cross toolchain (g++-arm-linux-gnueabihf) against the
# target's -dev packages (dpkg's armhf architecture).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triplet arm-linux-gnueabihf)
set(cross_dpkg_arch armhf)
set(cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
