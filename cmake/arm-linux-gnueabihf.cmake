# Cross-compiling for 32-bit ARM Linux with hardware floating point (armhf)
# with Debian's cross toolchain (g++-arm-linux-gnueabihf) against the
# target's -dev packages, which dpkg's armhf architecture installs under
# /usr/lib/arm-linux-gnueabihf; what the build runs is qemu-user's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(cross_triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_triplet})

# pkg-config reads the target's .pc files only; the programs they name
# (wayland-scanner) are this machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${cross_triplet}/pkgconfig:/usr/share/pkgconfig)
# dpkg-buildflags's hardening flags for the target.
set(ENV{DEB_HOST_ARCH} armhf)

find_program(KELMO_QEMU_ARM qemu-arm)
if(KELMO_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMO_QEMU_ARM})
endif()
