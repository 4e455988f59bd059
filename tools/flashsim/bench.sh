#!/bin/sh
# Throughput of the flash simulator beside a plain file, in the same run:
# dd reads and writes of an 8 MiB MTD window (with the operation log on, as
# tests run it) and of an 8 MiB file in the same directory, at dd block
# sizes of 64 KiB and 16 KiB (the updater's write buffer). Prints MB/s and
# the time ratio simulator/plain (how many times slower the simulator is). Needs root and a built vexo-flashsim:
#   tools/flashsim/bench.sh [BUILD_DIR]      (default: $VEXO_BUILD or build)
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${VEXO_BUILD:-$top/build}}
sim=$build/tools/flashsim/vexo-flashsim
[ -x "$sim" ] || { echo "no $sim; build vexo-flashsim first" >&2; exit 1; }
rounds=${ROUNDS:-5}
size=$((8 * 1024 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/flashsim-bench.XXXXXX")
mnt=$work/mnt
cleanup() {
  if grep -q " $mnt " /proc/mounts 2>/dev/null; then
    fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  fi
  if [ -s "$work/pid" ]; then kill "$(cat "$work/pid")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$mnt"
head -c $size /dev/urandom > "$work/src"
"$sim" mkchip "$work/chip.img" --erase-size 0x20000 --part "data:0:$size" \
  --part "FIS Directory:$size:0x20000"
"$sim" mount "$work/chip.img" "$mnt" --log "$work/ops.log" --pidfile "$work/pid"
dev=$mnt/mtd0
: > "$work/plain"

unlock_erase() {
  python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
arg = struct.pack("<II", 0, int(sys.argv[2]))
fcntl.ioctl(fd, 0x40084D06, arg)
fcntl.ioctl(fd, 0x40084D02, arg)
os.close(fd)' "$dev" $size
}

now() { date +%s%N; }

# time_dd KIND TARGET BS -> nanoseconds of ROUNDS runs
time_dd() {
  total=0
  i=0
  while [ $i -lt "$rounds" ]; do
    if [ "$2" = "$dev" ] && [ "$1" = write ]; then unlock_erase; fi
    t0=$(now)
    if [ "$1" = write ]; then
      dd if="$work/src" of="$2" bs="$3" conv=notrunc 2>/dev/null
    else
      dd if="$2" of=/dev/null bs="$3" 2>/dev/null
    fi
    t1=$(now)
    total=$((total + t1 - t0))
    i=$((i + 1))
  done
  echo $total
}

mbps() { awk -v b="$1" -v n="$2" -v r="$rounds" 'BEGIN { printf "%.1f", b * r / (n / 1e9) / 1e6 }'; }

printf '%-6s %-6s %12s %12s %10s\n' op bs "plain MB/s" "sim MB/s" "sim/plain"
for bs in 64k 16k; do
  for op in write read; do
    p=$(time_dd $op "$work/plain" $bs)
    s=$(time_dd $op "$dev" $bs)
    printf '%-6s %-6s %12s %12s %10s\n' $op $bs "$(mbps $size "$p")" "$(mbps $size "$s")" \
      "$(awk -v p="$p" -v s="$s" 'BEGIN { printf "%.1f", s / p }')"
  done
done
cmp -s "$work/src" "$dev" && echo "data check: device holds the written image"
echo "operations logged: $(wc -l < "$work/ops.log")"
