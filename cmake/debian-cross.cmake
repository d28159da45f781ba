# What the cross toolchain files share, included by each after it sets
# cross_triplet (the GNU triplet of Debian's cross compiler), cross_dpkg_arch
# (dpkg's name of the target) and cross_qemu (qemu-user's program for it):
# Debian's cross compilers against the target's -dev packages, which dpkg's
# foreign architecture installs under /usr/lib/<triplet> beside this
# machine's; what the build runs is qemu-user's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_triplet})

# pkg-config reads the target's .pc files only; the programs they name
# (wayland-scanner) are this machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${cross_triplet}/pkgconfig:/usr/share/pkgconfig)
# dpkg-buildflags's hardening flags for the target.
set(ENV{DEB_HOST_ARCH} ${cross_dpkg_arch})

find_program(KELMO_QEMU_${cross_dpkg_arch} ${cross_qemu})
if(KELMO_QEMU_${cross_dpkg_arch})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMO_QEMU_${cross_dpkg_arch}})
endif()
