#!/bin/sh
# The main job: an update on a simulated appliance that holds the running
# build's configuration (shares, backup tasks, crontab, network, SMB, ring
# logs), so the end-of-update migration converts real files and the demo
# shows what it did; with --migrate, the new firmware's first boot on the
# configuration an older build left behind.
# Builds only the programs it runs, in the build tree and with the flags
# tools/test-all.sh uses, so that neither rebuilds the other's objects.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# The demo needs no cross compiler; tools/test-all.sh installs that.
VEXO_ARMHF=0 tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_WERROR=ON >/dev/null
if [ "${1:-}" = "--migrate" ]; then
  shift
  # Options: --from BUILD (default 2160), --wifi, --big; see --help.
  cmake --build build -j "$(nproc)" --target updater cksum get_key_value vexo-faultexec
  exec /usr/bin/python3 tools/appliance/vexo-appliance migrate --build build "$@"
fi
cmake --build build -j "$(nproc)" --target updater cksum get_key_value vexo-flashsim vexo-faultexec vexo-pkginfo
# Options: --disk (disk-boot appliance), --fault retry|rollback (flash fault),
# --flash-fault SPEC, --syscall-fault SPEC, --bare (no configuration),
# -- UPDATER ARGS; see --help.
exec /usr/bin/python3 tools/appliance/vexo-appliance demo --build build "$@"
