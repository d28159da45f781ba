# Cross-compiling for IBM Z Linux (Debian's s390x, big-endian) with
# g++-s390x-linux-gnu. Debian 12's security archive no longer serves s390x,
# so its libc6 lags this machine's and dpkg, which keeps a library's copies
# for every architecture at one version, cannot install it beside an
# up-to-date one: the target's -dev packages are unpacked in a root of their
# own instead (tools/cross-test makes it), named by KELMO_CROSS_ROOT.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triplet s390x-linux-gnu)
set(cross_multiarch s390x-linux-gnu)
set(cross_qemu qemu-s390x)
if(NOT IS_DIRECTORY "$ENV{KELMO_CROSS_ROOT}/usr/lib/${cross_multiarch}")
  message(FATAL_ERROR "KELMO_CROSS_ROOT names no root of s390x libraries: "
          "tools/cross-test s390x makes one")
endif()
set(CMAKE_SYSROOT $ENV{KELMO_CROSS_ROOT})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
