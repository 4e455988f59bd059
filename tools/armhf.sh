#!/bin/sh
# Builds the libraries and their unit tests for the appliance (armhf) with
# Debian's cross compiler and runs the unit tests under qemu-arm. Safe to run
# again: set-up installs only what is missing and the build is incremental.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${VEXO_ARMHF_BUILD:-$top/build-armhf}
jobs=${VEXO_JOBS:-$(nproc)}

VEXO_ARMHF=1 tools/setup.sh

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/armhf.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_WERROR=ON \
      -DVEXO_HOST_TOOLS=OFF -DVEXO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L unit
