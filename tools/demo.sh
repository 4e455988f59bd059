#!/bin/sh
# The main job: builds everything and runs an update on a simulated appliance.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build build -j "$(nproc)"; then
  # A half-finished tree still has a demo: the programs it runs may build.
  echo "demo: the full build failed; building only the programs the demo runs" >&2
  cmake --build build -j "$(nproc)" --target updater cksum get_key_value vexo-flashsim vexo-faultexec || true
fi
# Options: --disk (disk-boot appliance), --fault retry|rollback (flash fault),
# --flash-fault SPEC, --syscall-fault SPEC, -- UPDATER ARGS; see --help.
exec /usr/bin/python3 tools/appliance/vexo-appliance demo --build build "$@"
