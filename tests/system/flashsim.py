"""Helpers for driving vexo-flashsim from tests: chip images, mounts that
are always torn down, the MTD requests through fcntl.ioctl, and parsers of
the dump and the operation log.

A mount is a context manager: leaving it (normally, by an exception or by an
interrupt) unmounts MOUNTDIR, and if that does not end the daemon, kills it
by the pid it wrote and detaches the mount lazily. The daemon also watches
the test process and goes away with it if that is killed outright. Nothing
outlives it.
"""

import contextlib
import errno
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import time

MEMGETINFO = 0x80204D01
MEMERASE = 0x40084D02
MEMLOCK = 0x40084D05
MEMUNLOCK = 0x40084D06
PARTSIZE = 0x40084D16
FISENTRY = 0x401C4D17

DEFAULT_BASE = 0x50000000
DEFAULT_NAMES = ["RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"]


def binary():
    """Path of the built vexo-flashsim, or None."""
    build = os.environ.get("VEXO_BUILD")
    if not build:
        here = os.path.dirname(os.path.abspath(__file__))
        build = os.path.join(os.path.dirname(os.path.dirname(here)), "build")
    path = os.path.join(build, "tools", "flashsim", "vexo-flashsim")
    return path if os.access(path, os.X_OK) else None


def binary_skip_reason():
    """Why no test of the simulator can run here, or None."""
    if binary() is None:
        return "vexo-flashsim is not built (set VEXO_BUILD to the build directory)"
    return None


def skip_reason():
    """Why the tests that mount the simulator cannot run here, or None."""
    if binary() is None:
        return binary_skip_reason()
    if os.geteuid() != 0:
        return "mounting the flash simulator needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse on this machine"
    if shutil.which("fusermount3") is None:
        return "fusermount3 (Debian's fuse3) is not installed"
    return None


def run(*args, check=True):
    """Runs vexo-flashsim with ARGS; returns the CompletedProcess."""
    return subprocess.run([binary(), *[str(a) for a in args]], capture_output=True, text=True,
                          check=check, timeout=60)


def mkchip(path, *args):
    run("mkchip", path, *args)
    return path


# mtd0 "RedBoot" flash_base=0x50000000 size=0x00040000 data_length=0x00000000 crc32=... data_crc32=...
_DUMP_RE = re.compile(r'^mtd(\d+) "((?:[^"\\]|\\x[0-9A-F]{2})*)" flash_base=0x([0-9A-F]{8}) '
                      r'size=0x([0-9A-F]{8}) data_length=0x([0-9A-F]{8}) '
                      r'crc32=(0x[0-9A-F]{8}|outside) data_crc32=(0x[0-9A-F]{8}|outside)$')


def _unescape(name):
    return re.sub(r"\\x([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), name)


def dump(chip, *args):
    """The chip's FIS directory as a list of dicts (name, flash_base, size,
    data_length, crc32, data_crc32)."""
    out = run("dump", chip, *args).stdout
    recs = []
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        m = _DUMP_RE.match(line)
        assert m, "unexpected dump line: %r" % line
        assert int(m.group(1)) == len(recs)
        recs.append({
            "name": _unescape(m.group(2)),
            "flash_base": int(m.group(3), 16),
            "size": int(m.group(4), 16),
            "data_length": int(m.group(5), 16),
            "crc32": m.group(6),
            "data_crc32": m.group(7),
        })
    return recs


def geometry(chip, *args):
    """{"base", "erase_size", "chip_size", "fis_offset"} as dump --geometry reports them."""
    first = run("dump", chip, "--geometry", *args).stdout.splitlines()[0]
    assert first.startswith("# ")
    return {k: int(v, 16) for k, v in (kv.split("=") for kv in first[2:].split())}


def _mounted(mountdir):
    real = os.path.realpath(mountdir)
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == real for line in f)


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has finished; its parent will reap it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Mount:
    """A running simulator: .dir, .pid, .log_path, .dev(k), .log()."""

    def __init__(self, chip, mountdir, log_path, pid):
        self.chip = chip
        self.dir = mountdir
        self.log_path = log_path
        self.pid = pid

    def dev(self, k):
        return os.path.join(self.dir, "mtd%d" % k)

    def log(self):
        """The operation log as a list of lines."""
        with open(self.log_path) as f:
            return f.read().splitlines()


def _teardown(mountdir, pid):
    if _mounted(mountdir):
        subprocess.run(["fusermount3", "-u", mountdir], capture_output=True, timeout=30)
    deadline = time.monotonic() + 5
    while pid and _pid_alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if pid and _pid_alive(pid):
        # Busy or wedged: take the daemon down, then the mount with it.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, sig)
            deadline = time.monotonic() + 3
            while _pid_alive(pid) and time.monotonic() < deadline:
                time.sleep(0.02)
            if not _pid_alive(pid):
                break
    if _mounted(mountdir):
        subprocess.run(["umount", "-l", mountdir], capture_output=True, timeout=30)


@contextlib.contextmanager
def mounted(chip, workdir, *args, faults=(), name="mnt"):
    """Mounts CHIP under WORKDIR/NAME with the given faults and extra
    options, logging to WORKDIR/NAME.log; yields a Mount."""
    reason = skip_reason()
    if reason:
        import pytest
        pytest.skip(reason)
    mountdir = os.path.join(workdir, name)
    os.makedirs(mountdir, exist_ok=True)
    log_path = os.path.join(workdir, name + ".log")
    pidfile = os.path.join(workdir, name + ".pid")
    # --watch-pid: should this process be killed outright, the daemon still
    # unmounts and ends.
    cmd = ["mount", chip, mountdir, "--log", log_path, "--pidfile", pidfile, "--watch-pid", os.getpid(), *args]
    for f in faults:
        cmd += ["--fault", f]
    pid = None
    try:
        res = run(*cmd, check=False)
        if res.returncode != 0:
            raise RuntimeError("vexo-flashsim mount failed (%d): %s" % (res.returncode, res.stderr))
        with open(pidfile) as f:
            pid = int(f.read())
        yield Mount(chip, mountdir, log_path, pid)
    finally:
        if pid is None and os.path.exists(pidfile):
            with contextlib.suppress(ValueError, OSError):
                with open(pidfile) as f:
                    pid = int(f.read())
        _teardown(mountdir, pid)


# MTD requests. The kernel copies the argument records in the caller's byte
# order; the appliance and this machine are both little-endian.

def _ioctl(path, req, arg):
    fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)
    try:
        return fcntl.ioctl(fd, req, arg)
    finally:
        os.close(fd)


def getinfo(path):
    """MEMGETINFO as a dict."""
    raw = _ioctl(path, MEMGETINFO, bytes(32))
    t, flags, size, erasesize, writesize, oobsize, pad = struct.unpack("<B3xIIIIIQ", raw)
    return {"type": t, "flags": flags, "size": size, "erasesize": erasesize,
            "writesize": writesize, "oobsize": oobsize}


def erase(path, start, length):
    _ioctl(path, MEMERASE, struct.pack("<II", start, length))


def lock(path, start, length):
    _ioctl(path, MEMLOCK, struct.pack("<II", start, length))


def unlock(path, start, length):
    _ioctl(path, MEMUNLOCK, struct.pack("<II", start, length))


def partsize(path, base, size):
    _ioctl(path, PARTSIZE, struct.pack("<II", base, size))


def fis_entry_request(name, base, size, data_length):
    """The 28-byte FIS entry record: the name cut to 15 characters, NUL padded."""
    raw = name.encode()[:15]
    return raw + bytes(16 - len(raw)) + struct.pack("<III", base, size, data_length)


def fisentry(path, name, base, size, data_length):
    _ioctl(path, FISENTRY, fis_entry_request(name, base, size, data_length))


def ioctl_errno(fn, *args):
    """Runs an ioctl helper; returns 0 or the errno it failed with."""
    try:
        fn(*args)
        return 0
    except OSError as e:
        return e.errno


def pread(path, length, offset=0):
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        return os.pread(fd, length, offset)
    finally:
        os.close(fd)


def pwrite(path, data, offset=0):
    fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC)
    try:
        return os.pwrite(fd, data, offset)
    finally:
        os.close(fd)


def chip_bytes(chip, offset, length):
    with open(chip, "rb") as f:
        f.seek(offset)
        return f.read(length)


__all__ = [n for n in dir() if not n.startswith("_")] + ["errno"]
