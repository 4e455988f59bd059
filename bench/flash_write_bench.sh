#!/bin/sh
# Flash write + read-back of a 4 MiB kernel image: the updater's copy and
# verify against dd then cmp on the same simulated partition, same run.
# Usage: bench/flash_write_bench.sh [BUILD_DIR]   (root; FUSE)
build=${1:-${VEXO_BUILD:-$(dirname "$0")/../build}}
[ $# -gt 0 ] && shift
exec "$build/bench/flash_write_bench" "$@"
