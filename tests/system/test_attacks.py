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


# ------------------------------- 23: rewrites, locks, /tmp and share input

import json
import re
import select
import sqlite3
import struct
import tempfile

import fixture_tree as F
import migration_plan as M

LIBC = ctypes.CDLL("libc.so.6", use_errno=True)
IN_CREATE, IN_MOVED_TO = 0x100, 0x80
WORK_NAME = re.compile(r"^(.*)\.[A-Za-z0-9]{6}$")


class UserWorker:
    """`fn(stop_fd, *args)` run by a child of the test that has the
    appliance's root as its root and the unprivileged user's ids, as a
    program of that user would; it returns a JSON value when stop_fd becomes
    readable (stop() closes the other end) or when it is done."""

    def __init__(self, a, fn, *args):
        stop_r, self._stop_w = os.pipe()
        self._res_r, res_w = os.pipe()
        ready_r, ready_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            code = 1
            try:
                os.close(self._stop_w)
                os.close(self._res_r)
                os.close(ready_r)
                os.chroot(a.path("/"))
                os.chdir("/")
                os.setgroups([])
                os.setgid(USER)
                os.setuid(USER)
                os.write(ready_w, b"1")
                os.close(ready_w)
                data = json.dumps(fn(stop_r, *args)).encode()
                while data:
                    data = data[os.write(res_w, data):]
                code = 0
            finally:
                os._exit(code)
        os.close(stop_r)
        os.close(res_w)
        os.close(ready_w)
        assert os.read(ready_r, 1) == b"1", "the user's program did not start"
        os.close(ready_r)

    def stop(self):
        os.close(self._stop_w)
        chunks = []
        while True:
            b = os.read(self._res_r, 1 << 16)
            if not b:
                break
            chunks.append(b)
        os.close(self._res_r)
        _, status = os.waitpid(self.pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "the user's program failed"
        return json.loads(b"".join(chunks) or b"null")


def _grab_new_files(stop_fd, tops):
    """Watches every directory under `tops` the user can read and opens
    every name that appears there at once (holding the descriptors, as a
    reader racing a writer would); returns {path: content read at the end}
    for what it could open."""
    ifd = LIBC.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    assert ifd >= 0
    wds = {}
    for top in tops:
        for d, _, _ in os.walk(top):
            wd = LIBC.inotify_add_watch(ifd, d.encode(), IN_CREATE | IN_MOVED_TO)
            if wd >= 0:
                wds[wd] = d
    held = {}

    def drain():
        while True:
            try:
                buf = os.read(ifd, 1 << 16)
            except BlockingIOError:
                return
            off = 0
            while off + 16 <= len(buf):
                wd, _, _, n = struct.unpack_from("iIII", buf, off)
                name = buf[off + 16:off + 16 + n].split(b"\0", 1)[0].decode()
                off += 16 + n
                path = os.path.join(wds.get(wd, "?"), name)
                try:
                    held.setdefault(path, []).append(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW))
                except OSError:
                    pass

    while True:
        r, _, _ = select.select([ifd, stop_fd], [], [])
        drain()
        if stop_fd in r:
            break
    out = {}
    for path, fds in held.items():
        for fd in fds:
            try:
                data = os.pread(fd, 1 << 20, 0)
            except OSError:
                data = b""
            os.close(fd)
            if data:
                out[path] = data.decode("latin-1")
    return out


def old_appliance(appliance, build=2160):
    """An appliance holding firmware `build`'s configuration, its files that
    hold passwords or hashes readable by root alone, as the firmware keeps
    them."""
    files = F.build_tree(build)
    files[M.OLD_VERSION] = F.version_file(build).encode()
    a = appliance(files=files, boot="disk", md0_size=None, volumes=[("volume1", "64M")], model=F.MODEL)
    secret = re.compile(r"pass|[0-9A-F]{32}", re.I)
    secrets = []
    for p, data in files.items():
        if data is None or not p.startswith(("/etc/", "/usr/vexo/etc/")):
            continue
        text = data.decode("latin-1") if isinstance(data, bytes) else data
        if secret.search(text) and os.path.isfile(a.path(p)):
            os.chmod(a.path(p), 0o600)
            secrets.append(p)
    a.sh("chmod 1777 /tmp && chmod 0777 /volume1")
    return a, secrets


def boot_stages(a, wrap=lambda stage: []):
    """The four first-boot stages with the old VERSION, each through
    wrap(stage) (a host command put in front). Returns the exit statuses."""
    faults = ["settimeofday=0"] if a.exists(FAULTEXEC_IN_ROOT) else []
    codes = []
    for stage in M.STAGES:
        argv = wrap(stage) + a.command(["/usr/sbin/updater", "-c", stage, "-p", M.OLD_VERSION], faults=faults)
        env = a._env({"TZ": F.TIMEZONE_TZ})
        codes.append(subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=RUN_LIMIT).returncode)
    return codes


def final_mode(a, p):
    try:
        return os.lstat(a.path(p)).st_mode & 0o7777
    except FileNotFoundError:
        return None


# Every file the first boot creates and then renames into place is made no
# more open than 0600, and no more than the file it replaces, so nothing a
# password or a hash is written into is readable by another user while it
# is written. The creation calls are read from the system-call trace, so
# this does not depend on when anything happens.
@pytest.mark.skipif(not os.path.exists("/usr/bin/strace"), reason="strace is not installed")
def test_first_boot_work_files_are_private_when_created(appliance, tmp_path):
    a, _ = old_appliance(appliance)
    log = tmp_path / "trace"
    # One file per process (-ff), so that no call is split across lines.
    codes = boot_stages(a, lambda stage: ["/usr/bin/strace", "-ff", "-qq", "-e", "signal=none", "-o",
                                          "%s-%s" % (log, stage), "-e",
                                          "trace=open,openat,creat,rename,renameat,renameat2"])
    assert codes == [0, 0, 0, 0], codes
    created = {}
    renamed = {}
    lines = [l for f in sorted(tmp_path.glob("trace-*")) for l in f.read_text().splitlines()]
    for line in lines:
        m = re.search(r'open(?:at)?\((?:[^,]+, )?"([^"]+)", ([A-Z_|]+), (0[0-7]*)\) = \d', line)
        if m and "O_CREAT" in m.group(2):
            created[os.path.basename(m.group(1))] = (m.group(1), int(m.group(3), 8))
            continue
        m = re.search(r'rename(?:at2?)?\((?:[^,]+, )?"([^"]+)", (?:[^,]+, )?"([^"]+)"', line)
        if m and line.rstrip().endswith("= 0"):
            renamed[os.path.basename(m.group(1))] = m.group(2)
    work = {name: v for name, v in created.items() if name in renamed}
    assert len(work) > 20, "the trace shows too few rewrites: %r" % sorted(work)
    wrong = []
    for name, (path, mode) in sorted(work.items()):
        target = renamed[name]
        if not target.startswith("/"):
            target = os.path.join(os.path.dirname(path), target)
        allowed = 0o600 & (final_mode(a, target) or 0o600)
        if mode & ~allowed:
            wrong.append("%s created 0%o for %s (0%o)" % (path, mode, target, final_mode(a, target) or 0))
    assert not wrong, wrong


# The same first boot with the user reading every name that appears in the
# configuration directories the moment it appears: nothing it gets hold of
# belongs to a file it may not read.
def test_first_boot_secrets_are_not_readable_while_rewritten(appliance):
    a, secrets = old_appliance(appliance)
    assert secrets, "the fixture holds no secret"
    w = UserWorker(a, _grab_new_files, ["/etc", "/usr/vexo/etc", "/tmp", "/var"])
    try:
        codes = boot_stages(a)
    finally:
        got = w.stop()
    assert codes == [0, 0, 0, 0], codes
    leaked = []
    for path, content in sorted(got.items()):
        m = WORK_NAME.match(os.path.basename(path))
        target = os.path.join(os.path.dirname(path), m.group(1)) if m else path
        mode = final_mode(a, target)
        if mode is not None and not mode & 0o004:
            leaked.append("%s (for %s, 0%o): %d bytes" % (path, target, mode, len(content)))
    assert not leaked, leaked
    for p in secrets:
        assert final_mode(a, p) & 0o077 == 0, p


def _copies_of_the_secret(a, under="/tmp"):
    """Files under `under` holding the secret that are not the victim
    itself under a second name."""
    victim = os.lstat(a.path(VICTIM)).st_ino
    hits = []
    for d, _, names in os.walk(a.path(under)):
        for n in names:
            p = os.path.join(d, n)
            try:
                st = os.lstat(p)
                if stat.S_ISREG(st.st_mode) and st.st_ino != victim and SECRET in open(p, "rb").read():
                    hits.append(p)
            except OSError:
                pass
    return hits


# A second name of a root-only file planted at the message file (made by
# root on the user's behalf, as a kernel without protected_hardlinks lets
# the user do): its content is never copied into a file of its own there.
def test_hard_link_at_the_message_file(appliance, package):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    a.sh("rm -f /tmp/update.message && ln %s /tmp/update.message" % VICTIM)
    assert run_plain(a, faults=["405:1=ENOMEM"]) == 23
    victim_intact(a)
    assert _copies_of_the_secret(a) == []
    nothing_left(a)


# Lock files are root's alone: after a first-boot stage has taken its
# locks (one an older build left 0644), the user cannot open any of them,
# so it cannot hold lock_vexoinfo and make every settings write wait.
def test_user_cannot_open_the_lock_files(appliance):
    a, _ = old_appliance(appliance)
    a.sh("mkdir -p /tmp/lock && chmod 0755 /tmp/lock && : > /tmp/lock/lock_vexoinfo && "
         "chmod 0644 /tmp/lock/lock_vexoinfo")
    assert boot_stages(a) == [0, 0, 0, 0]
    names = a.listdir("/tmp/lock")
    assert "lock_vexoinfo" in names
    opened = as_user(a, "for f in /tmp/lock/*; do cat \"$f\" >/dev/null 2>&1 && echo \"$f\"; done; true")
    assert opened.stdout == "", opened.stdout
    st = os.lstat(a.path("/tmp/lock"))
    assert st.st_uid == 0 and st.st_mode & 0o7777 == 0o755


# The package manager's status file emptied at every boot: a link there is
# not followed (the file it names is not cut), a FIFO does not stop the boot.
@pytest.mark.parametrize("plant", ["symlink", "hardlink", "fifo"])
def test_dpkg_status_planted(appliance, plant):
    a, _ = old_appliance(appliance)
    a.write(VICTIM, SECRET, mode=0o600)
    a.sh("mkdir -p /var/lib/dpkg && rm -f /var/lib/dpkg/status")
    if plant == "symlink":
        a.sh("ln -s %s /var/lib/dpkg/status" % VICTIM)
    elif plant == "hardlink":
        a.sh("ln %s /var/lib/dpkg/status" % VICTIM)
    else:
        a.sh("mkfifo /var/lib/dpkg/status")
    try:
        r, _ = M.run_stage(a, "before_network_start")
    except subprocess.TimeoutExpired:
        pytest.fail("the boot stage waited on the FIFO")
    victim_intact(a)
    nothing_left(a)
    assert r.returncode is not None


def _swap_for_fifo(stop_fd, path):
    """Swaps `path` with a FIFO beside it (RENAME_EXCHANGE) as fast as it
    can until told to stop; returns the number of swaps."""
    fifo = path + ".fifo"
    os.mkfifo(fifo)
    renameat2 = LIBC.renameat2
    n = 0
    while not select.select([stop_fd], [], [], 0)[0]:
        if renameat2(-100, fifo.encode(), -100, path.encode(), 2) == 0:
            n += 1
    return n


def archive_bytes(sql, wal=False):
    """The bytes of an archive database made by `sql` (SQLite, handed a
    path through /proc/<pid>/root, resolves it elsewhere, so it is built
    here and copied in)."""
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "a.db")
        c = sqlite3.connect(p)
        c.executescript(sql)
        c.commit()
        if wal:
            c.execute("pragma journal_mode=wal")
        c.close()
        with open(p, "rb") as f:
            return f.read()


def _share_with_destination(a, rows=(), share="/volume1/bkp", sql=None, wal=False):
    """A share the user owns with a folder-based backup destination whose
    archive lists `rows` (or is made by `sql`); returns the destination."""
    dest = share + "/dest1"
    a.write("/usr/vexo/etc/smb.share.conf", "[bkp]\n\tpath=%s\n" % share)
    a.sh("mkdir -p %s/@app %s/docs/projects && : > %s/vexobkpinfo.db" % (dest, dest, dest))
    if sql is None:
        sql = "create table share_archive_tb (path text, version integer);" + "".join(
            "insert into share_archive_tb values ('%s', 1);" % r for r in rows)
    a.write(dest + "/@app/_Vexo_NetShareArchive.db", archive_bytes(sql, wal))
    a.sh("chown -R %d:%d %s" % (USER, USER, share))
    return dest


def run_metadata_step(a):
    """The first-boot stage that runs the metadata step, from a build
    before it."""
    return M.run_stage(a, "before_service_start")


# A root program on the volume (hard links stay within one file system).
PROGRAM = "/volume1/@appstore/tool/bin/program"


# The share and everything on it is the user's: a marker that is a second
# name of a root program, a WAL database whose "-shm" is one, a link at the
# share's own path. No root file changes mode, owner or content.
@pytest.mark.parametrize("plant", ["marker-hardlink", "shm-hardlink", "share-link"])
def test_share_files_planted_for_the_metadata_step(appliance, plant):
    a, _ = old_appliance(appliance, 3738)
    a.write(PROGRAM, b"#!/bin/sh\nexit 0\n", mode=0o755)
    a.sh("chmod 0755 /volume1/@appstore /volume1/@appstore/tool /volume1/@appstore/tool/bin")
    dest = _share_with_destination(a, ["/volume1/docs/projects", "/volume1/docs/linked"],
                                   wal=plant == "shm-hardlink")
    db = dest + "/@app/_Vexo_NetShareArchive.db"
    if plant == "marker-hardlink":
        a.sh("mkdir -p %s/docs/linked && ln %s %s/docs/linked/.MetaUpdate" % (dest, PROGRAM, dest))
    elif plant == "shm-hardlink":
        a.sh("ln %s %s-shm" % (PROGRAM, db))
    else:
        a.sh("mv /volume1/bkp /volume1/bkp.real && ln -s /volume1/bkp.real /volume1/bkp")
    r, msgs = run_metadata_step(a)
    assert r.returncode == 0, r.stderr
    st = os.lstat(a.path(PROGRAM))
    assert (st.st_uid, st.st_mode & 0o7777) == (0, 0o755)
    assert a.read(PROGRAM) == b"#!/bin/sh\nexit 0\n"
    marked = a.exists(dest + "/docs/projects/.MetaUpdate") or a.exists("/volume1/bkp.real/dest1/docs/projects/"
                                                                        ".MetaUpdate")
    assert marked == (plant != "share-link"), msgs
    nothing_left(a)


# What the database holds is bounded: an endless view, and rows that all
# fail, end the step in bounded work and a bounded number of log lines.
def test_endless_archive_view_does_not_hold_the_boot(appliance):
    a, _ = old_appliance(appliance, 3738)
    _share_with_destination(a, sql="create view share_archive_tb as with recursive c(x) as "
                                   "(select '/volume1/docs/none/a' union all select x from c) select x from c;")
    try:
        r, msgs = run_metadata_step(a)
    except subprocess.TimeoutExpired:
        pytest.fail("the endless view held the boot")
    assert r.returncode == 0, r.stderr
    assert len([m for m in msgs if "Fail to mark folder base backup" in m]) <= 200
    assert len(msgs) < 1000
    nothing_left(a)


# The database swapped for a FIFO in a tight loop while the step runs: the
# open never waits on it.
def test_archive_swapped_for_a_fifo_in_a_loop(appliance):
    a, _ = old_appliance(appliance, 3738)
    dest = _share_with_destination(a, ["/volume1/docs/projects"])
    w = UserWorker(a, _swap_for_fifo, dest + "/@app/_Vexo_NetShareArchive.db")
    try:
        for _ in range(5):
            r, _ = run_metadata_step(a)
            assert r.returncode == 0, r.stderr
    except subprocess.TimeoutExpired:
        pytest.fail("the step waited on the FIFO")
    finally:
        swaps = w.stop()
    assert swaps > 0
    nothing_left(a)
