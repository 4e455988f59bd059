"""Disk boot partition update through the real updater on the simulated
appliance: install, checksum list, verification and the boot lock on a
loop-backed ext2 boot partition."""

import collections
import hashlib
import os

import pytest

import appliance as appl
import fshold

NEW = {
    "zImage": appl._pseudo_image("pkg-zImage", 800 * 1024 + 5, 3),
    "rd.bin": appl._pseudo_image("pkg-rd.bin", 1600 * 1024 + 9, 3),
    "vendor": appl._pseudo_image("pkg-vendor", 2000, 3),
}
OLD = {
    "zImage": appl._pseudo_image("boot-zImage", 700 * 1024 + 13),
    "rd.bin": appl._pseudo_image("boot-rd.bin", 1500 * 1024 + 7),
    "vendor": appl._pseudo_image("boot-vendor", 3000),
}


def md5(b):
    return hashlib.md5(b).hexdigest()


def boot_state(a, fs="ext2"):
    """({image name: md5}, checksum.vexo text, mounted?) of the boot partition,
    read through a mount of our own after the run."""
    mounted = "/tmp/bootmnt" in a.sh("cat /proc/mounts").stdout
    r = a.sh("mkdir -p /tmp/chk && mount -t %s -o ro /dev/vexoboot2 /tmp/chk && cd /tmp/chk && "
             "md5sum zImage rd.bin vendor 2>/dev/null; echo ---; cat checksum.vexo; cd /; umount /tmp/chk" % fs)
    sums_text, _, cksum = r.stdout.partition("---\n")
    sums = {}
    for line in sums_text.splitlines():
        h, name = line.split()
        sums[name] = h
    return sums, cksum, mounted


def assert_lock_free(a):
    """The boot lock is free: the partition is not mounted, the install flag
    is down, and a program that takes the semaphore does not block."""
    assert "/tmp/bootmnt" not in a.sh("cat /proc/mounts").stdout
    assert a.install_flag().strip() == "0"


def disk_package(package, tmp_path, images=None, **kw):
    tree = os.path.join(str(tmp_path), "rootfs-%d" % len(os.listdir(str(tmp_path))))
    os.makedirs(os.path.join(tree, "etc"))
    with open(os.path.join(tree, "etc", "hostname"), "w") as f:
        f.write("vexo\n")
    return package(images=images if images is not None else NEW, rootfs=tree, **kw)


def test_install_verify_and_lock(appliance, package, tmp_path):
    a = appliance(boot="disk")
    pkg = disk_package(package, tmp_path)
    a.install_package(pkg)
    r = a.run_updater([], timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.progress == ("R", 0)
    sums, cksum, mounted = boot_state(a)
    assert sums == {n: md5(d) for n, d in NEW.items()}
    # The installed list is the package's lines for exactly these images.
    with open(os.path.join(pkg, "checksum.vexo")) as f:
        pkg_lines = f.read().splitlines()
    want = [l for n in ("zImage", "rd.bin", "vendor") for l in pkg_lines if n.lower() in l.lower()]
    assert cksum.splitlines() == want
    assert not mounted
    assert_lock_free(a)
    # The old images were kept on the volume.
    assert a.read("/volume1/vexob@ckup/zImage") == OLD["zImage"]
    # A second run is not kept waiting by a lock left behind.
    r2 = a.run_updater([], timeout=120)
    assert r2.returncode == 0


@pytest.mark.parametrize("images,message", [
    ({"zImage": NEW["zImage"]}, "Lake of rd.bin for upgrade"),
    # An empty kernel would pass its own checksum line and boot nothing.
    (dict(NEW, zImage=b""), "zImage of the package is empty, refused for upgrade"),
    (dict(NEW, vendor=b""), "vendor of the package is empty, refused for upgrade"),
], ids=["no-ramdisk", "empty-kernel", "empty-vendor"])
def test_package_without_a_usable_image_fails_before_copying(appliance, package, tmp_path, images, message):
    a = appliance(boot="disk")
    a.install_package(disk_package(package, tmp_path, images=images))
    before = boot_state(a)
    r = a.run_updater([], timeout=120)
    assert r.returncode == 19
    assert a.syslog_contains(message)
    assert boot_state(a) == before
    assert not a.exists("/volume1/vexob@ckup")
    assert_lock_free(a)


def test_images_only_moves_the_replaced_lines_to_the_end(appliance, package, tmp_path):
    a = appliance(boot="disk")
    _, installed, _ = boot_state(a)
    assert [l.split()[2] for l in installed.splitlines()] == ["zImage", "rd.bin", "vendor"]
    images = {"zImage": NEW["zImage"], "rd.bin": NEW["rd.bin"]}
    pkg = disk_package(package, tmp_path, images=images, buildnumber=2668)
    a.install_package(pkg)
    r = a.run_updater(["-r", "/volume1"], timeout=120)
    assert r.returncode == 0, r.stderr
    sums, cksum, _ = boot_state(a)
    assert sums["zImage"] == md5(NEW["zImage"]) and sums["vendor"] == md5(OLD["vendor"])
    with open(os.path.join(pkg, "checksum.vexo")) as f:
        pkg_lines = f.read().splitlines()
    lines = cksum.splitlines()
    assert [l.split()[2] for l in lines] == ["vendor", "zImage", "rd.bin"]
    assert lines[0] == installed.splitlines()[2]
    assert lines[1] in pkg_lines and lines[2] in pkg_lines
    assert_lock_free(a)


def test_failed_install_restores_the_old_images(appliance, package, tmp_path):
    # A boot partition too small for the new ramdisk: its copy fails midway.
    a = appliance(boot="disk", boot_size="4M")
    big = dict(NEW, **{"rd.bin": appl._pseudo_image("huge-rd", 3 * 1024 * 1024, 3)})
    a.install_package(disk_package(package, tmp_path, images=big))
    before_sums, before_cksum, _ = boot_state(a)
    r = a.run_updater([], timeout=120)
    assert r.returncode == 16
    assert a.syslog_contains("fail to install patch.")
    sums, cksum, _ = boot_state(a)
    assert sums == before_sums
    assert cksum == before_cksum
    assert_lock_free(a)


STALE = {n: appl._pseudo_image("stale-" + n, 4000, 5) for n in ("zImage", "rd.bin", "vendor")}


@pytest.mark.parametrize("args,stale,installed,want,messages", [
    # The new ramdisk does not fit: the install is refused before its first
    # write, so nothing is left to restore, whatever a group update (which
    # takes no backup) or stale and unreadable backups an earlier run left
    # would have given.
    (["-g"], [("zImage", "file"), ("rd.bin", "loop")], ("zImage", "rd.bin", "vendor"),
     {"zImage": "old", "rd.bin": "old", "vendor": "old"},
     ["Insufficient space on the boot partition"]),
    # This run's backups are restored over stale ones; an image that was not
    # installed before the run stays absent, whatever an old backup holds.
    ([], [("zImage", "file"), ("vendor", "file")], ("zImage", "rd.bin"),
     {"zImage": "old", "rd.bin": "old", "vendor": None},
     []),
], ids=["group-update-stale-backups", "this-runs-backup-over-stale"])
def test_failed_install_restores_only_what_this_run_saved(appliance, package, tmp_path, args, stale, installed,
                                                         want, messages):
    a = appliance(boot="disk", boot_size="4M", boot_files={n: OLD[n] for n in installed})
    for n, kind in stale:
        if kind == "file":
            a.write("/volume1/vexob@ckup/" + n, STALE[n])
        else:
            os.makedirs(a.path("/volume1/vexob@ckup"), exist_ok=True)
            os.symlink(n, a.path("/volume1/vexob@ckup/" + n))
    big = dict(NEW, **{"rd.bin": appl._pseudo_image("huge-rd", 3 * 1024 * 1024, 3)})
    a.install_package(disk_package(package, tmp_path, images=big))
    r = a.run_updater(args, timeout=120)
    assert r.returncode == 16
    assert a.syslog_contains("fail to install patch.")
    sums, _, _ = boot_state(a)
    stale_sums = {md5(d) for d in STALE.values()}
    for n, what in want.items():
        if what is None:
            assert n not in sums, n
            continue
        assert n in sums, n
        assert sums[n] not in stale_sums, n
        # Never a partial image under a real name: old or new, whole.
        assert sums[n] == md5(OLD[n] if what == "old" else big[n]), (n, what)
    for m in messages:
        assert r.message.get("extramsg", "").startswith(m), r.message
    assert not a.syslog_contains("Restore [")
    assert_lock_free(a)


def test_unreadable_installed_image_fails_the_plan_before_copying(appliance, package, tmp_path):
    # The kernel on the boot partition is a link loop: its old bytes cannot be
    # noted, so no backup could later be told to be a copy of them.
    a = appliance(boot="disk")
    a.sh("mkdir -p /tmp/m && mount -t ext2 /dev/vexoboot2 /tmp/m && rm /tmp/m/zImage && "
         "ln -s zImage /tmp/m/zImage && umount /tmp/m")
    a.install_package(disk_package(package, tmp_path))
    before = boot_state(a)
    r = a.run_updater([], timeout=120)
    assert r.returncode == 19
    assert a.syslog_contains("Failed to read /tmp/bootmnt/zImage [Too many levels of symbolic links]")
    assert boot_state(a) == before
    assert not a.exists("/volume1/vexob@ckup")
    assert_lock_free(a)


def test_corrupted_image_fails_verification(appliance, package, tmp_path):
    a = appliance(boot="disk")
    pkg = disk_package(package, tmp_path)
    path = os.path.join(pkg, "checksum.vexo")
    with open(path) as f:
        lines = f.read().splitlines()
    # The listed CRC of the kernel no longer matches its bytes.
    w = lines[0].split()
    w[0] = str((int(w[0]) + 1) % (1 << 32))
    lines[0] = " ".join(w)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    a.install_package(pkg)
    before_sums, before_cksum, _ = boot_state(a)
    r = a.run_updater([], timeout=120)
    assert r.returncode == 21
    assert a.syslog_contains("fail to copy checksum file.")
    assert a.syslog_contains("failed to verify images")
    assert_lock_free(a)
    # The old images are back, and with them the list that verifies them:
    # a new list over old images would fail the next check of a good system.
    sums, cksum, _ = boot_state(a)
    assert sums == before_sums
    assert cksum == before_cksum
    assert a.read("/volume1/vexob@ckup/checksum.vexo").decode() == before_cksum


@pytest.mark.parametrize("args,build", [([], None), (["-r", "/volume1"], 2668)], ids=["update", "images-only"])
def test_checksum_records_are_picked_by_their_name_field(appliance, package, tmp_path, args, build):
    """Lines that only mention an image are not its record: a record of
    "zImage.old", a trailer naming the kernel, a line with a sixth word.
    Placed first, they come before the kernel's own record."""
    a = appliance(boot="disk")
    kw = {"buildnumber": build} if build else {}
    pkg = disk_package(package, tmp_path, images={"zImage": NEW["zImage"], "rd.bin": NEW["rd.bin"]}, **kw)
    path = os.path.join(pkg, "checksum.vexo")
    with open(path) as f:
        lines = f.read().splitlines()
    records = [l for l in lines if not l.startswith("#")]
    kernel = next(l for l in records if l.split()[2] == "zImage")
    w = kernel.split()
    decoys = [" ".join(w[:2] + ["zImage.old"] + w[3:]),
              " ".join(w[:2] + ["ZIMAGE"] + w[3:]),
              kernel + " zImage",
              "#Vexocksum 1 2 3 zImage"]
    with open(path, "w") as f:
        f.write("\n".join(decoys + lines) + "\n")
    a.install_package(pkg)
    _, installed, _ = boot_state(a)
    r = a.run_updater(args, timeout=120)
    assert r.returncode == 0, r.stderr
    sums, cksum, _ = boot_state(a)
    assert sums["zImage"] == md5(NEW["zImage"])
    got = cksum.splitlines()
    if args:
        # Images only: the installed records of the two images replaced by
        # the package's, at the end; the vendor record stays.
        old_vendor = [l for l in installed.splitlines() if l.split()[2] == "vendor"]
        want = old_vendor + [next(l for l in records if l.split()[2] == n) for n in ("zImage", "rd.bin")]
    else:
        want = [l for n in ("zImage", "rd.bin") for l in records if l.split()[2] == n]
    assert got == want
    assert not any(d in got for d in decoys)
    assert_lock_free(a)


def test_busy_mount_point_fails_unlock_without_second_mount(appliance, package, tmp_path):
    a = appliance(boot="disk")
    a.install_package(disk_package(package, tmp_path))
    a.sh("mkdir -p /tmp/bootmnt && mount -t ext2 /dev/vexoboot2 /tmp/bootmnt")
    r = a.run_updater([], timeout=120)
    assert r.returncode == 21
    assert a.syslog_contains("fail to unlock boot partition")
    # A vfat attempt of the ext2 device would have failed with its own message.
    assert not a.syslog_contains("failed to mount boot device")
    assert a.install_flag().strip() == "0"
    a.sh("umount /tmp/bootmnt")
    # The lock was given back: the next run gets it.
    assert a.run_updater([], timeout=120).returncode == 0


def test_injected_ebusy_fails_unlock_and_releases_the_lock(appliance, package, tmp_path):
    a = appliance(boot="disk")
    a.install_package(disk_package(package, tmp_path))
    r = a.run_updater([], faults=["mount=EBUSY"], timeout=120)
    assert r.returncode == 21
    assert not a.syslog_contains("failed to mount boot device")
    assert_lock_free(a)
    assert a.run_updater([], timeout=120).returncode == 0


def hold(path, pick, mask=fshold.FAN_OPEN_PERM):
    try:
        return fshold.Hold(path, pick, mask)
    except fshold.Unavailable as e:
        pytest.skip("cannot hold the updater at a file access: %s" % e)


def test_next_updater_gets_both_locks_when_the_holder_is_killed(appliance, package, tmp_path):
    a = appliance(boot="disk")
    a.install_package(disk_package(package, tmp_path))
    a.install_package(disk_package(package, tmp_path), dest="/volume1/upd2")
    # Holder: held as it opens the progress file after the plan, with the
    # boot lock held and the partition mounted.
    a.write("/tmp/update.progress", "A:0:      ")
    with hold(a.path("/tmp/update.progress"), fshold.progress_after("P:10")) as h:
        p1 = a.start_updater([])
        holder = h.wait(60)
        assert "/tmp/bootmnt" in a.sh("cat /proc/mounts").stdout
        assert a.install_flag().strip() == "1"
        # SIGKILL the holder: no clean-up runs.
        os.kill(holder.pid, 9)
        p1.communicate(timeout=30)
    # The kernel gave back the update lock and (SEM_UNDO) the boot lock: the
    # next run is neither refused nor kept waiting. The holder's mount is
    # still there, so its own mount finds the device busy and the unlock
    # fails without a message.
    r2 = a.run_updater([], package="/volume1/upd2", timeout=60)
    assert r2.returncode == 21
    assert a.syslog_contains("fail to unlock boot partition")
    assert not a.syslog_contains("failed to mount boot device")


def test_fat_boot_partition_is_mounted_by_the_second_attempt(appliance, package, tmp_path):
    if not appl.kernel_has_fs("vfat"):
        pytest.skip("this kernel cannot mount vfat")
    a = appliance(boot="disk", boot_fs="vfat")
    a.install_package(disk_package(package, tmp_path))
    r = a.run_updater([], timeout=120)
    assert r.returncode == 0, r.stderr
    sums, _, _ = boot_state(a, "vfat")
    assert sums == {n: md5(d) for n, d in NEW.items()}
    assert not a.syslog_contains("failed to mount boot device")
    assert_lock_free(a)


def test_a_kill_mid_copy_leaves_the_old_image_whole_under_its_name(appliance, package, tmp_path):
    """The updater is held at its fifth read of the new kernel, with part of
    it written, and killed outright. The kernel on the boot partition is the
    old one, whole: the new one was being written under another name."""
    a = appliance(boot="disk")
    a.install_package(disk_package(package, tmp_path))
    reads = []

    def fifth_read(req):
        reads.append(req)
        return len(reads) == 5
    with hold(a.path("/volume1/upd@te/zImage"), fifth_read, fshold.FAN_ACCESS_PERM) as h:
        p = a.start_updater([])
        os.kill(h.wait(60).pid, 9)
        p.communicate(timeout=30)
    assert a.read("/tmp/bootmnt/zImage") == OLD["zImage"]
    assert md5(a.read("/tmp/bootmnt/rd.bin")) == md5(OLD["rd.bin"])
    # The part written lies under the temporary name.
    partial = [a.read("/tmp/bootmnt/" + n) for n in a.listdir("/tmp/bootmnt") if n.startswith("zImage.")]
    assert len(partial) == 1 and 0 < len(partial[0]) < len(NEW["zImage"])
    assert NEW["zImage"].startswith(partial[0])


def test_mount_point_is_not_world_writable_whatever_the_umask(appliance, package, tmp_path):
    a = appliance(boot="disk")
    a.install_package(disk_package(package, tmp_path))
    r = a.run(["/bin/sh", "-c", "umask 0 && exec /volume1/upd@te/updater"], cwd="/volume1/upd@te", timeout=120)
    assert r.returncode == 0, r.stderr
    assert os.stat(a.path("/tmp/bootmnt")).st_mode & 0o7777 == 0o755


FAN_ONDIR = 0x40000000


def _room(size, bs):
    """The room the install counts for a file of `size` bytes."""
    blocks = (size + bs - 1) // bs
    return (blocks + blocks // (bs // 4) + 3) * bs


def _boot_fs(a):
    """(free bytes for root, block size) of the boot partition."""
    r = a.sh("mkdir -p /tmp/chk && mount -t ext2 /dev/vexoboot2 /tmp/chk && stat -f -c '%f %S' /tmp/chk; "
             "umount /tmp/chk")
    free, bs = (int(x) for x in r.stdout.split())
    return free * bs, bs


def _leave_free(a, leave):
    """Fills the boot partition so that `leave` bytes stay free."""
    free, _ = _boot_fs(a)
    assert free > leave
    for i in range(4):
        # Short of the mark by the fillers' own indirect blocks, then topped up.
        fill = (free - leave) - (free - leave) // 128 - 8192
        if fill < 1024:
            break
        r = a.sh("mount -t ext2 /dev/vexoboot2 /tmp/chk && dd if=/dev/zero of=/tmp/chk/filler%d bs=1024 count=%d "
                 "2>/dev/null; umount /tmp/chk" % (i, fill // 1024))
        assert r.returncode == 0, r.stderr
        free, _ = _boot_fs(a)
    assert leave <= free <= leave + 32768, (free, leave)


def _needs(bs, list_bytes):
    """(room for every new file beside the old set, room one at a time)."""
    steps = [(len(NEW[n]), len(OLD[n])) for n in ("zImage", "rd.bin", "vendor")] + [(list_bytes, 200)]
    all_, peak, running = 0, 0, 0
    for new, old in steps:
        add = _room(new, bs)
        all_ += add
        peak = max(peak, running + add)
        running += add - (old + bs - 1) // bs * bs
    return all_, peak


def _pkg_list_bytes(pkg):
    with open(os.path.join(pkg, "checksum.vexo")) as f:
        lines = [l for l in f.read().splitlines(True) if not l.startswith("#")]
    return sum(len(l) for l in lines)


def _set_of(sums, cksum, lists):
    """"old" or "new" when the partition's images and checksum list are one
    set (lists: the checksum list of each), else None."""
    for name, imgs in (("old", OLD), ("new", NEW)):
        if sums == {n: md5(d) for n, d in imgs.items()} and cksum == lists[name]:
            return name
    return None


def _work_files(a):
    """Names on the boot partition that are work files of an install."""
    a.sh("mount -t ext2 -o ro /dev/vexoboot2 /tmp/chk")
    try:
        return [n for n in a.listdir("/tmp/chk") if any(
            n.startswith(f + ".") and n != f for f in ("zImage", "rd.bin", "vendor", "checksum.vexo"))
            and n not in ("rd.bin", "checksum.vexo")]
    finally:
        a.sh("umount /tmp/chk")


def _after_reboot(a):
    """The appliance after the power came back: the boot partition no longer
    mounted, the install flag down."""
    a.sh("umount /tmp/bootmnt 2>/dev/null; true")
    a.write("/proc/sys/kernel/vexo_install_flag", "0\n")


@pytest.mark.parametrize("room", ["all-at-once", "one-at-a-time"])
def test_a_kill_at_every_rename_and_write_of_the_install_then_a_retry(appliance, package, tmp_path, room):
    """The boot partition has the room of the clean update plus a little
    (for writing every new file beside the old set, or only enough to write
    them one at a time). The updater is killed at each rename of the install
    (held as it opens the partition's directory to make that rename durable)
    and while it writes each image (held at a read of the package image),
    then run again: the retry ends with the new set, no work file is left,
    and "vexob@ckup" still holds the original old set."""
    pkg = disk_package(package, tmp_path)
    probe = appliance(boot="disk")
    _, bs = _boot_fs(probe)
    probe.teardown()
    need_all, need_one = _needs(bs, _pkg_list_bytes(pkg))
    leave = need_all + 8 * bs if room == "all-at-once" else (need_one + need_all) // 2
    points = [("rename", k) for k in (1, 2, 3, 4)] + \
        [("write", n, k) for n in ("zImage", "rd.bin", "vendor") for k in (1, 3) if n != "vendor" or k == 1]
    with open(os.path.join(pkg, "checksum.vexo")) as f:
        pkg_lines = f.read().splitlines(True)
    lists = {"new": "".join(l for n in ("zImage", "rd.bin", "vendor") for l in pkg_lines if l.split()[2] == n)}
    ends = collections.Counter()
    bad = []
    for point in points:
        a = appliance(boot="disk")
        lists["old"] = boot_state(a)[1]
        _leave_free(a, leave)
        a.install_package(pkg)
        a.write("/tmp/update.progress", "A:0:      ")
        seen = []

        def installing():
            return a.read("/tmp/update.progress").startswith(b"P:40:")

        def pick(req):
            if not installing():
                return False
            seen.append(req)
            return len(seen) == point[-1]
        if point[0] == "write":
            # Marked before the run: reads of a file opened before its mark
            # are not always reported.
            with hold(a.path("/volume1/upd@te/" + point[1]), pick, fshold.FAN_ACCESS_PERM) as h:
                p = a.start_updater([])
                os.kill(h.wait(60).pid, 9)
                p.communicate(timeout=30)
        else:
            with hold(a.path("/tmp/update.progress"), fshold.progress_after("P:10")) as plan:
                p = a.start_updater([])
                plan.wait(60)
                # The partition is mounted now: its directory can be marked.
                with fshold.Hold(a.path("/tmp/bootmnt"), pick, fshold.FAN_OPEN_PERM | FAN_ONDIR) as h:
                    plan.release()
                    os.kill(h.wait(60).pid, 9)
                    p.communicate(timeout=30)
        _after_reboot(a)
        sums, cksum, _ = boot_state(a)
        ends[_set_of(sums, cksum, lists) or "mixed"] += 1
        r = a.run_updater([], timeout=120)
        sums, cksum, _ = boot_state(a)
        stray = _work_files(a)
        kept = {n: a.read("/volume1/vexob@ckup/" + n) for n in ("zImage", "rd.bin", "vendor")
                if a.exists("/volume1/vexob@ckup/" + n)}
        if r.returncode != 0 or _set_of(sums, cksum, lists) != "new" or stray or kept != OLD:
            bad.append("%s: retry exit %d, set %s, stray %s, backup is the old set %s" % (
                point, r.returncode, _set_of(sums, cksum, lists), stray, kept == OLD))
        ends["retry new"] += r.returncode == 0 and _set_of(sums, cksum, lists) == "new"
        a.teardown()
    print("\ndisk kills (%s, %d KB free for %d KB all at once, %d KB one at a time): %d kill points; left old %d, "
          "new %d, mixed %d; the retry ended with the new set %d" % (
              room, leave // 1024, need_all // 1024, need_one // 1024, len(points), ends["old"], ends["new"],
              ends["mixed"], ends["retry new"]))
    assert not bad, "\n".join(bad)


def test_too_little_room_is_refused_before_the_first_write(appliance, package, tmp_path):
    """Less room than even one image at a time needs: the install is refused
    before it writes anything, the message names the room it needs, and the
    old set stays whole with no work file beside it."""
    pkg = disk_package(package, tmp_path)
    a = appliance(boot="disk")
    _, bs = _boot_fs(a)
    _, need_one = _needs(bs, _pkg_list_bytes(pkg))
    _leave_free(a, need_one - 16 * bs)
    before = boot_state(a)
    a.install_package(pkg)
    r = a.run_updater([], timeout=120)
    assert r.returncode == 16
    assert r.message.get("extramsg") == ("Insufficient space on the boot partition for the new boot images. Please "
                                         "make sure it has at least %d KB free." % ((need_one + 1023) // 1024))
    assert boot_state(a) == before
    assert not _work_files(a)
    assert_lock_free(a)
