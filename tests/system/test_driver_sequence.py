"""The update sequence's failure paths, clean-up and odd inputs: the MTD
driver buffer call, the boot loader script, a failed flash write with its
rollback, the disk boot path, and package and volume paths that a shell would
misread."""

import os
import re

import pytest

PKG = "/volume1/upd@te"
REBOOT = "Please reboot the system and upgrade immediately."


def double_prefixed(a, func, text):
    """An error line "<unit>:<line> <func>(<line>):<text>", both prefixes
    naming the same line."""
    pat = re.compile(r"[\w.]+:(\d+) " + re.escape(func) + r"\((\d+)\):" + re.escape(text) + r"\n?")
    for m in a.syslog_messages(3):
        hit = pat.fullmatch(m)
        if hit and hit.group(1) == hit.group(2):
            return True
    raise AssertionError("no %s line %r in %r" % (func, text, a.syslog_messages(3)))


def completes(r):
    assert r.returncode == 0, r.stderr
    assert r.progress == ("R", 0)
    assert r.log.endswith("\tCongratulation!! The update has been completed!!\n")


def test_kernel_without_vendor_call_updates_normally(appliance, package):
    a = appliance()
    a.install_package(package(images={"zImage": b"z" * 3000}))
    completes(a.run_updater([]))
    msgs = [m for m in a.syslog_messages(3) if "fail to malloc mtd driver buffer, error = 38" in m]
    assert len(msgs) == 2  # reservation and release
    assert a.message() == {}


def test_vendor_call_available(appliance, package):
    a = appliance()
    a.install_package(package())
    completes(a.run_updater([], faults=["405=0"]))
    assert not a.syslog_contains("fail to malloc mtd driver buffer")


def test_driver_buffer_cannot_be_reserved(appliance, package):
    a = appliance()
    a.install_package(package(images={"zImage": b"z" * 3000}))
    before = a.fis_directory()
    r = a.run_updater([], faults=["405:1=ENOMEM"])
    assert r.returncode == 23 and r.result_key == "error_memory"
    assert r.progress == ("A", -23)
    assert r.message == {"extramsg": REBOOT}
    assert a.syslog_contains("fail to malloc mtd driver buffer, error = 12, Cannot allocate memory")
    assert r.log.endswith("\tFailed to accomplish the update! (errno = 23)\n")
    assert a.fis_directory() == before
    assert not a.syslog_contains("Skip bootloader update")  # stopped before the 'P' stage


def test_driver_buffer_cannot_be_released(appliance, package):
    a = appliance()
    a.install_package(package())
    r = a.run_updater([], faults=["405:1=0", "405:0=EBUSY"])
    # Everything was done, but the failed release replaces the success.
    assert "\tCongratulation!! The update has been completed!!\n" in r.log
    assert r.returncode == 23
    assert r.progress == ("R", -23)
    assert r.message == {"extramsg": REBOOT}


def test_boot_loader_script(appliance, package):
    a = appliance()
    a.install_package(package(uboot_script="#!/bin/sh\necho ran > /tmp/uboot.ran\nexit 3\n"))
    completes(a.run_updater([]))
    assert a.read_text("/tmp/uboot.ran") == "ran\n"
    b = appliance()
    b.install_package(package())
    completes(b.run_updater([]))
    assert double_prefixed(b, "VEXORedBootUpdCheckAndApply", " Skip bootloader update, no uboot_do_upd.sh exists")


def test_failed_flash_write_rolls_back(appliance, package):
    # Every attempt's first write fails: three attempts, then the rollback.
    a = appliance(flash_faults=["write:1:EIO", "write:2:EIO", "write:3:EIO"])
    new_kernel = os.urandom(200000)
    a.install_package(package(images={"zImage": new_kernel}))
    old = a.flash_partition("zImage")
    r = a.run_updater([])
    assert r.returncode == 20 and r.progress == ("P", -20)
    assert r.log.endswith("\tFailed to accomplish the update! (errno = 20)\n")
    assert a.syslog_contains("fail to patch new binaries!!")
    assert not a.syslog_contains("UPDTRollBack() fail")
    assert a.flash_partition("zImage") == old
    assert not a.exists(PKG + "/b@ckup")
    assert not a.exists("/volume1/VexoUpgrade.tar") and not a.exists("/volume1/VexoUpgrade.tar.gz")


def test_disk_boot_update_end_to_end(appliance, package, tmp_path):
    a = appliance(boot="disk")
    old_kernel = None
    r = a.sh("mkdir -p /mnt && mount /dev/vexoboot2 /mnt && cat /mnt/zImage; umount /mnt")
    old_kernel = r.stdout
    a.install_package(package(images={"zImage": b"K" * 4096, "rd.bin": b"R" * 4096}))
    r = a.run_updater([])
    completes(r)
    assert a.read_text("/volume1/vexob@ckup/zImage") == old_kernel
    r = a.sh("mount /dev/vexoboot2 /mnt && cat /mnt/zImage; umount /mnt")
    assert r.stdout == "K" * 4096
    assert a.syslog_contains("The VexoBoot partitions exist.")


def test_program_path_without_slash_uses_the_volume(appliance, package):
    a = appliance(volumes=[("volume1", "64M"), ("volume2", "64M")])
    a.install_package(package(), dest="/volume2/upd@te")
    r = a.run(["updater", "-v", "/volume2"], cwd="/",
              env={"PATH": "/volume2/upd@te:/bin:/sbin:/usr/bin:/usr/sbin"})
    assert r.returncode == 0, r.stderr
    assert a.progress() == ("R", 0)


def test_program_path_too_long(appliance, package):
    a = appliance()
    a.install_package(package())
    deep = "/volume1/" + "/".join(["d" * 50] * 6)
    a.sh("mkdir -p %s && ln -s %s/updater %s/updater" % (deep, PKG, deep))
    r = a.run([deep + "/updater"], cwd="/")
    assert r.returncode == 3
    assert a.progress() == ("A", -3)
    assert a.syslog_contains("program path too long for the update directory")


NASTY_PKG = "/volume1/p k'g;$(touch /tmp/pwn1)`touch /tmp/pwn2`&x"
NASTY_VOL = "/volume1/'o;$(touch /tmp/p3)`x`"


@pytest.mark.parametrize("boot", ["disk", "flash"])
def test_paths_that_a_shell_would_misread(appliance, package, tmp_path, boot):
    assert len(NASTY_VOL) <= 31
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "hostname").write_text("x")
    pk = tmp_path / "pkgs"
    pk.mkdir()
    (pk / "a.spk").write_bytes(b"a")
    a = appliance(boot=boot)
    a.install_package(package(rootfs=str(root), packages=str(pk), images={"zImage": b"z" * 3000, "rd.bin": b"r" * 3000}),
                      dest=NASTY_PKG)
    os.makedirs(a.path(NASTY_VOL))
    r = a.run_updater(["-v", NASTY_VOL, "-x"], package=NASTY_PKG)
    completes(r)
    for name in ("pwn1", "pwn2", "p3"):
        assert not a.exists("/tmp/" + name)
    assert a.exists(NASTY_VOL + "/VexoUpgrade.tar")
    assert a.exists(NASTY_VOL + "/VexoUpgradePackages/a.spk")


def test_volume_path_cut_to_31_characters_is_used(appliance, package):
    a = appliance()
    cut = "/volume1/stage_dir_with_long_na"
    assert len(cut) == 31
    os.makedirs(a.path(cut))
    a.install_package(package(packages=None, indexdb=None, extra={"indexdb.tgz": b"idx"}))
    r = a.run_updater(["-v", cut + "me_beyond"])
    completes(r)
    assert a.syslog_contains("cut to 31 characters: [%s]" % cut)
    assert a.read(cut + "/VexoUpgradeIndexdb.tgz") == b"idx"


@pytest.mark.parametrize("fault,code,stage,completed", [
    ("chdir=ENOENT", 3, "A", False),   # the package directory cannot be entered
    ("fchdir=EIO", 2, "R", True),      # the starting directory cannot be restored
])
def test_directory_faults(appliance, package, fault, code, stage, completed):
    a = appliance()
    a.install_package(package())
    r = a.run_updater([], faults=[fault])
    assert r.returncode == code and r.result_key == "error_dirop"
    assert r.progress == (stage, -code)
    assert ("Congratulation" in r.log) == completed
    assert r.log.endswith("\tFailed to accomplish the update! (errno = %d)\n" % code)


def test_boot_loader_script_shell_cannot_start(appliance, package):
    a = appliance()
    a.install_package(package(uboot_script="#!/bin/sh\nexit 0\n"))
    # -g: nothing before the script starts a process.
    r = a.run_updater(["-g"], faults=["clone3=ENOSYS", "clone=EAGAIN", "vfork=EAGAIN", "fork=EAGAIN"])
    assert r.returncode == 19 and r.result_key == "error_bootmediaop"
    assert r.progress == ("P", -19)
    assert double_prefixed(a, "VEXORedBootUpdCheckAndApply", "Execute /bin/sh uboot_do_upd.sh Error")
    assert a.syslog_contains("fail to check if the uboot update is needed")


def test_progress_lock_held_elsewhere_drops_records_only(appliance, package):
    import fcntl
    a = appliance()
    a.install_package(package())
    a.write("/tmp/update.progress", "X:0:      ")
    with open(a.path("/tmp/update.progress"), "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        r = a.run_updater([])
    assert r.returncode == 0
    assert "Congratulation!! The update has been completed!!" in r.log
    assert a.read_text("/tmp/update.progress") == "X:0:      "


def boot_partition_images(a):
    """{file name: md5} of every regular file on /dev/vexoboot2 but the
    checksum list, read through a mount of our own after the run."""
    r = a.sh("mkdir -p /tmp/chk && mount -o ro /dev/vexoboot2 /tmp/chk && cd /tmp/chk && "
             "for f in *; do [ -f \"$f\" ] && [ \"$f\" != checksum.vexo ] && md5sum \"$f\"; done; "
             "cd /; umount /tmp/chk")
    assert r.returncode == 0, r.stderr
    return {name: h for h, name in (line.split() for line in r.stdout.splitlines())}


def tamper_checksum(pkg):
    """The listed CRC of the package's kernel no longer matches its bytes."""
    path = os.path.join(pkg, "checksum.vexo")
    with open(path) as f:
        lines = f.read().splitlines()
    w = lines[0].split()
    w[0] = str((int(w[0]) + 1) % (1 << 32))
    lines[0] = " ".join(w)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


OLD_BOOT = {"zImage": b"old kernel " * 400, "rd.bin": b"old ramdisk " * 700, "vendor": b"old vendor " * 50}


@pytest.mark.parametrize("failure,boot,args,code,stage", [
    # The installed images do not match their checksums.
    ("verify", ("zImage", "rd.bin", "vendor"), [], 21, "P"),
    # ... and the vendor image the package brings was not there before: it goes.
    ("verify", ("zImage", "rd.bin"), [], 21, "P"),
    # The images were verified, but the root archive does not fit the volume
    # unpacked.
    ("staging", ("zImage", "rd.bin", "vendor"), ["-x"], 26, "C"),
], ids=["verify", "verify-new-vendor", "staging"])
def test_disk_boot_failure_after_install_puts_the_old_images_back(appliance, package, tmp_path, failure, boot, args,
                                                                  code, stage):
    a = appliance(boot="disk", boot_files={n: OLD_BOOT[n] for n in boot}, volumes=[("volume1", "8M")])
    before = boot_partition_images(a)
    assert set(before) == set(boot)
    new = {"zImage": b"K" * 5000, "rd.bin": b"R" * 7000, "vendor": b"V" * 900}
    root = tmp_path / "root"
    (root / "var").mkdir(parents=True)
    (root / "var" / "big").write_bytes(b"\0" * (12 << 20))
    pkg = package(images=new, rootfs=str(root))
    if failure == "verify":
        tamper_checksum(pkg)
    a.install_package(pkg)
    r = a.run_updater(args)
    assert r.returncode == code
    assert r.progress == (stage, -code)
    assert r.log.endswith("\tFailed to accomplish the update! (errno = %d)\n" % code)
    if failure == "verify":
        assert a.syslog_contains("failed to verify images")
        assert "Congratulation" not in r.log
    else:
        assert a.syslog_contains("Fail to move/extract hda1 and packages!!")
    # Exactly the images the partition held before the run, nothing new.
    assert boot_partition_images(a) == before
    assert not a.syslog_contains("Restore [")
    assert not a.syslog_contains("UPDTRollBack() fail")
    # Every unlock was matched by a lock.
    assert "/tmp/bootmnt" not in a.sh("cat /proc/mounts").stdout
    assert a.install_flag().strip() == "0"


@pytest.mark.parametrize("plant", ["link-to-file", "dangling-link"])
@pytest.mark.parametrize("args", [["-h"], []], ids=["help", "update"])
def test_planted_link_at_the_progress_file_is_not_followed(appliance, package, plant, args):
    a = appliance()
    a.install_package(package())
    a.sh("echo 'root-owned contents' > /etc/victim")
    target = "/etc/victim" if plant == "link-to-file" else "/etc/created-through-link"
    a.sh("rm -f /tmp/update.progress && ln -s %s /tmp/update.progress" % target)
    r = a.run([PKG + "/updater"] + args, cwd=PKG)
    assert r.returncode == 0, r.stderr
    if not args:
        assert a.read_text("/var/log/vexoupdate.log").endswith(
            "\tCongratulation!! The update has been completed!!\n")
    # The link is gone, not followed: the records went into a file of the
    # updater's own in its place.
    assert not os.path.islink(a.path("/tmp/update.progress"))
    assert a.progress() == (("A", 0) if args else ("R", 0))
    assert a.read_text("/etc/victim") == "root-owned contents\n"
    assert not a.exists("/etc/created-through-link")
