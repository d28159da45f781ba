# Cross-compiling for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) against the target's -dev packages, which dpkg's
# arm64 architecture installs under /usr/lib/aarch64-linux-gnu beside this
# machine's; what the build runs is qemu-user's (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_triplet})

# pkg-config reads the target's .pc files only; the programs they name
# (wayland-scanner) are this machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${cross_triplet}/pkgconfig:/usr/share/pkgconfig)
# dpkg-buildflags's hardening flags for the target.
set(ENV{DEB_HOST_ARCH} arm64)

# The tests and the programs they start run under qemu, without binfmt_misc:
# the program interpreter the binaries name, /lib/ld-linux-aarch64.so.1, is
# the arm64 libc6's, so they run on the libraries they were built against.
# (qemu's -L /usr/${cross_triplet}, the cross toolchain's libc, mixes two
# builds of glibc and hangs at the first thread.)
find_program(KELMO_QEMU_AARCH64 qemu-aarch64)
if(KELMO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMO_QEMU_AARCH64})
endif()
