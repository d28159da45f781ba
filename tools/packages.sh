# The Debian packages that building and testing kelmo need; sourced by ./run
# and ./test.
build_packages=(cmake make g++ pkg-config libjsoncpp-dev
  libxau-dev libxdmcp-dev libwayland-dev libwayland-bin wayland-protocols)
# A private X server for machines without a display, and its xrandr.
xserver_packages=(xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils)
test_packages=(googletest libgtest-dev xvfb dpkg-dev file man-db groff-base lintian
  libxcb1-dev
  sway xwayland weston
  clang libclang-rt-dev)
# The Windows cross build and the text of its manual, Wine to run it and
# pefile to read its resources.
windows_packages=(g++-mingw-w64-x86-64 groff-base wine wine64 python3-pefile)
# The portable build: what makes the Debian 11 root it is built in.
portable_packages=(mmdebstrap uidmap dpkg-dev)
# That root's own packages (tools/portable-build), for both processors: the
# toolchains, what builds JsonCpp and wayland from their source packages,
# and the -dev packages of the libraries kelmo links, whose static archives
# go in.
portable_root_packages=(g++ make cmake pkg-config meson ninja-build dpkg-dev libexpat1-dev
  wayland-protocols libxau-dev libxdmcp-dev
  libffi-dev g++-aarch64-linux-gnu libc6-dev:arm64
  libxau-dev:arm64 libxdmcp-dev:arm64 libffi-dev:arm64 libxcb1-dev:arm64)
# What bench/run measures with and against.
bench_packages=(valgrind time python3-screeninfo libbenchmark-dev wlr-randr)
# tools/cross-test arm64: the cross compiler, qemu to run what it builds, and
# the target's libraries, which dpkg's arm64 architecture brings.
arm64_host_packages=(g++-aarch64-linux-gnu qemu-user)
arm64_target_packages=(libc6:arm64 libjsoncpp-dev:arm64
  libwayland-dev:arm64 libgtest-dev:arm64
  libxau-dev:arm64 libxdmcp-dev:arm64 libffi-dev:arm64 libxcb1-dev:arm64)
# Everything ./test installs.
test_run_packages=("${build_packages[@]}" "${xserver_packages[@]}" "${test_packages[@]}"
  "${windows_packages[@]}" "${portable_packages[@]}")
