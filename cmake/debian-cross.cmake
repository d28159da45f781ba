# What every Debian cross toolchain file shares, included by one file per
# target that sets cross_triplet (the compilers' prefix), cross_multiarch
# (the target's library folder), cross_qemu (the qemu-user program that
# runs it) and, for a target whose libraries are kept in a root of their
# own rather than with dpkg's foreign architecture, CMAKE_SYSROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${cross_multiarch})

# pkg-config reads the target's .pc files only; the programs they name
# (wayland-scanner) and the protocols' XML are this machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    ${CMAKE_SYSROOT}/usr/lib/${cross_multiarch}/pkgconfig:/usr/share/pkgconfig)
# dpkg-buildflags's hardening flags for the target.
execute_process(COMMAND dpkg-architecture -t ${cross_triplet} -qDEB_HOST_ARCH
  OUTPUT_VARIABLE cross_debian_architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ENV{DEB_HOST_ARCH} ${cross_debian_architecture})

# The tests and the programs they start run under qemu, without binfmt_misc:
# the program interpreter the binaries name is the target's libc6's, so they
# run on the libraries they were built against. (qemu's -L /usr/TRIPLET, the
# cross toolchain's own libc, mixes two builds of glibc and hangs at the
# first thread.) Where the libraries are in a root of their own, qemu looks
# there first.
find_program(KELMO_QEMU ${cross_qemu})
if(KELMO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELMO_QEMU})
  if(CMAKE_SYSROOT)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${CMAKE_SYSROOT})
  endif()
endif()
