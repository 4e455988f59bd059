#!/bin/sh
# Builds the libraries, their unit tests, the flash simulator and the fault
# launcher (which the ARM VM of tools/armvm runs) for the appliance (armhf)
# with Debian's cross compiler and runs the unit tests under qemu-arm. Safe to run
# again: set-up installs only what is missing and the build is incremental.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${VEXO_ARMHF_BUILD:-$top/build-armhf}
jobs=${VEXO_JOBS:-$(nproc)}

VEXO_ARMHF=1 tools/setup.sh

# Berkeley DB's static archive for armhf: its -dev package conflicts with the
# host's, so it is unpacked beside the build instead of installed.
dbroot="$build/libdb-armhf"
if [ ! -f "$dbroot/usr/lib/arm-linux-gnueabihf/libdb-5.3.a" ]; then
  mkdir -p "$build/debs"
  (cd "$build/debs" && rm -f libdb5.3-dev_*_armhf.deb && apt-get download -qq libdb5.3-dev:armhf)
  dpkg-deb -x "$build"/debs/libdb5.3-dev_*_armhf.deb "$dbroot"
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/armhf.cmake" -DVEXO_ARMHF_DB_ROOT="$dbroot" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_WERROR=ON \
      -DVEXO_HOST_TOOLS=ON -DVEXO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
# The flash tests skip here: qemu-user passes no MTD ioctls (tools/armvm
# runs the flash path on a real ARM kernel).
VEXO_NO_MTD_IOCTLS="qemu-user" ctest --test-dir "$build" --output-on-failure -j "$jobs" -L unit
