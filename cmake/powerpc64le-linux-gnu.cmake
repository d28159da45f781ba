# Cross-compiling for 64-bit little-endian POWER Linux (Debian's ppc64el)
# with g++-powerpc64le-linux-gnu, against the -dev packages of dpkg's
# ppc64el architecture.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(cross_triplet powerpc64le-linux-gnu)
set(cross_multiarch powerpc64le-linux-gnu)
set(cross_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
