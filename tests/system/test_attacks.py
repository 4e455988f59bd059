"""The update path tried as an attacker would: an unprivileged account that
can write the data volume, the package directory and /tmp plants links,
FIFOs, directories and IPC objects before or during a root update run by
the real updater. Each case ends the same way: nothing written outside
where it belongs (the root-only victim file byte for byte as it was), no
hang (every run ends well within its time limit), no leak (no process of
the run and no mount left behind) and an honest result code (success only
with the work really done, otherwise the documented failure)."""

import ctypes
import os
import signal
import stat
import subprocess
import threading
import time

import pytest

import fshold
import boot_flash_util as bfu
from appliance import FAULTEXEC_IN_ROOT

PKG = "/volume1/upd@te"
USER = 1000
VICTIM = "/etc/victim"
SECRET = b"root-only secret\n"
RUN_LIMIT = 180  # seconds; a run that takes longer has hung


def as_user(a, script, cwd="/", wait=True):
    """Runs `script` with /bin/sh inside the appliance as the unprivileged
    user. Returns the CompletedProcess, or the Popen when wait is False."""
    cmd = a._nsenter(cwd)[:-1] + ["-S", str(USER), "-G", str(USER), "--", "/bin/sh", "-c", script]
    env = a._env({"USER": "attacker", "HOME": "/tmp"})
    if not wait:
        return subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


def plant_ready(a, pkg_dir, dest=PKG):
    """The package on the volume (at dest), owned by the user like an
    uploaded one; the volumes and /tmp writable by everyone; a root-only
    victim file."""
    a.install_package(pkg_dir, dest=dest)
    volume = "/" + dest.split("/")[1]
    a.sh("chown -R %d:%d %s && chmod 0777 /volume1 %s && chmod 1777 /tmp" % (USER, USER, dest, volume))
    a.write(VICTIM, SECRET, mode=0o600)


def victim_intact(a):
    st = os.lstat(a.path(VICTIM))
    assert st.st_uid == 0 and (st.st_mode & 0o7777) == 0o600
    assert a.read(VICTIM) == SECRET


def nothing_left(a):
    """No process of the run and no mount of the boot partition left."""
    deadline = time.monotonic() + 5
    while True:
        left = a.sh("ps -A -o pid=,args=").stdout
        # By program name: a word of the sandbox's random directory name
        # ("...a_xzzekw/flash.img") in the flash daemon's arguments is no run.
        busy = [l for l in left.splitlines()
                if len(l.split()) > 1 and os.path.basename(l.split()[1]) in ("updater", "xz", "tar", "dd")]
        if not busy or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    assert not busy, busy
    assert "/tmp/bootmnt" not in a.read_text("/proc/mounts", "")


def run(a, args=(), faults=(), limit=RUN_LIMIT, package=PKG):
    start = time.monotonic()
    r = a.run_updater(list(args), package=package, faults=list(faults), timeout=limit)
    assert time.monotonic() - start < limit, "the run hung"
    assert r.returncode is not None and r.returncode >= 0, "the run was killed"
    return r


def run_plain(a, args=(), faults=()):
    """The updater without the harness's reading of the status files (which
    would block on a planted FIFO itself). Returns the exit status."""
    try:
        r = a.run([PKG + "/updater"] + list(args), cwd=PKG, faults=list(faults), timeout=RUN_LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail("the run hung")
    return r.returncode


def finish(a, p, hung):
    """Waits for an updater started with start_updater; a run that does not
    end is killed and the test fails with `hung`. Returns its stderr."""
    try:
        _, err = p.communicate(timeout=90)
    except subprocess.TimeoutExpired:
        a.kill_programs()
        p.communicate()
        pytest.fail(hung)
    return err


def completes(r):
    assert r.returncode == 0, r.stderr
    assert r.progress == ("R", 0)
    assert r.log.endswith("\tCongratulation!! The update has been completed!!\n")


# -------------------------------------------------------- 1: root archive


def test_link_at_the_unpacked_archive_is_replaced_not_followed(appliance, package, tmp_path):
    rootfs = tmp_path / "rootfs"
    (rootfs / "etc").mkdir(parents=True)
    (rootfs / "etc" / "hostname").write_text("new\n")
    a = appliance()
    plant_ready(a, package(rootfs=str(rootfs)))
    assert as_user(a, "ln -s %s /volume1/VexoUpgrade.tar" % VICTIM).returncode == 0
    r = run(a, ["-x"])
    completes(r)
    victim_intact(a)
    st = os.lstat(a.path("/volume1/VexoUpgrade.tar"))
    assert st.st_uid == 0 and not os.path.islink(a.path("/volume1/VexoUpgrade.tar"))
    assert b"etc/hostname" in a.read("/volume1/VexoUpgrade.tar")
    nothing_left(a)


def test_fifo_at_the_unpacked_archive_neither_hangs_nor_blocks(appliance, package, tmp_path):
    rootfs = tmp_path / "rootfs"
    (rootfs / "etc").mkdir(parents=True)
    (rootfs / "etc" / "hostname").write_text("new\n")
    a = appliance()
    plant_ready(a, package(rootfs=str(rootfs)))
    assert as_user(a, "mkfifo /volume1/VexoUpgrade.tar").returncode == 0
    r = run(a, ["-x"])
    completes(r)
    assert b"etc/hostname" in a.read("/volume1/VexoUpgrade.tar")
    nothing_left(a)


# ------------------------------------------------------ 6: message file


@pytest.mark.parametrize("plant", ["fifo", "link-to-root-file"])
def test_message_file_planted_by_a_user(appliance, package, plant):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    if plant == "fifo":
        assert as_user(a, "rm -f /tmp/update.message; mkfifo /tmp/update.message").returncode == 0
    else:
        assert as_user(a, "rm -f /tmp/update.message; ln -s %s /tmp/update.message" % VICTIM).returncode == 0
    # A driver buffer that cannot be reserved sets the message.
    assert run_plain(a, faults=["405:1=ENOMEM"]) == 23
    victim_intact(a)
    if plant == "fifo":
        # Not a file of root's: replaced by one, and the run did not wait.
        st = os.lstat(a.path("/tmp/update.message"))
        assert stat.S_ISREG(st.st_mode) and st.st_uid == 0
        assert a.message().get("extramsg") == "Please reboot the system and upgrade immediately."
    else:
        # Whatever the message file holds now, the user cannot read the
        # secret through it.
        shown = as_user(a, "cat /tmp/update.message 2>/dev/null")
        assert SECRET.decode().strip() not in shown.stdout
    nothing_left(a)


# ----------------------------------------------------------- 11: SIGCHLD


def _sigchld_ignored(a, argv):
    """argv started as by a caller that ignores SIGCHLD. The launcher sets
    the disposition right before exec; a shell's "trap '' CHLD" would not
    do: busybox ash catches SIGCHLD itself, and exec resets a caught signal."""
    return [FAULTEXEC_IN_ROOT, "--ignore", "CHLD", "--"] + list(argv)


# With the boot loader script, its shell is the first to be lost (19);
# without one, on a disk boot partition, the image backup's commands (15).
@pytest.mark.parametrize("boot,script", [("flash", "#!/bin/sh\nexit 0\n"), ("disk", None)])
def test_caller_that_ignores_sigchld(appliance, package, boot, script):
    a = appliance(boot=boot)
    plant_ready(a, package(images={"zImage": b"K" * 4096, "rd.bin": b"R" * 4096}, uboot_script=script))
    # The program really starts with SIGCHLD ignored.
    shown = a.run(_sigchld_ignored(a, ["/bin/grep", "SigIgn", "/proc/self/status"])).stdout
    assert int(shown.split()[1], 16) & (1 << (signal.SIGCHLD - 1)), shown
    # Every shell the run starts (the boot loader script, the image backup
    # and install, the staging) must still be seen to end.
    r = a.run(_sigchld_ignored(a, [PKG + "/updater"]), cwd=PKG, timeout=RUN_LIMIT)
    assert r.returncode == 0, r.stderr
    assert a.read_text("/var/log/vexoupdate.log").endswith(
        "\tCongratulation!! The update has been completed!!\n")
    assert a.progress() == ("R", 0)
    nothing_left(a)


# ------------------------------------------------------- 12: call 405


def test_call_405_is_not_made_on_another_kernel(appliance, package):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    # Without the vendor's sysctl this is not the appliance's kernel: 405 is
    # some other call there (clock_adjtime64 on 32-bit ARM), which any
    # answer of the filter stands for.
    a.sh("rm -f /proc/sys/kernel/vexo_dyn_module")
    r = run(a, faults=["405=EIO"])
    completes(r)
    assert a.syslog_contains("fail to malloc mtd driver buffer, error = 38")
    nothing_left(a)


def test_call_405_is_made_on_the_appliance_kernel(appliance, package):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    r = run(a, faults=["405:1=ENOMEM"])
    assert r.returncode == 23
    assert a.syslog_contains("fail to malloc mtd driver buffer, error = 12")
    nothing_left(a)


# The appliance's kernel answers only a call whose every argument is what
# the updater means (the operation, then zeros): anything left over in the
# registers would reach whatever call 405 is on the kernel at hand.
@pytest.mark.parametrize("faults,errno", [
    (["405:1:0:0:0:0:0=ENOMEM"], 12),                          # reserving
    (["405:1:0:0:0:0:0=0", "405:0:0:0:0:0:0=EIO"], 5),         # releasing
])
def test_call_405_is_made_with_every_argument_given(appliance, package, faults, errno):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    r = run(a, faults=faults)
    assert r.returncode == 23
    assert a.syslog_contains("fail to malloc mtd driver buffer, error = %d" % errno)
    assert r.message.get("extramsg") == "Please reboot the system and upgrade immediately."
    nothing_left(a)


# ------------------------------------------------- 7: staged names, marker


def test_links_at_the_staged_names_are_not_followed(appliance, package, tmp_path):
    pk = tmp_path / "addons"
    pk.mkdir()
    (pk / "addon.tgz").write_bytes(b"addon")
    idx = tmp_path / "index"
    idx.mkdir()
    (idx / "db").write_text("x\n")
    a = appliance()
    plant_ready(a, package(packages=str(pk), indexdb=str(idx)))
    a.sh("mkdir -p /etc/cron.d && chmod 0755 /etc/cron.d")
    script = ("ln -s /etc/cron.d /volume1/VexoUpgradePackages && "
              "ln -s %s /volume1/VexoUpgradeIndexdb.tgz" % VICTIM)
    assert as_user(a, script).returncode == 0
    completes(run(a))
    victim_intact(a)
    assert a.listdir("/etc/cron.d") == []
    assert not os.path.islink(a.path("/volume1/VexoUpgradePackages"))
    assert a.read("/volume1/VexoUpgradePackages/addon.tgz") == b"addon"
    assert not os.path.islink(a.path("/volume1/VexoUpgradeIndexdb.tgz"))
    nothing_left(a)


def test_group_install_marker_of_a_user_extracts_nothing(appliance, package, tmp_path):
    rootfs = tmp_path / "rootfs"
    (rootfs / "sbin").mkdir(parents=True)
    (rootfs / "sbin" / "lvm").write_text("lvm\n")
    (rootfs / "usr" / "vexo" / "bin").mkdir(parents=True)
    (rootfs / "usr" / "vexo" / "bin" / "spacetool").write_text("st\n")
    a = appliance()
    plant_ready(a, package(rootfs=str(rootfs)))
    assert as_user(a, "touch /tmp/lock.grinst && ln -s /etc /volume1/sbin").returncode == 0
    completes(run(a, ["-x"]))
    assert not a.exists("/etc/lvm")
    assert not a.syslog_contains("Get tools for group install")
    nothing_left(a)


def test_links_on_the_way_to_the_group_install_tools_are_not_followed(appliance, package, tmp_path):
    rootfs = tmp_path / "rootfs"
    tools = {"sbin/lvm": "lvm\n", "usr/vexo/bin/spacetool": "st\n", "lib/modules/dm-mod.ko": "ko\n"}
    for rel, text in tools.items():
        (rootfs / rel).parent.mkdir(parents=True, exist_ok=True)
        (rootfs / rel).write_text(text)
    a = appliance()
    plant_ready(a, package(rootfs=str(rootfs)))
    a.write("/tmp/lock.grinst", "")  # root's own marker: a real group install
    a.sh("mkdir -p /outside/vexo && chmod 0755 /outside")
    # Each directory on the way to a tool is a link out of the volume.
    script = "ln -s /etc /volume1/sbin && ln -s /outside /volume1/usr && ln -s /root /volume1/lib"
    assert as_user(a, script).returncode == 0
    completes(run(a, ["-x"]))
    victim_intact(a)
    for outside in ("/etc/lvm", "/outside/vexo/bin", "/root/modules"):
        assert not a.exists(outside), outside
    for rel, text in tools.items():
        top = "/volume1/" + rel.split("/")[0]
        st = os.lstat(a.path(top))
        assert stat.S_ISDIR(st.st_mode) and st.st_uid == 0, top
        assert a.read_text("/volume1/" + rel) == text, rel
    # The user's links are kept under other names, and no work directory
    # of the extraction is left.
    names = a.listdir("/volume1")
    for top in ("sbin", "usr", "lib"):
        aside = [n for n in names if n.startswith(top + ".aside.")]
        assert len(aside) == 1 and os.path.islink(a.path("/volume1/" + aside[0])), names
    assert not [n for n in names if n.startswith(".Vexo")], names
    nothing_left(a)


# ------------------------------------------- 3, 8: boot partition and lock


def test_directory_planted_at_the_mount_point_gets_no_mount(appliance, package):
    a = appliance(boot="disk")
    plant_ready(a, package(images={"zImage": b"K" * 4096, "rd.bin": b"R" * 4096}))
    a.sh("rmdir /tmp/bootmnt 2>/dev/null; true")
    assert as_user(a, "mkdir -m 0777 /tmp/bootmnt").returncode == 0
    completes(run(a))
    # The boot partition itself got the new images.
    r = a.sh("mkdir -p /mnt && mount /dev/vexoboot2 /mnt && cat /mnt/zImage; umount /mnt")
    assert r.stdout == "K" * 4096
    # The user's directory was set aside untouched, and the mount point in
    # use is root's.
    st = os.lstat(a.path("/tmp/bootmnt"))
    assert st.st_uid == 0 and (st.st_mode & 0o777) == 0o755
    aside = [n for n in a.listdir("/tmp") if n.startswith("bootmnt.aside.")]
    assert len(aside) == 1 and os.lstat(a.path("/tmp/" + aside[0])).st_uid == USER
    assert a.listdir("/tmp/" + aside[0]) == []
    nothing_left(a)


def _hold_boot_semaphore(a):
    """As the user, inside the appliance's IPC namespace: create the boot
    lock's semaphore (its shared key and mode) at 0, so it is never free."""
    code = ("import ctypes,sys;l=ctypes.CDLL(None,use_errno=True);"
            "i=l.semget(0x66200763,1,0o1000|0o2000|0o666);"
            "sys.exit(1) if i<0 else None;"
            "sys.exit(0 if l.semctl(i,0,16,ctypes.c_int(0))==0 else 2)")
    cmd = ["nsenter", "-t", str(a.init_pid), "-i", "-S", str(USER), "-G", str(USER), "--",
           "/usr/bin/python3", "-c", code]
    return subprocess.run(cmd, capture_output=True, timeout=30).returncode


def test_boot_lock_held_by_a_user_bounds_the_wait(appliance, package):
    a = appliance(boot="disk")
    plant_ready(a, package(images={"zImage": b"K" * 4096, "rd.bin": b"R" * 4096}))
    before = a.sh("mkdir -p /mnt && mount /dev/vexoboot2 /mnt && cat /mnt/zImage; umount /mnt").stdout
    assert _hold_boot_semaphore(a) == 0
    start = time.monotonic()
    r = run(a)
    assert time.monotonic() - start < 120
    assert r.returncode == 21
    assert r.progress == ("P", -21)
    assert a.syslog_contains("Wait fail")
    assert a.syslog_contains("fail to unlock boot partition")
    after = a.sh("mkdir -p /mnt && mount /dev/vexoboot2 /mnt && cat /mnt/zImage; umount /mnt").stdout
    assert after == before
    assert a.install_flag().strip() == "0"
    nothing_left(a)


# --------------------------- 2, 5, 9: disk boot image backup, package images


def boot_partition(a, names=("zImage", "rd.bin", "vendor", "checksum.vexo")):
    """{name: bytes} of the boot partition, read through a mount of our own."""
    r = a.sh("mkdir -p /tmp/chk && mount -o ro /dev/vexoboot2 /tmp/chk && cd /tmp/chk && "
             "for n in %s; do echo \"== $n\"; od -An -v -tx1 $n 2>/dev/null | tr -d ' \\n'; echo; done; "
             "cd /; umount /tmp/chk" % " ".join(names))
    out = {}
    lines = r.stdout.splitlines()
    for head, body in zip(lines[0::2], lines[1::2]):
        if body:
            out[head[3:]] = bytes.fromhex(body)
    return out


def disk_images():
    return {"zImage": bytes(range(256)) * 300 + b"kernel", "rd.bin": b"R" * 70000}


@pytest.mark.parametrize("plant", ["dir-link", "user-dir-with-links", "root-dir-with-links"])
def test_backup_directory_planted_by_a_user(appliance, package, plant):
    """A link at "vexob@ckup", or links inside it (in the user's own
    directory, or in an open directory of root's from an earlier run), would
    have root write the old kernel, ramdisk and checksum list through them."""
    a = appliance(boot="disk")
    plant_ready(a, package(images=disk_images()))
    old = boot_partition(a)
    etc_before = sorted(a.listdir("/etc"))
    links = " && ".join("ln -s %s /volume1/vexob@ckup/%s" % (VICTIM, n) for n in ("zImage", "rd.bin",
                                                                                   "checksum.vexo"))
    if plant == "dir-link":
        script = "ln -s /etc /volume1/vexob@ckup"
    elif plant == "user-dir-with-links":
        script = "mkdir /volume1/vexob@ckup && " + links
    else:
        a.sh("mkdir -m 0777 /volume1/vexob@ckup")
        script = links
    assert as_user(a, script).returncode == 0
    completes(run(a))
    victim_intact(a)
    assert sorted(a.listdir("/etc")) == etc_before
    # The backup is root's own directory of root's own files, the old images.
    st = os.lstat(a.path("/volume1/vexob@ckup"))
    assert stat.S_ISDIR(st.st_mode) and st.st_uid == 0
    for n in ("zImage", "rd.bin", "checksum.vexo"):
        st = os.lstat(a.path("/volume1/vexob@ckup/" + n))
        assert stat.S_ISREG(st.st_mode) and st.st_uid == 0, n
        assert a.read("/volume1/vexob@ckup/" + n) == old[n], n
    if plant != "root-dir-with-links":
        aside = [n for n in a.listdir("/volume1") if n.startswith("vexob@ckup.aside.")]
        assert len(aside) == 1 and os.lstat(a.path("/volume1/" + aside[0])).st_uid == USER
    nothing_left(a)


def hold_progress(a, *records):
    """Holds the next updater each time it opens the progress file after
    writing one of `records`: after "P:10" its boot image plan is made (the
    boot partition mounted, the lock held); after "P:80" the boot images are
    done and the partition locked again."""
    a.write("/tmp/update.progress", "A:0:      ")
    try:
        return fshold.Hold(a.path("/tmp/update.progress"), fshold.progress_after(*records))
    except fshold.Unavailable as e:
        pytest.skip("cannot hold the updater at a file access: %s" % e)


@pytest.mark.parametrize("swap,args", [
    # The kernel swapped for a FIFO: opened again by name, it would stall the
    # install (with the boot lock held) for ever.
    ("fifo", []),
    # The kernel cut short in place: with no verification after an
    # images-only install, a short kernel would have been reported written.
    ("truncate", ["-r", "/volume1"]),
])
def test_package_image_changed_after_the_plan(appliance, package, swap, args):
    a = appliance(boot="disk")
    images = disk_images()
    plant_ready(a, package(images=images, buildnumber=2668 if args else 3211))
    old = boot_partition(a)
    script = {"fifo": "cp zImage /tmp/zsave && rm zImage && mkfifo zImage",
              "truncate": "dd if=zImage of=/tmp/z bs=1000 count=1 && cat /tmp/z > zImage"}[swap]
    with hold_progress(a, *(["P:10", "P:80"] if swap == "fifo" else ["P:10"])) as h:
        p = a.start_updater(args)
        h.wait(60)
        assert as_user(a, script, cwd=PKG).returncode == 0
        h.release()
        if swap == "fifo":
            try:
                h.wait(60)
            except TimeoutError:
                a.kill_programs()
                p.communicate()
                pytest.fail("the boot image install hung on the FIFO")
            # Past the boot images: the kernel is put back for the later copy
            # of the package files, which is not this test's matter.
            assert as_user(a, "rm zImage && cp /tmp/zsave zImage", cwd=PKG).returncode == 0
            h.release()
        err = finish(a, p, "the run hung")
    now = boot_partition(a)
    if swap == "fifo":
        # The kernel the plan opened is the one installed.
        assert p.returncode == 0, err
        assert now["zImage"] == images["zImage"]
    else:
        assert p.returncode == 16
        assert a.syslog_contains("zImage holds 1000 bytes, not the %d planned" % len(images["zImage"]))
        assert a.syslog_contains("fail to install patch.")
        # The old images are back.
        assert now == old


def test_package_image_made_a_fifo_before_the_migration_copy(appliance, package):
    # Past the boot images, the package files are copied once more for the
    # system migration tool: a FIFO put at the kernel's name then must not
    # stall the run; that copy fails alone and the update still ends well.
    a = appliance(boot="disk")
    images = disk_images()
    plant_ready(a, package(images=images, buildnumber=3211))
    with hold_progress(a, "P:80") as h:
        p = a.start_updater([])
        h.wait(60)
        assert as_user(a, "rm zImage && mkfifo zImage", cwd=PKG).returncode == 0
        h.release()
        err = finish(a, p, "the copy for the system migration hung on the FIFO")
    assert p.returncode == 0, err
    assert boot_partition(a)["zImage"] == images["zImage"]
    assert a.syslog_contains("fail to backup image files. file(zImage), to path(/tmpRoot/.vexo/patch), "
                             "WEXITSTATUS()=1")


# ------------------------------------------- 4, 5, 9: flash backup and images
#
# These cases act while the run is inside the flash update: a hold fault of
# the flash simulator (erasehold:N, parthold:K) stops it before a chosen
# operation, so the updater waits right there, the user acts, and the flash
# goes on. The user wins the race every time, as a patient attacker would
# once.

FLASH_NAMES = ("RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory")


class FlashHold:
    """Runs `action` once the simulator has stopped at its held operation,
    then lets it go on."""

    def __init__(self, a, action):
        self.a, self.action = a, action
        self.fired = False
        self.result = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(60)
        return False

    def _stopped(self):
        for p in self.a._flashsim_pids():
            try:
                with open("/proc/%d/stat" % p) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "T":
                        return p
            except OSError:
                pass
        return None

    def _watch(self):
        while not self._stop.is_set():
            pid = self._stopped()
            if pid is not None:
                try:
                    self.result = self.action()
                finally:
                    os.kill(pid, signal.SIGCONT)
                self.fired = True
                return
            time.sleep(0.01)


def _user_ok(a, script):
    r = as_user(a, script)
    assert r.returncode == 0, r.stderr
    return r


def test_backup_directory_swapped_during_the_backup(appliance, package):
    # Held at the first operation on the kernel partition: its backup.
    a = appliance(flash_faults=["parthold:1"])
    plant_ready(a, package(images={"zImage": b"K" * 70000, "rd.bin": b"R" * 50000}))
    # The user's stand-in for the backup directory: every backup name a link
    # to the root-only file.
    _user_ok(a, "mkdir /volume1/evil && " + " && ".join(
        "ln -s %s '/volume1/evil/mtd_%s'" % (VICTIM, n) for n in FLASH_NAMES))
    # The backup is being made in its own directory beside the name.
    swap = "cd %s && d=$(ls -d b@ckup.??????) && mv $d b@ckup.moved && ln -s /volume1/evil $d" % PKG
    before = a.flash_bytes()
    with FlashHold(a, lambda: as_user(a, swap)) as hold:
        r = run(a)
    assert hold.fired and hold.result.returncode == 0, hold.result and hold.result.stderr
    victim_intact(a)
    # What would take the name "b@ckup" is not the directory the run made:
    # the update stops before anything is erased.
    assert r.returncode == 15, r.stderr
    assert a.flash_bytes() == before
    # The backup went where the run made it, root's alone; the user's links
    # are links still, and only the link at the name was removed.
    st = os.lstat(a.path(PKG + "/b@ckup.moved"))
    assert st.st_uid == 0 and (st.st_mode & 0o777) == 0o700
    assert as_user(a, "cat '%s/b@ckup.moved/mtd_RedBoot'" % PKG).returncode != 0
    assert not os.path.lexists(a.path(PKG + "/b@ckup"))
    assert all(os.path.islink(a.path("/volume1/evil/mtd_" + n)) for n in FLASH_NAMES)
    nothing_left(a)


def test_rollback_reads_the_backup_made_not_the_files_at_its_name(appliance, package):
    # Every attempt at the kernel fails at its first write: the run must put
    # the old kernel back.
    a = appliance(flash_faults=["write:1:EIO", "write:2:EIO", "write:3:EIO", "erasehold:1"])
    plant_ready(a, package(images={"zImage": b"K" * 70000}))
    before = a.flash_bytes()
    size = {p.name: p.size for p in a.flash_parts}
    # Once the backup is done (held at the first erase), the user puts a
    # directory of files of their own, of the right sizes, at its name.
    fill = " && ".join("dd if=/dev/zero of='b@ckup/mtd_%s' bs=4096 count=%d 2>/dev/null" % (n, size[n] // 4096)
                       for n in FLASH_NAMES)
    swap = "cd %s && mv b@ckup b@ckup.moved && mkdir b@ckup && %s" % (PKG, fill)
    with FlashHold(a, lambda: as_user(a, swap)) as hold:
        r = run(a)
    assert hold.fired and hold.result.returncode == 0, hold.result and hold.result.stderr
    assert r.returncode == 20
    assert a.syslog_contains("fail to patch new binaries!!")
    assert not a.syslog_contains("UPDTRollBack() fail")
    # The old bytes are back, not the user's.
    assert bfu.first_diff(a.flash_bytes(), before) is None
    nothing_left(a)


def test_image_swapped_for_a_fifo_after_the_plan(appliance, package):
    # Held at the first erase: after the plan, before the first write.
    a = appliance(flash_faults=["erasehold:1"])
    plant_ready(a, package(images={"zImage": b"K" * 70000}))
    swap = "cd %s && rm zImage && mkfifo zImage" % PKG
    # A boot-images-only run (-r): the flash path alone, without the later
    # copy of the package's images.
    with FlashHold(a, lambda: as_user(a, swap)) as hold:
        r = run(a, ["-r", "/volume1"], limit=60)
    assert hold.fired and hold.result.returncode == 0, hold.result and hold.result.stderr
    # The image the plan measured is the one written; the FIFO is never
    # opened, so nothing waits on it.
    completes(r)
    assert a.flash_partition("zImage")[:70000] == b"K" * 70000
    assert stat.S_ISFIFO(os.lstat(a.path(PKG + "/zImage")).st_mode)
    nothing_left(a)


@pytest.mark.parametrize("image,plant", [
    ("RedBoot.msys", "mkfifo RedBoot.msys"),
    ("zImage", "ln -s %s zImage" % VICTIM),
    ("rd.bin", "mkdir rd.bin"),
])
def test_image_that_is_no_plain_file_fails_the_plan(appliance, package, image, plant):
    a = appliance()
    plant_ready(a, package(images={"vendor": b"V" * 3000}))
    before = a.flash_bytes()
    _user_ok(a, "cd %s && rm -f %s && %s" % (PKG, image, plant))
    r = run(a, limit=60)
    # Refused before the backup: nothing read from where it points, nothing
    # written, no wait on a FIFO.
    assert r.returncode == 19
    assert a.syslog_contains("fail to initialize patch info")
    assert a.flash_bytes() == before
    assert not a.exists(PKG + "/b@ckup")
    victim_intact(a)
    nothing_left(a)


def test_image_cut_short_after_the_plan_fails_the_partition(appliance, package):
    a = appliance(flash_faults=["erasehold:1"])
    image = bytes(range(256)) * 400
    plant_ready(a, package(images={"zImage": image}))
    before = a.flash_bytes()
    cut = "truncate -s %d %s/zImage" % (len(image) // 2, PKG)
    # Held at the kernel partition's first erase.
    with FlashHold(a, lambda: as_user(a, cut)) as hold:
        r = run(a)
    assert hold.fired and hold.result.returncode == 0, hold.result and hold.result.stderr
    # Half a kernel under an entry that names the whole one is no update:
    # each attempt fails, and the rollback gives the old flash back.
    assert r.returncode == 20
    assert a.syslog_contains("bytes, %d bytes needed" % len(image))
    assert a.syslog_contains("Try to Update [/dev/mtd1] 3 counts failed")
    assert a.flash_bytes() == before
    nothing_left(a)
