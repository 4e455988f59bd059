#!/bin/sh
# Staging of a ~200 MB xz root archive by the updater against "xz -cd" of the
# same archive into the same volume, same run; prints the ratio and the
# progress records written. Needs root and a built updater:
#   bench/staging_bench.sh [BUILD_DIR] [--mb N] [--rounds R]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ] && [ -d "$1" ]; then
  VEXO_BUILD=$1
  shift
fi
export VEXO_BUILD=${VEXO_BUILD:-$top/build}
exec /usr/bin/python3 "$top/bench/staging_bench.py" "$@"
