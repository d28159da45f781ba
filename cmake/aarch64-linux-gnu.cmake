# Cross-compiling for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) against the target's -dev packages, which dpkg's
# arm64 architecture installs under /usr/lib/aarch64-linux-gnu beside this
# machine's; what the build runs is qemu-user's (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_multiarch aarch64-linux-gnu)
set(cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
