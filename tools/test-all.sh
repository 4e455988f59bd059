#!/bin/sh
# Every test of the project on a fresh Debian 12 machine, as root: set-up,
# warnings-as-errors build, unit tests, system tests in the simulated
# appliance, the unit tests again under ASan+UBSan, and the armhf build with
# its unit tests under qemu-arm, its updater in the simulated appliance and
# its flash path in an ARM VM.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

tools/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j "$jobs"
# The one style, on what changed since tools/style-base.
VEXO_BUILD="$top/build" tools/style-check.sh
ctest --test-dir build --output-on-failure -j "$jobs"

if [ -d tests/system ] && ls tests/system/test_*.py >/dev/null 2>&1; then
  VEXO_BUILD="$top/build" /usr/bin/python3 -m pytest -q tests/system
fi

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXO_WERROR=ON -DVEXO_SANITIZE=ON \
      -DVEXO_BENCH=OFF -DVEXO_HOST_TOOLS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

if [ -x tools/armhf.sh ]; then
  tools/armhf.sh
  # The appliance's own binary in the simulated appliance: the migration
  # rehearsal with the static armhf updater under qemu-arm (update runs skip:
  # see tests/system/README.md).
  VEXO_BUILD="$top/build" VEXO_UPDATER="${VEXO_ARMHF_BUILD:-$top/build-armhf}/updater/updater" \
    /usr/bin/python3 -m pytest -q tests/system/test_rehearsal.py
  # The same binaries on a real ARM kernel: flash and disk-boot updates in a
  # qemu-system-arm VM, compared with the x86_64 build's (prints the reason
  # and passes when qemu-system-arm or Debian's armmp kernel cannot be had).
  /usr/bin/python3 tools/armvm/armvm.py --build "$top/build" --armhf-build "${VEXO_ARMHF_BUILD:-$top/build-armhf}" \
    --case demo --case retry --case rollback --case disk
fi

# The firmware root `cmake --install` makes from both builds, programs built
# against it, the manual pages and the Debian packages.
VEXO_BUILD="$top/build" VEXO_ARMHF_BUILD="${VEXO_ARMHF_BUILD:-$top/build-armhf}" \
  /usr/bin/python3 -m pytest -q tests/install
echo "all tests passed"
