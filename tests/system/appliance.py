"""The simulated appliance: a sandbox in which the real `updater` runs.

Method. An appliance is a root directory built on the host (busybox applets
at the paths the updater runs, the project's own cksum and get_key_value,
the appliance's settings files) plus real storage attached before start:
loop devices for the system partition (/dev/md0), the disk (/dev/hda with a
real MBR) and the disk boot partition (/dev/vexoboot2), all attached with
the kernel's auto-clear flag (partitions are loop devices of their own over
the disk image's sectors). One process (appliance_init.py), started through
unshare(1) in fresh mount, IPC, PID, UTS and network namespaces, mounts the
sandbox's /proc, a small tmpfs over /proc/sys/kernel holding the two vendor
kernel files, the programs' shared libraries read-only, tmpfs volumes, the
FUSE flash simulator with its MTD files bound onto /dev/mtdN, and then
chroots into the root and stays there as PID 1.

Everything is tied to that process: it inherits the only descriptors of the
loop devices, so when it dies the devices detach themselves; every mount
lives in its private mount namespace; the flash daemon and every program
run inside belong to its PID namespace and die with it. Teardown kills it,
waits until no process of the namespace and no loop device of the appliance
is left, and removes the work directory. A harness that is killed outright
still takes the namespace down through the parent-death signal.

Programs run inside through nsenter(1) with the init's root, so they see the
appliance's paths and never this machine's. The harness reads the
appliance's files through /proc/<init>/root and collects syslog from a
datagram socket bound at the sandbox's /dev/log.
"""

import atexit
import errno
import fcntl
import os
import random
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tools", "mkpkg"))
import vexopkg  # noqa: E402  (shared with the package builder)

BUSYBOX = "/bin/busybox"
SANDBOX_PATH = "/sbin:/bin:/usr/sbin:/usr/bin"
FAULTEXEC_IN_ROOT = "/usr/libexec/vexo-faultexec"
DEFAULT_PACKAGE_DIR = "/volume1/upd@te"
PROGRESS_FILE = "/tmp/update.progress"
MESSAGE_FILE = "/tmp/update.message"
UPDATE_LOG = "/var/log/vexoupdate.log"
INSTALL_FLAG = "/proc/sys/kernel/vexo_install_flag"
DYN_MODULE = "/proc/sys/kernel/vexo_dyn_module"

# Result key of each result code, from the updater's status reporting table.
_RESULT_KEY_GROUPS = {
    "upgrade_success": (0,),
    "error_dirop": (1, 2, 3),
    "error_bootmediaop": (4, 5, 18, 19),
    "error_read_ver": (6,),
    "error_read_patch_ver": (7,),
    "error_read_mod": (8,),
    "error_read_patch_mod": (9,),
    "error_version": (10,),
    "error_model": (11,),
    "error_company": (12,),
    "error_patch": (13, 26, 33),
    "error_bkp_bootmedia": (15,),
    "error_bootmedia_space": (16,),
    "error_memory": (23,),
    "error_reboot": (24,),
    "error_ha_remote": (25,),
    "error_mkfs": (32, 34, 35),
    "error_apply_lock": (41,),
    "error_download": (46,),
    "error_upgrade_local_volume_abnormal": (48,),
    "error_ha_is_not_healthy": (49,),
    "error_update_unknown": (14, 17, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37, 38, 39, 40,
                             42, 43, 44, 45, 47, 50),
}
RESULT_KEYS = {code: key for key, codes in _RESULT_KEY_GROUPS.items() for code in codes}


def result_key(code):
    """Result key of an exit status; None outside the table (e.g. 255)."""
    return RESULT_KEYS.get(code)


class ApplianceError(Exception):
    pass


def demo_tool():
    """tools/appliance/vexo-appliance loaded as a module (its demo package
    builder among it)."""
    import importlib.machinery
    import importlib.util
    path = os.path.join(TOP, "tools", "appliance", "vexo-appliance")
    loader = importlib.machinery.SourceFileLoader("vexo_appliance", path)
    spec = importlib.util.spec_from_loader("vexo_appliance", loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    return mod


def build_dir():
    return os.path.abspath(os.environ.get("VEXO_BUILD") or os.path.join(TOP, "build"))


def built(relpath):
    """Path of a built program under the build directory, or None."""
    p = os.path.join(build_dir(), relpath)
    return p if os.path.isfile(p) and os.access(p, os.X_OK) else None


def updater_binary():
    """The updater under test: VEXO_UPDATER (e.g. the armhf build, run
    through qemu-arm) or the one in the build directory."""
    other = os.environ.get("VEXO_UPDATER")
    if other:
        other = os.path.abspath(other)
        return other if os.path.isfile(other) and os.access(other, os.X_OK) else None
    return built("updater/updater")


# ------------------------------------------------------- foreign programs

QEMU_ARM = "/usr/bin/qemu-arm-static"
# binfmt_misc entry for 32-bit little-endian ARM executables (magic and mask
# of the ELF header up to e_machine 40). "F": the interpreter is opened when
# the entry is registered, so it works inside the sandbox's root too.
_ARM_MAGIC = r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00"
_ARM_MASK = r"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
BINFMT_NAME = "vexo-qemu-arm"


def is_arm_elf(path):
    try:
        with open(path, "rb") as f:
            h = f.read(20)
    except OSError:
        return False
    return len(h) == 20 and h[:5] == b"\x7fELF\x01" and h[18:20] == b"\x28\x00"


def _binfmt_rule(name=BINFMT_NAME):
    return ":%s:M::%s:%s:%s:F" % (name, _ARM_MAGIC, _ARM_MASK, QEMU_ARM)


# Run inside the appliance's namespaces but outside its root: a new user
# namespace gets its own binfmt_misc instance (kernels from 6.7 allow that,
# and only where the caller is not chrooted, hence the root is entered last)
# that knows qemu-arm; then the program runs in the appliance's root. The
# user namespace maps root to root, so files keep their owners; it cannot
# mount block devices or set the clock, which migration runs do not need.
_PRIVATE_BINFMT = r"""
set -e
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
printf '%s' "$1" > /proc/sys/fs/binfmt_misc/register
root=$2; cwd=$3; shift 3
exec /usr/sbin/chroot "$root" /bin/sh -c 'cd "$0" || exit 127; exec "$@"' "$cwd" "$@"
"""


def private_binfmt_reason():
    """None when a private binfmt_misc instance can be mounted here,
    otherwise why not."""
    if not os.path.exists(QEMU_ARM):
        return "%s is missing (qemu-user-static; tools/setup.sh installs it)" % QEMU_ARM
    r = subprocess.run(["unshare", "-U", "-r", "-m", "--", "/bin/sh", "-c",
                        "mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return "no private binfmt_misc instance in a user namespace: %s" % r.stderr.strip()
    return None


def flashsim_binary():
    return built("tools/flashsim/vexo-flashsim")


def faultexec_binary():
    return built("tools/faultexec/vexo-faultexec")


def cksum_binary():
    return built("tools/cksum/cksum")


def get_key_value_binary():
    return built("tools/get_key_value/get_key_value")


def root_missing_reason():
    """Why the sandbox cannot be built here, or None when it can."""
    if os.geteuid() != 0:
        return "the simulated appliance needs root (namespaces, loop devices, mounts)"
    for tool in ("unshare", "nsenter", "setpriv", "mkfs.ext2", "sfdisk"):
        if not shutil.which(tool):
            return "%s is missing (run tools/setup.sh)" % tool
    if not os.path.exists(BUSYBOX):
        return "busybox-static is missing (run tools/setup.sh)"
    if not os.path.exists("/dev/loop-control"):
        return "no /dev/loop-control: loop devices are unavailable"
    return None


def kernel_has_fs(name):
    """True when this kernel can mount file systems of that type."""
    try:
        with open("/proc/filesystems") as f:
            return any(l.split()[-1] == name for l in f if l.strip())
    except OSError:
        return False


def parse_size(v):
    """'64M', '2G', '512K', 4096 -> bytes."""
    if isinstance(v, int):
        return v
    m = re.fullmatch(r"\s*(\d+)\s*([KMGkmg]?)(i?[Bb])?\s*", str(v))
    if not m:
        raise ValueError("bad size %r" % (v,))
    return int(m.group(1)) * {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[m.group(2).upper()]


# ---------------------------------------------------------------- loop devices

_LOOP_CTL_GET_FREE = 0x4C82
_LOOP_CONFIGURE = 0x4C0A
_LOOP_CLR_FD = 0x4C01
_LO_FLAGS_AUTOCLEAR = 4


def _loop_attach(image, offset=0, sizelimit=0):
    """Attaches `image` to a free loop device with auto-clear.

    Returns (descriptor of the loop device, its number). The device lives as
    long as some descriptor or mount holds it; the caller hands the
    descriptor to the sandbox's init.
    """
    backing = os.open(image, os.O_RDWR | os.O_CLOEXEC)
    try:
        ctl = os.open("/dev/loop-control", os.O_RDWR | os.O_CLOEXEC)
        try:
            for _ in range(64):
                n = fcntl.ioctl(ctl, _LOOP_CTL_GET_FREE)
                try:
                    fd = os.open("/dev/loop%d" % n, os.O_RDWR | os.O_CLOEXEC)
                except FileNotFoundError:
                    time.sleep(0.01)
                    continue
                flags = _LO_FLAGS_AUTOCLEAR
                # struct loop_config { u32 fd; u32 block_size; struct loop_info64 info; u64 reserved[8]; }
                info = struct.pack("=5Q4I64s64s32s2Q", 0, 0, 0, offset, sizelimit, 0, 0, 0, flags,
                                   os.path.basename(image).encode()[:63], b"", b"", 0, 0)
                cfg = struct.pack("=II", backing, 0) + info + bytes(64)
                try:
                    fcntl.ioctl(fd, _LOOP_CONFIGURE, cfg)
                except OSError as e:
                    os.close(fd)
                    if e.errno in (errno.EBUSY, errno.ENXIO):
                        time.sleep(0.005)
                        continue  # another process took it first
                    raise
                return fd, n
            raise ApplianceError("no free loop device")
        finally:
            os.close(ctl)
    finally:
        os.close(backing)


def _loop_backing(n):
    try:
        with open("/sys/block/loop%d/loop/backing_file" % n) as f:
            return f.read().strip()
    except OSError:
        return None


# ---------------------------------------------------------------------- syslog

@dataclass
class SyslogRecord:
    priority: int   # 0 emerg .. 7 debug
    facility: int
    ident: str
    pid: int
    message: str
    raw: str


_SYSLOG_RE = re.compile(r"<(\d{1,3})>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?(.*)", re.S)
_IDENT_RE = re.compile(r"([^\s:\[]+)(?:\[(\d+)\])?: (.*)", re.S)


def parse_syslog(datagram):
    text = datagram.decode("utf-8", "replace")
    m = _SYSLOG_RE.fullmatch(text)
    if not m:
        return SyslogRecord(-1, -1, "", 0, text.rstrip("\n"), text)
    pri = int(m.group(1))
    rest = m.group(2)
    ident, pid, msg = "", 0, rest
    m2 = _IDENT_RE.fullmatch(rest)
    if m2:
        ident, pid, msg = m2.group(1), int(m2.group(2) or 0), m2.group(3)
    return SyslogRecord(pri & 7, pri >> 3, ident, pid, msg.rstrip("\n"), text)


class _SyslogServer:
    """Receives the sandbox's syslog datagrams in a thread."""

    def __init__(self, path, copy_to):
        self.records = []
        self._busy = False
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
        self._sock.bind(path)
        os.chmod(path, 0o666)
        self._sock.settimeout(0.1)
        self._copy = open(copy_to, "a", encoding="utf-8")
        self._thread = threading.Thread(target=self._serve, name="vexo-syslog", daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                data = self._sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self._busy = True
            try:
                self._add(data)
            finally:
                with self._lock:
                    self._busy = False

    def _add(self, data):
        rec = parse_syslog(data)
        with self._lock:
            self.records.append(rec)
            self._copy.write("<%d> %s\n" % (rec.priority, rec.raw.rstrip("\n")))
            self._copy.flush()

    def _pending(self):
        import termios
        buf = fcntl.ioctl(self._sock.fileno(), termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", buf)[0]

    def drain(self, limit=2.0):
        """Waits until every datagram already sent has been taken in."""
        deadline = time.monotonic() + limit
        idle = 0
        while time.monotonic() < deadline:
            try:
                pending = self._pending()
            except OSError:
                return
            with self._lock:
                busy = self._busy
            if not pending and not busy:
                idle += 1
                if idle >= 2:   # twice, so a datagram just taken off the socket is in
                    return
            else:
                idle = 0
            time.sleep(0.005)

    def snapshot(self):
        with self._lock:
            return list(self.records)

    def close(self):
        self._stop.set()
        self._thread.join(2)
        try:
            self._sock.close()
        finally:
            self._copy.close()


# ----------------------------------------------------------------------- flash

@dataclass
class FlashPart:
    name: str
    offset: int        # bytes from the start of the chip
    size: int          # bytes, whole erase blocks
    image: bytes = None


def _pseudo_image(tag, length, seed=1):
    rng = random.Random("%s/%d" % (tag, seed))
    return rng.randbytes(length)


def default_flash_parts(erase_size=0x20000, seed=1):
    """A 64-block chip: RedBoot, zImage (16 blocks), rd.gz (40 blocks),
    vendor, two spare blocks, RedBoot Config and the FIS Directory."""
    b = erase_size
    return [
        FlashPart("RedBoot", 0, 2 * b, _pseudo_image("RedBoot", b + b // 2, seed)),
        FlashPart("zImage", 2 * b, 16 * b, _pseudo_image("zImage", 12 * b + 777, seed)),
        FlashPart("rd.gz", 18 * b, 40 * b, _pseudo_image("rd.gz", 30 * b + 1234, seed)),
        FlashPart("vendor", 58 * b, 2 * b, _pseudo_image("vendor", b // 4, seed)),
        FlashPart("RedBoot Config", 62 * b, b, _pseudo_image("RedBoot Config", 4096, seed)),
        FlashPart("FIS Directory", 63 * b, b, None),
    ]


FIS_RECORD = 256


@dataclass
class FisRecord:
    name: str
    flash_base: int
    mem_base: int
    size: int
    entry_point: int
    data_length: int


def parse_fis(data):
    """FIS directory records up to the first one starting with 0xFF."""
    out = []
    for off in range(0, len(data) - FIS_RECORD + 1, FIS_RECORD):
        rec = data[off:off + FIS_RECORD]
        if rec[0] == 0xFF:
            break
        name = rec[:16].split(b"\0", 1)[0].decode("latin-1")
        fb, mb, sz, ep, dl = struct.unpack_from("<5I", rec, 16)
        out.append(FisRecord(name, fb, mb, sz, ep, dl))
    return out


def format_fis(records):
    lines = ["%-16s %10s %10s %10s" % ("name", "flash_base", "size", "data_len")]
    for r in records:
        lines.append("%-16s 0x%08X 0x%08X 0x%08X" % (r.name, r.flash_base, r.size, r.data_length))
    return "\n".join(lines)


# --------------------------------------------------------------------- results

@dataclass
class RunResult:
    argv: list
    returncode: int
    stdout: str
    stderr: str


def parse_progress(text):
    """'P:60:      ' -> ('P', 60); None when there is no record."""
    if not text:
        return None
    m = re.match(r"([A-Z]):(-?\d+):", text)
    return (m.group(1), int(m.group(2))) if m else None


@dataclass
class UpdateResult(RunResult):
    progress: tuple = None          # last progress record, e.g. ('R', 0)
    message: dict = field(default_factory=dict)   # keys of /tmp/update.message
    log: str = ""                   # /var/log/vexoupdate.log
    progress_seen: list = field(default_factory=list)  # records seen while polling

    @property
    def result_key(self):
        return result_key(self.returncode)


_live = set()
_ldd_cache = {}


def _needed_libraries(binary):
    """Absolute paths of the shared objects a program loads (ldd), cached
    per file version because ldd costs a loader run each time."""
    st = os.stat(binary)
    key = (os.path.realpath(binary), st.st_mtime_ns, st.st_size)
    if key not in _ldd_cache:
        try:
            out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
        except OSError:
            out = ""
        _ldd_cache[key] = [m.group(1) for m in
                           (re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", l) for l in out.splitlines()) if m]
    return _ldd_cache[key]


def _teardown_all():
    for a in list(_live):
        try:
            a.teardown()
        except Exception as e:  # a failing teardown must not hide the others
            print("appliance teardown: %s" % e, file=sys.stderr)


atexit.register(_teardown_all)


def _on_signal(signum, frame):
    _teardown_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


_signals_hooked = False


def _hook_signals():
    global _signals_hooked
    if _signals_hooked or threading.current_thread() is not threading.main_thread():
        return
    for s in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(s) in (signal.SIG_DFL, None):
            signal.signal(s, _on_signal)
    _signals_hooked = True


class Appliance:
    """One simulated appliance. Use as a context manager or call start() and
    teardown(). All paths given to its methods are sandbox paths."""

    def __init__(self, boot="flash", model="vexo_88f6281_vs210", supportraid="yes",
                 version=None, vexoinfo=None, volumes=(("volume1", "256M"),),
                 md0_size="512M", md0_files=None, hda=None, hda_size=None,
                 network_install=False, flash_parts=None, flash_base=0x50000000,
                 flash_erase_size=0x20000, flash_faults=(), boot_files=None,
                 boot_fs="ext2", boot_size="16M", files=None, workdir=None, keep=False):
        """
        boot: "flash" (MTD devices, vexo_dyn_module 0) or "disk" (/dev/vexoboot2,
            vexo_dyn_module 1).
        model, supportraid: "unique" and "supportraid" of vexoinfo.conf;
            vexoinfo: further keys of it.
        version: keys of /etc.defaults/VERSION (defaults: 4.1 phase 0 build 2668).
        volumes: (name, size) tmpfs volumes mounted at /<name>; a third item
            "ro" mounts it read-only.
        md0_size: size of /dev/md0 (ext2 on a loop device); None for none.
        md0_files: {path: bytes|str} put into the md0 file system (an installed
            system for network-install cases); md0 is formatted either way.
        hda: list of (start sector, sector count) partitions of /dev/hda (MBR);
            also reachable as /dev/sda, partitions as /dev/hdaN and /dev/sdaN.
        network_install: no /initrd.
        flash_parts: list of FlashPart (default: default_flash_parts()).
        flash_faults: fault specs of vexo-flashsim ("write:3:EIO", ...).
        boot_files: {name: bytes} on /dev/vexoboot2 (default zImage, rd.bin,
            vendor, with a checksum.vexo listing them); boot_fs "ext2"/"vfat".
        files: {path: bytes|str|None} extra files (None makes a directory).
        keep: leave the work directory behind for inspection.
        """
        if boot not in ("flash", "disk"):
            raise ValueError("boot must be 'flash' or 'disk'")
        if boot_fs not in ("ext2", "vfat"):
            raise ValueError("boot_fs must be 'ext2' or 'vfat'")
        self.boot = boot
        self.model = model
        self.supportraid = supportraid
        self.version = {"majorversion": "4", "minorversion": "1", "buildphase": "0",
                        "buildnumber": "2668"}
        self.version.update({k: str(v) for k, v in (version or {}).items()})
        self.vexoinfo = dict(vexoinfo or {})
        self.volumes = [tuple(v) for v in volumes]
        self.md0_size = md0_size
        self.md0_files = md0_files or {}
        self.hda = hda if hda is not None else [(2048, 530082), (534528, 262144), (1333332, 204800)]
        self.hda_size = hda_size
        self.network_install = network_install
        self.flash_erase_size = flash_erase_size
        self.flash_parts = flash_parts if flash_parts is not None else default_flash_parts(flash_erase_size)
        self.flash_base = flash_base
        self.flash_faults = list(flash_faults)
        self.boot_files = boot_files
        self.boot_fs = boot_fs
        self.boot_size = boot_size
        self.files = files or {}
        self.keep = keep
        self.workdir = workdir
        self.init_pid = None
        self.loops = {}          # name -> loop number
        self._loop_fds = []
        self._lib_binds = []     # (host library, placeholder in the root)
        self._unshare = None
        self._syslog = None
        self._pidns = None
        self._started = False

    # ---------------------------------------------------------------- paths

    @property
    def root(self):
        return os.path.join(self.workdir, "root")

    @property
    def chip_image(self):
        return os.path.join(self.workdir, "flash.img")

    @property
    def flash_log_path(self):
        return os.path.join(self.workdir, "flash.log")

    @property
    def syslog_path(self):
        return os.path.join(self.workdir, "syslog.txt")

    def path(self, p):
        """Host path of sandbox path `p` (through the init's root).

        /proc/self and /proc/mounts name the init's entries: the harness is
        no process of the sandbox's PID namespace."""
        if not self.init_pid:
            raise ApplianceError("the appliance is not running")
        p = "/" + p.lstrip("/")
        if p == "/proc/mounts":
            p = "/proc/1/mounts"
        elif p == "/proc/self" or p.startswith("/proc/self/"):
            p = "/proc/1" + p[len("/proc/self"):]
        return "/proc/%d/root/%s" % (self.init_pid, p.lstrip("/"))

    def mounts(self):
        """[(device, mount point, type, options)] as the appliance sees them."""
        out = []
        for line in (self.read_text("/proc/mounts") or "").splitlines():
            w = line.split()
            if len(w) >= 4:
                out.append((w[0], w[1].replace("\\040", " "), w[2], w[3]))
        return out

    def is_mounted(self, mount_point):
        return any(m[1] == mount_point for m in self.mounts())

    def _rootpath(self, p):
        return os.path.join(self.root, p.lstrip("/"))

    # --------------------------------------------------------------- build

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.teardown()
        return False

    def start(self):
        reason = root_missing_reason()
        if reason:
            raise ApplianceError(reason)
        if self._started:
            return self
        self._started = True
        _hook_signals()
        _live.add(self)
        try:
            if self.workdir is None:
                self.workdir = tempfile.mkdtemp(prefix="vexo-appliance.")
            else:
                os.makedirs(self.workdir, exist_ok=True)
            self._build_root()
            self._build_storage()
            if self.boot == "flash":
                self._build_flash()
            self._syslog = _SyslogServer(self._rootpath("/dev/log"), self.syslog_path)
            self._launch()
            # Files on the volumes can only go in once their tmpfs is mounted.
            for p, data in self.files.items():
                if self._on_volume(p):
                    if data is None:
                        os.makedirs(self.path(p), exist_ok=True)
                    else:
                        self.write(p, data)
        except BaseException:
            self.teardown()
            raise
        return self

    def _write(self, p, data, mode=0o644):
        host = self._rootpath(p)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        if data is None:
            os.makedirs(host, exist_ok=True)
            return
        if isinstance(data, str):
            data = data.encode()
        with open(host, "wb") as f:
            f.write(data)
        os.chmod(host, mode)

    def _copy_program(self, host_binary, sandbox_path):
        dst = self._rootpath(sandbox_path)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if os.path.lexists(dst):
            os.unlink(dst)
        shutil.copyfile(host_binary, dst)
        os.chmod(dst, 0o755)
        self._copy_libraries(host_binary)

    def _copy_libraries(self, host_binary):
        """Makes the shared libraries (and the loader) of a program available
        at their paths inside. Before the start they are bound read-only from
        the host, one file each, in the sandbox's mount namespace (no copy of
        tens of megabytes per appliance, and nothing inside can write them);
        after it they are copied."""
        for lib in _needed_libraries(host_binary):
            dst = os.path.join(self.root, lib.lstrip("/"))
            if os.path.lexists(dst):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            if self.init_pid:
                shutil.copyfile(os.path.realpath(lib), dst)
                os.chmod(dst, 0o755)
            else:
                open(dst, "wb").close()
                self._lib_binds.append((os.path.realpath(lib), dst))

    def _build_root(self):
        r = self.root
        os.makedirs(r)
        for d in ("bin", "sbin", "usr/bin", "usr/sbin", "usr/libexec", "etc", "etc.defaults",
                  "dev", "proc", "sys", "tmp", "var/log", "var/run", "root", "tmpRoot", "mnt"):
            os.makedirs(os.path.join(r, d), exist_ok=True)
        os.chmod(os.path.join(r, "tmp"), 0o1777)

        # busybox applets at their usual places; the project's tools win.
        shutil.copyfile(BUSYBOX, os.path.join(r, "bin/busybox"))
        os.chmod(os.path.join(r, "bin/busybox"), 0o755)
        applets = subprocess.run([BUSYBOX, "--list-full"], capture_output=True, text=True,
                                 check=True).stdout.split()
        for a in applets:
            dst = os.path.join(r, a)
            if a == "bin/busybox" or os.path.lexists(dst):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            os.symlink("/bin/busybox", dst)
        # The updater starts these by absolute path; a busybox built with
        # another layout must still provide them there.
        for p in ("bin/sh", "bin/mv", "bin/cp", "bin/rm", "bin/mkdir", "bin/mount", "bin/umount",
                  "bin/tar", "bin/grep", "bin/dd", "bin/echo", "bin/kill", "bin/cat", "bin/ps",
                  "bin/sleep", "usr/bin/xz"):
            if not os.path.lexists(os.path.join(r, p)):
                os.symlink("/bin/busybox", os.path.join(r, p))

        for host, inside in ((cksum_binary(), "/usr/bin/cksum"),
                             (get_key_value_binary(), "/bin/get_key_value"),
                             (faultexec_binary(), FAULTEXEC_IN_ROOT),
                             (updater_binary(), "/usr/sbin/updater")):
            if host:
                self._copy_program(host, inside)

        # Device nodes a shell and the updater rely on.
        for name, major, minor in (("null", 1, 3), ("zero", 1, 5), ("full", 1, 7),
                                   ("random", 1, 8), ("urandom", 1, 9), ("tty", 5, 0)):
            os.mknod(os.path.join(r, "dev", name), 0o666 | stat.S_IFCHR, os.makedev(major, minor))
            os.chmod(os.path.join(r, "dev", name), 0o666)
        os.symlink("/proc/self/fd", os.path.join(r, "dev/fd"))
        os.symlink("/proc/mounts", os.path.join(r, "etc/mtab"))

        # Data files the appliance's firmware ships with.
        for rel, inside in (("migration/data/texts/enu/events", "/usr/vexo/vexosdk/texts/enu/events"),):
            with open(os.path.join(TOP, rel), "rb") as f:
                self._write(inside, f.read())

        self._write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n")
        self._write("/etc/group", "root:x:0:\n")
        self._write("/etc/hostname", "vexo-appliance\n")
        vexoinfo = {"unique": self.model, "supportraid": self.supportraid, "maxdisks": "2"}
        vexoinfo.update(self.vexoinfo)
        text = "".join('%s="%s"\n' % kv for kv in vexoinfo.items())
        self._write("/etc.defaults/vexoinfo.conf", text)
        self._write("/etc/vexoinfo.conf", text)
        self._write("/etc.defaults/VERSION", "".join('%s="%s"\n' % kv for kv in self.version.items()))
        if not self.network_install:
            os.makedirs(self._rootpath("/initrd"))
        for v in self.volumes:
            os.makedirs(self._rootpath("/" + v[0]), exist_ok=True)
        for p, data in self.files.items():
            if not self._on_volume(p):
                self._write(p, data)

    def _on_volume(self, p):
        first = p.strip("/").split("/", 1)[0]
        return any(v[0] == first for v in self.volumes)

    def _mkfs_ext2(self, image, size, files, label):
        with open(image, "wb") as f:
            f.truncate(parse_size(size))
        cmd = ["mkfs.ext2", "-q", "-F", "-L", label, "-E", "root_owner=0:0"]
        if files:
            stage = image + ".d"
            os.makedirs(stage)
            for p, data in files.items():
                host = os.path.join(stage, p.lstrip("/"))
                os.makedirs(os.path.dirname(host), exist_ok=True)
                if data is None:
                    os.makedirs(host, exist_ok=True)
                    continue
                with open(host, "wb") as f:
                    f.write(data.encode() if isinstance(data, str) else data)
            cmd += ["-d", stage]
        subprocess.run(cmd + [image], check=True, capture_output=True)
        if files:
            shutil.rmtree(image + ".d")

    def _attach(self, name, image, offset=0, sizelimit=0):
        fd, n = _loop_attach(image, offset, sizelimit)
        self._loop_fds.append(fd)
        self.loops[name] = n
        return n

    def _node(self, sandbox_path, dev, kind=stat.S_IFBLK):
        os.mknod(self._rootpath(sandbox_path), 0o660 | kind, dev)
        os.chmod(self._rootpath(sandbox_path), 0o660)

    def _build_storage(self):
        w = self.workdir
        if self.md0_size:
            img = os.path.join(w, "md0.img")
            self._mkfs_ext2(img, self.md0_size, self.md0_files, "vexo-root")
            n = self._attach("md0", img)
            self._node("/dev/md0", os.makedev(7, n))
        if self.hda:
            img = os.path.join(w, "hda.img")
            end = max(s + c for s, c in self.hda)
            size = parse_size(self.hda_size) if self.hda_size else (end + 2048) * 512
            with open(img, "wb") as f:
                f.truncate(size)
            script = "label: dos\nunit: sectors\n\n" + "".join(
                "start=%d, size=%d, type=83\n" % (s, c) for s, c in self.hda)
            subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", img],
                           input=script, text=True, check=True, capture_output=True)
            n = self._attach("hda", img)
            for disk in ("hda", "sda"):
                self._node("/dev/%s" % disk, os.makedev(7, n))
            # Each partition is a loop device of its own over its sectors of
            # the disk image: the kernels this runs on need not scan MBRs.
            for num, (start, count) in enumerate(self.hda, 1):
                pn = self._attach("hda%d" % num, img, start * 512, count * 512)
                for disk in ("hda", "sda"):
                    self._node("/dev/%s%d" % (disk, num), os.makedev(7, pn))
        if self.boot == "disk":
            files = self.boot_files
            if files is None:
                files = {"zImage": _pseudo_image("boot-zImage", 700 * 1024 + 13),
                         "rd.bin": _pseudo_image("boot-rd.bin", 1500 * 1024 + 7),
                         "vendor": _pseudo_image("boot-vendor", 3000)}
            stage = os.path.join(w, "vexoboot2.d")
            os.makedirs(stage)
            for name, data in files.items():
                with open(os.path.join(stage, name), "wb") as f:
                    f.write(data.encode() if isinstance(data, str) else data)
            if "checksum.vexo" not in files:
                vexopkg.write_checksum_file(stage, [n for n in vexopkg.DISK_IMAGES if n in files],
                                            seed=7, trailer=False)
            img = os.path.join(w, "vexoboot2.img")
            with open(img, "wb") as f:
                f.truncate(parse_size(self.boot_size))
            if self.boot_fs == "vfat":
                if not kernel_has_fs("vfat"):
                    raise ApplianceError("this kernel cannot mount vfat; no FAT boot partition here")
                subprocess.run(["mkfs.vfat", img], check=True, capture_output=True)
            else:
                subprocess.run(["mkfs.ext2", "-q", "-F", "-L", "vexoboot", "-E", "root_owner=0:0",
                                "-d", stage, img], check=True, capture_output=True)
            n = self._attach("vexoboot2", img)
            self._node("/dev/vexoboot2", os.makedev(7, n))

    def _build_flash(self):
        sim = flashsim_binary()
        if not sim:
            raise ApplianceError("vexo-flashsim is not built (%s/tools/flashsim)" % build_dir())
        cmd = [sim, "mkchip", self.chip_image, "--base", "0x%08X" % self.flash_base,
               "--erase-size", "0x%X" % self.flash_erase_size]
        end = max(p.offset + p.size for p in self.flash_parts)
        cmd += ["--size", "0x%X" % end]
        for p in self.flash_parts:
            spec = "%s:0x%X:0x%X" % (p.name, p.offset, p.size)
            if p.image is not None:
                img = os.path.join(self.workdir, "flash-%s.bin" % p.name.replace(" ", "_"))
                with open(img, "wb") as f:
                    f.write(p.image)
                spec += ":" + img
            cmd += ["--part", spec]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise ApplianceError("vexo-flashsim mkchip failed: %s" % r.stderr.strip())
        # One MTD device per directory record, as the kernel numbers them.
        for i in range(len(self.flash_parts)):
            with open(self._rootpath("/dev/mtd%d" % i), "wb"):
                pass
        self.flash_before = self.fis_directory()

    def _init_config(self):
        """What the appliance's first process mounts (appliance_init.py)."""
        kernel_files = {
            "vexo_dyn_module": "1\n" if self.boot == "disk" else "0\n",
            "vexo_install_flag": "0\n",
        }
        for name in ("ostype", "osrelease", "version", "domainname", "pid_max", "ngroups_max",
                     "random/boot_id"):
            try:
                with open("/proc/sys/kernel/" + name) as f:
                    kernel_files[name] = f.read()
            except OSError:
                pass
        kernel_files["hostname"] = "vexo-appliance\n"
        cfg = {
            "root": self.root,
            "workdir": self.workdir,
            "kernel_files": kernel_files,
            "lib_binds": self._lib_binds,
            "volumes": [{"name": v[0], "size": parse_size(v[1]), "ro": len(v) > 2 and v[2] == "ro"}
                        for v in self.volumes],
        }
        if self.boot == "disk" and self.boot_fs == "vfat":
            cfg["vfat_populate"] = {"device": self._rootpath("/dev/vexoboot2"),
                                    "source": os.path.join(self.workdir, "vexoboot2.d")}
        if self.boot == "flash":
            fdir = os.path.join(self.workdir, "flash")
            os.makedirs(fdir, exist_ok=True)
            cmd = [flashsim_binary(), "mount", self.chip_image, fdir, "--log", self.flash_log_path]
            for f in self.flash_faults:
                cmd += ["--fault", f]
            cfg["flash"] = {"command": cmd, "mountdir": fdir, "devices": len(self.flash_parts)}
        return cfg

    def _launch(self):
        import json
        config = os.path.join(self.workdir, "init.json")
        with open(config, "w") as f:
            json.dump(self._init_config(), f)
        errlog = open(os.path.join(self.workdir, "setup.log"), "wb")
        try:
            # setpriv arms the parent-death signal before unshare runs: if
            # the harness is killed, unshare dies, and --kill-child takes the
            # init (and with it the whole namespace) along.
            self._unshare = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "unshare", "--mount", "--ipc", "--pid", "--uts", "--net", "--fork",
                 "--kill-child", "--propagation", "private",
                 sys.executable, "-E", "-S", os.path.join(HERE, "appliance_init.py"), config],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errlog,
                pass_fds=self._loop_fds)
        finally:
            errlog.close()
        # The init now holds the loop devices; ours would keep them alive.
        for fd in self._loop_fds:
            os.close(fd)
        self._loop_fds = []
        line = self._unshare.stdout.readline()
        self._unshare.stdout.close()
        if line.strip() != b"READY":
            self._unshare.wait(10)
            with open(os.path.join(self.workdir, "setup.log"), errors="replace") as f:
                raise ApplianceError("the sandbox did not start: %s" % f.read().strip())
        pid = self._unshare.pid
        for _ in range(200):
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    kids = f.read().split()
            except OSError:
                kids = []
            if kids:
                self.init_pid = int(kids[0])
                # Wait until it is the chrooted shell, not the set-up script.
                if os.path.realpath("/proc/%d/root" % self.init_pid) == os.path.realpath(self.root):
                    break
            time.sleep(0.01)
        else:
            raise ApplianceError("could not find the sandbox's init")
        self._pidns = os.readlink("/proc/%d/ns/pid" % self.init_pid)

    # -------------------------------------------------------------- running

    def _nsenter(self, cwd, private_binfmt=False):
        if private_binfmt:
            return ["nsenter", "-t", str(self.init_pid), "-m", "-i", "-p", "-u", "-n", "--",
                    "unshare", "-U", "-r", "-m", "-u", "--", "/bin/sh", "-c", _PRIVATE_BINFMT, "binfmt",
                    _binfmt_rule(), self.root, cwd]
        # nsenter opens the working directory before it enters, so it is
        # named through the init's root; fchdir then lands inside the sandbox.
        return ["nsenter", "-t", str(self.init_pid), "-m", "-i", "-p", "-u", "-n", "-r",
                "--wd=%s" % self.path(cwd), "--"]

    def command(self, argv, cwd="/", faults=(), binfmt="private", launcher=()):
        """Host argv that runs `argv` inside the sandbox (faults: see run;
        launcher: more options of vexo-faultexec, such as "--kill-at", "7").

        When the updater under test is an ARM program (VEXO_UPDATER), programs
        start with qemu-arm registered for ARM executables: binfmt "private"
        in a binfmt_misc instance of their own user namespace (enough for
        migration runs), "global" through an entry registered for this
        appliance's lifetime (update runs, which mount file systems)."""
        argv = list(argv)
        private = False
        if self.foreign and argv and self._is_arm_program(argv[0], cwd):
            if binfmt == "private" and private_binfmt_reason() is None:
                private = True
            else:
                self._global_binfmt()
        if faults or launcher:
            if not os.path.exists(self._rootpath(FAULTEXEC_IN_ROOT)):
                raise ApplianceError("vexo-faultexec is not built (%s/tools/faultexec)" % build_dir())
            pre = [FAULTEXEC_IN_ROOT] + list(launcher)
            for f in faults:
                pre += ["--fail", f]
            argv = pre + ["--"] + argv
        return self._nsenter(cwd, private) + argv

    def _is_arm_program(self, prog, cwd):
        if not self.init_pid:
            return False
        p = prog if prog.startswith("/") else os.path.join(cwd, prog)
        return is_arm_elf(self.path(p))

    @property
    def foreign(self):
        up = updater_binary()
        return bool(up) and is_arm_elf(up)

    def _global_binfmt(self):
        """Registers qemu-arm for ARM executables in the machine's
        binfmt_misc until teardown (mounted in the appliance's mount
        namespace only, so the machine's own mounts stay as they are)."""
        if getattr(self, "_binfmt_dir", None):
            return
        if not os.path.exists(QEMU_ARM):
            raise ApplianceError("%s is missing: cannot run the ARM updater" % QEMU_ARM)
        d = "/proc/sys/fs/binfmt_misc"
        r = subprocess.run(["nsenter", "-t", str(self.init_pid), "-m", "--", "/bin/sh", "-c",
                            "grep -q binfmt_misc /proc/self/mounts || mount -t binfmt_misc binfmt_misc %s; "
                            "[ -e %s/%s ] || printf '%%s' \"$1\" > %s/register" % (d, d, BINFMT_NAME, d),
                            "binfmt", _binfmt_rule()], capture_output=True, text=True)
        if r.returncode != 0:
            raise ApplianceError("cannot register qemu-arm with binfmt_misc: %s" % r.stderr.strip())
        self._binfmt_dir = d

    def _global_binfmt_remove(self):
        if getattr(self, "_binfmt_dir", None) and self.init_pid:
            subprocess.run(["nsenter", "-t", str(self.init_pid), "-m", "--", "/bin/sh", "-c",
                            "[ ! -e %s/%s ] || echo -1 > %s/%s" % ((self._binfmt_dir, BINFMT_NAME) * 2)],
                           capture_output=True)
        self._binfmt_dir = None

    def _env(self, env):
        e = {"PATH": SANDBOX_PATH, "HOME": "/root", "LANG": "C", "TZ": "UTC0", "USER": "root"}
        e.update(env or {})
        return e

    def popen(self, argv, cwd="/", faults=(), env=None, binfmt="private", launcher=(), **kw):
        return subprocess.Popen(self.command(argv, cwd, faults, binfmt, launcher), env=self._env(env), **kw)

    def run(self, argv, cwd="/", faults=(), env=None, timeout=300, input=None, launcher=()):
        """Runs a program inside; returns RunResult.

        faults: seccomp fault specs for vexo-faultexec, "SYSCALL[:ARG0]=ERRNO"
        (e.g. "405:1=ENOMEM", "mount=EPERM", "405=0" to make the call succeed).
        """
        p = self.popen(argv, cwd, faults, env, launcher=launcher, stdin=subprocess.PIPE if input is not None
                       else subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(input.encode() if isinstance(input, str) else input,
                                     timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill_programs()
            p.kill()
            p.communicate()
            raise
        self._drain_syslog()
        return RunResult(list(argv), p.returncode, out.decode(errors="replace"),
                         err.decode(errors="replace"))

    def sh(self, script, **kw):
        return self.run(["/bin/sh", "-c", script], **kw)

    # --------------------------------------------------------- the updater

    def install_package(self, host_dir, dest=DEFAULT_PACKAGE_DIR):
        """Copies an update package directory into the sandbox (e.g. onto
        /volume1/upd@te) with the libraries its updater needs."""
        target = self.path(dest)
        if os.path.exists(target):
            shutil.rmtree(target)
        shutil.copytree(host_dir, target, symlinks=True)
        up = os.path.join(host_dir, "updater")
        if os.path.isfile(up):
            self._copy_libraries(up)
        return dest

    def start_updater(self, args=(), package=DEFAULT_PACKAGE_DIR, faults=(), program=None, env=None, launcher=()):
        """Starts <package>/updater with `args` from the package directory,
        as the upgrade scripts do. Returns the Popen (stdout/stderr piped)."""
        program = program or os.path.join(package, "updater")
        if not os.path.exists(self.path(program)):
            raise ApplianceError("%s does not exist in the appliance" % program)
        return self.popen([program] + list(args), cwd=package, faults=faults, env=env, binfmt="global",
                          launcher=launcher, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish_updater(self, p, argv, timeout=600, on_poll=None, poll_interval=0.1):
        """Waits for a started updater, polling the progress file; returns
        UpdateResult. on_poll(progress) is called whenever the record changes."""
        seen = []
        out_chunks, err_chunks = [], []
        t_out = threading.Thread(target=lambda: out_chunks.append(p.stdout.read()), daemon=True)
        t_err = threading.Thread(target=lambda: err_chunks.append(p.stderr.read()), daemon=True)
        t_out.start()
        t_err.start()
        deadline = time.monotonic() + timeout
        while True:
            rec = self.progress()
            if rec and (not seen or seen[-1] != rec):
                seen.append(rec)
                if on_poll:
                    on_poll(rec)
            if p.poll() is not None:
                break
            if time.monotonic() > deadline:
                self.kill_programs()
                p.kill()
                p.wait()
                break
            time.sleep(poll_interval)
        t_out.join()
        t_err.join()
        rec = self.progress()
        if rec and (not seen or seen[-1] != rec):
            seen.append(rec)
            if on_poll:
                on_poll(rec)
        self._drain_syslog()
        return UpdateResult(argv, p.returncode, (out_chunks[0] if out_chunks else b"").decode(errors="replace"),
                            (err_chunks[0] if err_chunks else b"").decode(errors="replace"),
                            progress=rec, message=self.message(), log=self.update_log(),
                            progress_seen=seen)

    def run_updater(self, args=(), package=DEFAULT_PACKAGE_DIR, faults=(), program=None,
                    timeout=600, on_poll=None, env=None, launcher=()):
        p = self.start_updater(args, package, faults, program, env, launcher)
        return self.finish_updater(p, list(args), timeout, on_poll)

    # ------------------------------------------------------------- reading

    def exists(self, p):
        return os.path.lexists(self.path(p))

    def read(self, p, default=None):
        try:
            with open(self.path(p), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return default

    def read_text(self, p, default=None):
        data = self.read(p)
        return default if data is None else data.decode(errors="replace")

    def write(self, p, data, mode=0o644):
        host = self.path(p)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(host, mode)

    def remove(self, p):
        host = self.path(p)
        if os.path.isdir(host) and not os.path.islink(host):
            shutil.rmtree(host)
        elif os.path.lexists(host):
            os.unlink(host)

    def listdir(self, p):
        return sorted(os.listdir(self.path(p)))

    def progress(self):
        return parse_progress(self.read_text(PROGRESS_FILE))

    def message(self):
        p = self.path(MESSAGE_FILE)
        return vexopkg.read_key_values(p) if os.path.exists(p) else {}

    def update_log(self):
        return self.read_text(UPDATE_LOG, "")

    def install_flag(self):
        return self.read_text(INSTALL_FLAG)

    def statfs(self, p):
        return os.statvfs(self.path(p))

    def _drain_syslog(self):
        if self._syslog:
            self._syslog.drain()

    def syslog(self, priority=None):
        """Syslog records so far, optionally only those of one priority."""
        if not self._syslog:
            return []
        self._syslog.drain()
        recs = self._syslog.snapshot()
        return [r for r in recs if priority is None or r.priority == priority]

    def syslog_messages(self, priority=None):
        return [r.message for r in self.syslog(priority)]

    def syslog_contains(self, text, priority=None):
        return any(text in m for m in self.syslog_messages(priority))

    # --------------------------------------------------------------- flash

    def flash_bytes(self):
        with open(self.chip_image, "rb") as f:
            return f.read()

    def _fis_part(self):
        for p in self.flash_parts:
            if p.name.lower() == "fis directory":
                return p
        raise ApplianceError("no FIS Directory partition")

    def fis_directory(self):
        p = self._fis_part()
        with open(self.chip_image, "rb") as f:
            f.seek(p.offset)
            return parse_fis(f.read(p.size))

    def flash_partition(self, name):
        """Bytes of the flash area the FIS directory names now (full size)."""
        for r in self.fis_directory():
            if r.name.lower() == name.lower():
                with open(self.chip_image, "rb") as f:
                    f.seek(r.flash_base - self.flash_base)
                    return f.read(r.size)
        raise KeyError(name)

    def _flashsim_pids(self):
        out = []
        for pid in self.processes():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"vexo-flashsim" in f.read():
                        out.append(pid)
            except OSError:
                pass
        return out

    def restart_flash(self, faults=()):
        """Powers the flash off and on: unmounts the simulator, stops it and
        mounts the same chip again with new fault specs (e.g. none after a
        power cut), so a later run finds the chip as the last one left it."""
        if self.boot != "flash" or not self.init_pid:
            raise ApplianceError("no flash to restart")
        enter = ["nsenter", "-t", str(self.init_pid), "-m", "--"]
        fdir = os.path.join(self.workdir, "flash")
        old = self._flashsim_pids()
        targets = [self._rootpath("/dev/mtd%d" % i) for i in range(len(self.flash_parts))] + [fdir]
        subprocess.run(enter + ["umount"] + targets, capture_output=True)
        deadline = time.monotonic() + 5
        while any(os.path.exists("/proc/%d" % p) for p in old) and time.monotonic() < deadline:
            time.sleep(0.02)
        for p in old:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(enter + ["umount", "-l", fdir], capture_output=True)
        self.flash_faults = list(faults)
        cmd = [flashsim_binary(), "mount", self.chip_image, fdir, "--log", self.flash_log_path]
        for f in self.flash_faults:
            cmd += ["--fault", f]
        r = subprocess.run(["nsenter", "-t", str(self.init_pid), "-m", "-p", "--"] + cmd,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            raise ApplianceError("vexo-flashsim mount failed: %s" % r.stderr.strip())
        binds = " && ".join("mount --bind %s/mtd%d %s" % (fdir, i, self._rootpath("/dev/mtd%d" % i))
                            for i in range(len(self.flash_parts)))
        r = subprocess.run(enter + ["/bin/sh", "-c", binds], capture_output=True, text=True)
        if r.returncode != 0:
            raise ApplianceError("binding the MTD files failed: %s" % r.stderr.strip())

    def flash_dump(self):
        sim = flashsim_binary()
        r = subprocess.run([sim, "dump", self.chip_image], capture_output=True, text=True)
        return r.stdout + r.stderr

    def flash_log(self):
        """[(kind, device, offset, length)] from the simulator's operation log."""
        out = []
        try:
            with open(self.flash_log_path) as f:
                for line in f:
                    w = line.split()
                    if len(w) >= 4:
                        try:
                            out.append((w[0], w[1], int(w[2], 0), int(w[3], 0)))
                        except ValueError:
                            continue
        except FileNotFoundError:
            pass
        return out

    # ------------------------------------------------------------ processes

    def processes(self):
        """Host pids of every process in the appliance's PID namespace."""
        if not self._pidns:
            return []
        out = []
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/ns/pid" % d) == self._pidns:
                    out.append(int(d))
            except OSError:
                continue
        return out

    def kill_programs(self):
        """Kills everything inside except the init (and its idle sleep) and
        the flash daemon."""
        keep = {self.init_pid} | set(self._flashsim_pids())

        def init_idle(pid):
            # The init's own "sleep 86400", which it starts again at once.
            try:
                with open("/proc/%d/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    return ppid == self.init_pid and f.read() == b"/bin/sleep\x0086400\x00"
            except (OSError, ValueError, IndexError):
                return False

        # A shell that was slow to start on a loaded machine may fork after
        # the list was read: kill again until nothing but the kept is left
        # (the dead drop out of the list once they are zombies).
        deadline = time.monotonic() + 5
        while True:
            left = [pid for pid in self.processes() if pid not in keep and not init_idle(pid)]
            if not left or time.monotonic() > deadline:
                return
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.01)

    # ------------------------------------------------------------- teardown

    def teardown(self):
        """Kills the namespace, waits for its processes, mounts and loop
        devices to go, removes the work directory. Safe to call twice."""
        if self not in _live and not self._started:
            return
        errors = []
        pidns = self._pidns
        try:
            self._global_binfmt_remove()
        except Exception as e:  # the namespace goes anyway
            errors.append("binfmt_misc entry: %s" % e)
        if self.init_pid:
            try:
                os.kill(self.init_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self._unshare is not None:
            if self._unshare.poll() is None:
                try:
                    self._unshare.wait(10)
                except subprocess.TimeoutExpired:
                    self._unshare.kill()
                    self._unshare.wait()
            self._unshare = None
        for fd in self._loop_fds:
            os.close(fd)
        self._loop_fds = []
        if pidns:
            deadline = time.monotonic() + 10
            while self.processes() and time.monotonic() < deadline:
                time.sleep(0.02)
            if self.processes():
                errors.append("processes left: %s" % self.processes())
        self.init_pid = None
        # Auto-clear detaches each device once the namespace's mounts and
        # the init's descriptors are gone; that can lag a little.
        deadline = time.monotonic() + 10
        for name, n in list(self.loops.items()):
            mine = lambda: (_loop_backing(n) or "").startswith(self.workdir or "\0")
            while mine() and time.monotonic() < deadline:
                time.sleep(0.02)
            if mine():
                try:
                    fd = os.open("/dev/loop%d" % n, os.O_RDONLY | os.O_CLOEXEC)
                    try:
                        fcntl.ioctl(fd, _LOOP_CLR_FD)
                    finally:
                        os.close(fd)
                except OSError as e:
                    errors.append("loop%d (%s) still attached: %s" % (n, name, e))
        self.loops = {}
        if self._syslog:
            self._syslog.close()
            self._syslog = None
        self._pidns = None
        _live.discard(self)
        self._started = False
        if self.workdir and not self.keep and os.path.isdir(self.workdir):
            shutil.rmtree(self.workdir, ignore_errors=True)
        if errors:
            raise ApplianceError("; ".join(errors))
