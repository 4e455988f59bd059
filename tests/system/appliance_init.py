"""First process of a simulated appliance (see appliance.py).

Started by unshare(1) as PID 1 of fresh mount, IPC, PID, UTS and network
namespaces, with the host's root still visible. It mounts what the
appliance needs under its root directory, starts the flash simulator, says
READY on standard output, and then chroots into the root and becomes the
appliance's idle init (a busybox shell loop that reaps orphans).

The mounts are made with mount(2) directly: one process instead of a
mount(8) run per library, volume and device file.

Usage: python3 appliance_init.py CONFIG.json
"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import time

MS_RDONLY = 1
MS_NOSUID = 2
MS_NODEV = 4
MS_REMOUNT = 32
MS_BIND = 4096

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]


def mount(source, target, fstype, flags=0, data=None):
    enc = lambda s: s.encode() if isinstance(s, str) else s
    if _libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "mount %s on %s (%s): %s" % (source, target, fstype, os.strerror(e)))


def umount(target):
    if _libc.umount2(target.encode(), 0) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "umount %s: %s" % (target, os.strerror(e)))


def bind(source, target, readonly=False):
    mount(source, target, None, MS_BIND)
    if readonly:
        mount(None, target, None, MS_BIND | MS_REMOUNT | MS_RDONLY)


def main():
    with open(sys.argv[1]) as f:
        cfg = json.load(f)
    R = cfg["root"]

    # No mount made here may show up on the host.
    mount(None, "/", None, (1 << 18) | (1 << 14))  # MS_PRIVATE | MS_REC

    # The root is a directory of the host's temporary file system, which may
    # be mounted nodev or noexec; a bind of it onto itself without those
    # flags lets its device nodes and programs work inside.
    bind(R, R)
    mount(None, R, None, MS_BIND | MS_REMOUNT)

    mount("proc", R + "/proc", "proc", MS_NOSUID | MS_NODEV)
    # The vendor kernel files live under /proc/sys/kernel, where nothing can
    # be created: a small tmpfs takes its place, with copies of the entries
    # programs commonly read.
    kdir = R + "/proc/sys/kernel"
    mount("vexo-kernel", kdir, "tmpfs", 0, "size=64k,mode=0555")
    for name, text in cfg["kernel_files"].items():
        path = os.path.join(kdir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)

    for host, dst in cfg["lib_binds"]:
        bind(host, dst, readonly=True)

    for v in cfg["volumes"]:
        target = R + "/" + v["name"]
        mount(v["name"], target, "tmpfs", 0, "size=%d,mode=0755" % v["size"])
        if v["ro"]:
            mount(None, target, None, MS_REMOUNT | MS_RDONLY)

    vfat = cfg.get("vfat_populate")
    if vfat:
        tmp = os.path.join(cfg["workdir"], "vfat-populate")
        os.makedirs(tmp, exist_ok=True)
        mount(vfat["device"], tmp, "vfat")
        try:
            for name in os.listdir(vfat["source"]):
                shutil.copyfile(os.path.join(vfat["source"], name), os.path.join(tmp, name))
        finally:
            umount(tmp)
            os.rmdir(tmp)

    flash = cfg.get("flash")
    if flash:
        # The daemon forks into the background once its file system is up;
        # it stays in this PID namespace and dies with it.
        r = subprocess.run(flash["command"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit("vexo-flashsim mount failed: %s" % (r.stderr.strip() or r.returncode))
        fdir = flash["mountdir"]
        for _ in range(400):
            if os.path.exists(os.path.join(fdir, "mtd%d" % (flash["devices"] - 1))):
                break
            time.sleep(0.01)
        for i in range(flash["devices"]):
            bind(os.path.join(fdir, "mtd%d" % i), R + "/dev/mtd%d" % i)

    sys.stdout.write("READY\n")
    sys.stdout.flush()
    null = os.open("/dev/null", os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.close(null)
    os.chroot(R)
    os.chdir("/")
    os.execv("/bin/sh", ["/bin/sh", "-c", "while :; do /bin/sleep 86400 & wait; done"])


if __name__ == "__main__":
    try:
        main()
    except (OSError, SystemExit) as e:
        sys.stderr.write("appliance init: %s\n" % e)
        sys.exit(1)
