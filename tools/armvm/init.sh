#!/bin/busybox sh
# First process of the ARM VM (tools/armvm/armvm.py): loads the modules,
# lays out the appliance that /case.env describes under /appl, runs the case
# there and writes the results onto the disk whose serial is "out",
# then powers the machine off. Anything that goes wrong ends in "/out/fail".
/bin/busybox mkdir -p /bin /sbin /usr/bin /usr/sbin /proc /sys /dev /out /work
/bin/busybox --install -s
export PATH=/sbin:/bin:/usr/sbin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
. /case.env

fail() {
  echo "$*" >> /out/fail
}

for m in fuse loop crc16 mbcache crc32c_generic jbd2 ext4 virtio_mmio virtio_blk; do
  insmod /modules/$m.ko || echo "armvm: insmod $m failed"
done

# Disks by their serial: the probe order of virtio-mmio is not the
# command line's.
disk() {
  for d in /sys/block/vd*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$1" ] && { basename "$d"; return 0; }
  done
  return 1
}
i=0
while ! disk out >/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
# The results go straight onto that disk (an ext2 image armvm.py made): the
# machine's memory would not hold them beside the initramfs.
OUT=$(disk out) && mount -t ext4 "/dev/$OUT" /out || { echo "armvm: no result disk"; poweroff -f; }
echo "armvm: modules loaded at $(cut -d' ' -f1 /proc/uptime)" >/dev/console

# The appliance part runs as PID 1 of a namespace of its own: the flash
# simulator's kill fault refuses to signal the machine's first namespace.
unshare -p -f -m -u -i /bin/sh /stage2.sh >/out/stage2.log 2>&1 || fail "stage2 exit $?"

umount /out || sync
echo "armvm: done at $(cut -d' ' -f1 /proc/uptime)" >/dev/console
poweroff -f
