#!/bin/sh
# The appliance inside the ARM VM, as PID 1 of fresh PID, mount, UTS and IPC
# namespaces: the same layout the simulated appliance of tests/system builds
# on the host (appliance.py), from the tree and images armvm.py put in the
# initramfs and on the disks. Settings come from /case.env.
set -u
. /case.env
A=/appl

fail() {
  echo "$*" >> /out/fail
}

disk() {
  for d in /sys/block/vd*; do
    [ "$(cat "$d/serial" 2>/dev/null)" = "$1" ] && { basename "$d"; return 0; }
  done
  return 1
}

node() {  # node SANDBOX-PATH SYSFS-DEV-FILE
  rm -f "$A$1"
  mknod "$A$1" b "$(cut -d: -f1 "$2")" "$(cut -d: -f2 "$2")" && chmod 0660 "$A$1"
}

hostname vexo-appliance
mount -t proc proc "$A/proc" || fail "mount proc"
mount -t tmpfs -o size=64k,mode=0555 vexo-kernel "$A/proc/sys/kernel" || fail "mount kernel files"
cp -a /kernel-files/. "$A/proc/sys/kernel/"

for v in $VOLUMES; do
  name=${v%%:*}
  size=${v#*:}
  mount -t tmpfs -o "size=$size,mode=0755" "$name" "$A/$name" || fail "mount $name"
  [ -d "/volumes/$name" ] && cp -a "/volumes/$name/." "$A/$name/"
done

for n in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<EOF
$n
EOF
  mknod "$A/dev/$name" c "$major" "$minor" && chmod 0666 "$A/dev/$name"
done
ln -s /proc/self/fd "$A/dev/fd"

if d=$(disk md0); then
  node /dev/md0 "/sys/block/$d/dev"
fi
if d=$(disk hda); then
  for name in hda sda; do node "/dev/$name" "/sys/block/$d/dev"; done
  for p in /sys/block/$d/$d*; do
    [ -f "$p/partition" ] || continue
    num=$(cat "$p/partition")
    for name in hda sda; do node "/dev/$name$num" "$p/dev"; done
  done
fi
if d=$(disk vexoboot2); then
  node /dev/vexoboot2 "/sys/block/$d/dev"
fi

if [ "$BOOT" = flash ]; then
  mkdir -p /work/flash
  # shellcheck disable=SC2086
  /tools/vexo-flashsim mount /work/flash.img /work/flash --log /work/flash.log $FLASH_FAULTS \
    </dev/null || fail "vexo-flashsim mount"
  i=0
  while [ ! -e "/work/flash/mtd$((FLASH_DEVICES - 1))" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
  n=0
  while [ $n -lt "$FLASH_DEVICES" ]; do
    : > "$A/dev/mtd$n"
    mount --bind "/work/flash/mtd$n" "$A/dev/mtd$n" || fail "bind mtd$n"
    n=$((n + 1))
  done
fi

mkdir -p "$A/.armvm"
mount --bind /out "$A/.armvm"
chroot "$A" /bin/busybox syslogd -n -O /.armvm/syslog &
syslogd=$!
i=0
while [ ! -S "$A/dev/log" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done

echo "armvm: updater starts at $(cut -d" " -f1 /proc/uptime)" >/dev/console
ENVV="PATH=/sbin:/bin:/usr/sbin:/usr/bin HOME=/root LANG=C TZ=UTC0 USER=root"
# shellcheck disable=SC2086
chroot "$A" /bin/sh -c 'cd "$1" && shift && exec env -i '"$ENVV"' "$@"' run "$CWD" $RUN \
  </dev/null >/out/stdout 2>/out/stderr
echo $? > /out/rc
echo "armvm: updater ends at $(cut -d" " -f1 /proc/uptime)" >/dev/console

# Every line the run logged is in the file once a line logged after it is.
chroot "$A" /bin/busybox logger -t armvm -p user.info "armvm-end"
i=0
while ! grep -q armvm-end /out/syslog 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
kill "$syslogd"

for f in /tmp/update.progress /tmp/update.message /var/log/vexoupdate.log /proc/sys/kernel/vexo_install_flag; do
  [ -f "$A$f" ] && cp "$A$f" "/out/$(basename "$f")"
done
chroot "$A" /bin/sh -c "$COLLECT" >/out/collect.log 2>&1 || fail "collect"
if [ "$BOOT" = flash ]; then
  cp /work/flash.img /out/flash.img
  cp /work/flash.log /out/flash.log
fi
umount "$A/.armvm"
exit 0
