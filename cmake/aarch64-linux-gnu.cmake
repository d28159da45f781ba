# Cross-compiling for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) against the target's -dev packages (dpkg's arm64
# architecture).
#
# The tests and the programs they start run under qemu, without binfmt_misc:
# the program interpreter the binaries name, /lib/ld-linux-aarch64.so.1, is
# the arm64 libc6's, so they run on the libraries they were built against.
# (qemu's -L /usr/aarch64-linux-gnu, the cross toolchain's libc, mixes two
# builds of glibc and hangs at the first thread.)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_dpkg_arch arm64)
set(cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
