# Cross-compiling for 32-bit x86 Linux (Debian's i386) with g++-i686-linux-gnu,
# against the -dev packages of dpkg's i386 architecture, whose folder is
# i386-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cross_triplet i686-linux-gnu)
set(cross_multiarch i386-linux-gnu)
set(cross_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
