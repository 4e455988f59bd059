#!/bin/sh
# Installs, with apt-get, whatever this project needs that the machine lacks.
# Safe to run again: it only installs what is missing. Run as root.
set -eu

ARMHF=${VEXO_ARMHF:-1}

want="cmake g++ make pkg-config libicu-dev libdb5.3-dev libsqlite3-dev zlib1g-dev
libgtest-dev libgmock-dev libbenchmark-dev libfuse3-dev fuse3 libseccomp-dev
busybox-static python3 python3-pytest crudini xz-utils e2fsprogs dosfstools fdisk
util-linux kmod clang-format clang-tidy samba-common-bin samba iproute2 dnsmasq-base cron python3-croniter python3-crontab tzdata sqlite3
dpkg-dev groff-base man-db libssl-dev openssl"
if [ "$ARMHF" = 1 ]; then
  # The test command's: the cross build (with the flash simulator and the
  # fault launcher, which the ARM VM runs), and lintian for the Debian packages
  # (the demo needs neither).
  want="$want g++-arm-linux-gnueabihf qemu-user-static libicu-dev:armhf
libsqlite3-dev:armhf zlib1g-dev:armhf libdb5.3:armhf libfuse3-dev:armhf libseccomp-dev:armhf lintian"
fi

missing=""
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$ARMHF" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
