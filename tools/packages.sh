# The Debian packages that building and testing kelmo need; sourced by ./run
# and ./test.
build_packages=(cmake make g++ pkg-config libjsoncpp-dev
  libxau-dev libxdmcp-dev libwayland-dev libwayland-bin wayland-protocols)
# A private X server for machines without a display, and its xrandr.
xserver_packages=(xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils)
test_packages=(googletest libgtest-dev xvfb dpkg-dev perl file man-db groff-base lintian
  libxcb1-dev
  sway xwayland weston strace
  clang libclang-rt-dev)
# The Windows cross build and the text of its manual, Wine to run it and
# pefile to read its resources. Wine 10 loads the X extensions' libraries
# by name, and without them sees one monitor: a minbase root lacks them.
windows_packages=(g++-mingw-w64-x86-64 groff-base wine wine64 python3-pefile
  libxrandr2 libxinerama1 libxcomposite1 libxcursor1 libxi6 libxxf86vm1)
# The portable build: what makes the Debian 12 root it is built in.
portable_packages=(mmdebstrap uidmap dpkg-dev)
# That root's own packages (tools/portable-build), for the three processors:
# the toolchains, what builds JsonCpp and wayland from their source packages,
# and the -dev packages of the libraries kelmo links, whose static archives
# go in. Whatever goes into the tarball's bytes (glibc, GCC, binutils, the
# cross toolchains, CMake, which packs it) is named in the version it was
# made with: bookworm's last point release, which the archive keeps serving.
portable_root_packages=(make pkg-config meson ninja-build dpkg-dev libexpat1-dev
  wayland-protocols libxau-dev libxdmcp-dev libffi-dev
  g++ g++-12=12.2.0-14+deb12u1 binutils=2.40-2 cmake=3.25.1-1
  libc6-dev=2.36-9+deb12u14
  g++-aarch64-linux-gnu g++-12-aarch64-linux-gnu=12.2.0-14cross1
  libc6-dev-arm64-cross=2.36-8cross1 libc6-dev:arm64=2.36-9+deb12u14
  libxau-dev:arm64 libxdmcp-dev:arm64 libffi-dev:arm64
  g++-arm-linux-gnueabihf g++-12-arm-linux-gnueabihf=12.2.0-14cross1
  libc6-dev-armhf-cross=2.36-8cross1 libc6-dev:armhf=2.36-9+deb12u14
  libxau-dev:armhf libxdmcp-dev:armhf libffi-dev:armhf)
# What bench/run measures with and against.
bench_packages=(valgrind time python3-screeninfo libbenchmark-dev wlr-randr)
# tools/cross-test ARCH: the cross compiler and qemu to run what it builds,
# and the target's libraries, which dpkg's ARCH architecture brings, the
# same for each; for s390x, whose libraries dpkg cannot hold beside this
# machine's (see cmake/s390x-linux-gnu.cmake), what the root it unpacks them
# in holds: its compositors too, which its tests run under qemu (a
# big-endian client cannot speak Wayland to this machine's).
arm64_host_packages=(g++-aarch64-linux-gnu qemu-user)
armhf_host_packages=(g++-arm-linux-gnueabihf qemu-user)
i386_host_packages=(g++-i686-linux-gnu qemu-user)
ppc64el_host_packages=(g++-powerpc64le-linux-gnu qemu-user)
s390x_host_packages=(g++-s390x-linux-gnu qemu-user mmdebstrap)
for packages_architecture in arm64 armhf i386 ppc64el; do
  declare -a "${packages_architecture}_target_packages=(libc6:$packages_architecture
    libjsoncpp-dev:$packages_architecture libwayland-dev:$packages_architecture
    libgtest-dev:$packages_architecture libxau-dev:$packages_architecture
    libxdmcp-dev:$packages_architecture libffi-dev:$packages_architecture
    libxcb1-dev:$packages_architecture)"
done
unset packages_architecture
s390x_root_packages=(libc6-dev libjsoncpp-dev libwayland-dev libgtest-dev
  libxau-dev libxdmcp-dev libffi-dev libxcb1-dev sway weston)
# What tools/coverage measures with.
coverage_packages=(gcovr)
# What tools/mutants runs with, beside what ./test installs.
mutants_packages=(python3)
# Everything ./test installs.
test_run_packages=("${build_packages[@]}" "${xserver_packages[@]}" "${test_packages[@]}"
  "${windows_packages[@]}" "${portable_packages[@]}")
