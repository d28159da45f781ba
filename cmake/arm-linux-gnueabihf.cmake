# Cross-compiling for 32-bit ARM Linux with hardware floating point (Debian's
# armhf, Raspberry Pi OS's 32-bit desktop) with g++-arm-linux-gnueabihf,
# against the -dev packages of dpkg's armhf architecture.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triplet arm-linux-gnueabihf)
set(cross_multiarch arm-linux-gnueabihf)
set(cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
