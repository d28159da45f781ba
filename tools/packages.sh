# The Debian packages that building and testing kelmo need; sourced by ./run
# and ./test.
build_packages=(cmake make g++ pkg-config libjsoncpp-dev
  libxau-dev libxdmcp-dev libwayland-dev libwayland-bin wayland-protocols)
# A private X server for machines without a display, and its xrandr.
xserver_packages=(xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils)
test_packages=(googletest libgtest-dev xvfb dpkg-dev file man-db groff-base lintian
  sway xwayland weston
  clang libclang-rt-14-dev)
# The Windows cross build and the text of its manual, Wine to run it and
# pefile to read its resources.
windows_packages=(g++-mingw-w64-x86-64 groff-base wine wine64 python3-pefile)
# The portable build: the static X libraries Debian ships, and what builds
# JsonCpp and libwayland-client from their source packages.
portable_packages=(libxau-dev libxdmcp-dev libffi-dev dpkg-dev meson ninja-build)
# What bench/run measures with and against.
bench_packages=(valgrind time python3-screeninfo libbenchmark-dev wlr-randr)
# tools/cross-test arm64: the cross compiler, qemu to run what it builds, and
# the target's libraries, which dpkg's arm64 architecture brings, with the
# static X archives and libffi.a of its portable build.
arm64_host_packages=(g++-aarch64-linux-gnu qemu-user)
arm64_target_packages=(libc6:arm64 libjsoncpp-dev:arm64
  libwayland-dev:arm64 libgtest-dev:arm64
  libxau-dev:arm64 libxdmcp-dev:arm64 libffi-dev:arm64)
