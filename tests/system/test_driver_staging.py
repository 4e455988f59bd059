"""Staging of the root archive and the add-on archives, the system migration
image copies, and the run modes that skip parts of the update."""

import os
import re
import shutil
import subprocess
import threading

import pytest

import fshold
from driver_archives import slow_archive

PKG = "/volume1/upd@te"


@pytest.fixture(scope="module")
def big_archive(tmp_path_factory):
    d = tmp_path_factory.mktemp("archives")
    return slow_archive(str(d), 24)


def completes(r):
    assert r.returncode == 0, r.stderr
    assert r.progress == ("R", 0)
    assert "\tCongratulation!! The update has been completed!!\n" in r.log


def tree(base, files):
    for rel, data in files.items():
        p = os.path.join(base, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    return str(base)


def addon_trees(tmp_path):
    """An add-on directory holding "a/addon.spk" and an index database
    tree, for a package. Returns their paths."""
    pkgdir = tmp_path / "pkgs"
    os.makedirs(pkgdir / "a")
    (pkgdir / "a" / "addon.spk").write_bytes(b"addon")
    idx = tmp_path / "idx"
    os.makedirs(idx)
    (idx / "db").write_bytes(b"index")
    return str(pkgdir), str(idx)


def hold_first_open(a, path):
    """A hold (fshold) of the first program that opens `path` of the
    appliance; the test skips where the kernel offers none."""
    picked = []
    try:
        return fshold.Hold(a.path(path), lambda req: not picked and not picked.append(req))
    except fshold.Unavailable as e:
        pytest.skip("cannot hold the updater at a file access: %s" % e)


RECORD = re.compile(r"^[APCR]:-?\d+: {6,}$")


def run_read_like_the_ui(a, args):
    """Runs the updater while a thread reads the progress file like the UI:
    open, read, close, as fast as it can, without a lock. Returns the run's
    result, the number of reads and the set of texts read."""
    progress = a.path("/tmp/update.progress")
    reads, texts = [0], set()
    done = threading.Event()

    def reader():
        while not done.is_set():
            try:
                with open(progress, "rb") as f:
                    text = f.read().decode("ascii", "replace")
            except FileNotFoundError:
                continue
            reads[0] += 1
            texts.add(text)

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    try:
        r = a.run_updater(args)
    finally:
        done.set()
        t.join()
    return r, reads[0], texts


def copy_stage_values(texts):
    return {int(t.split(":")[1]) for t in texts if RECORD.match(t) and t.startswith("C:")}


def test_unpack_reports_rising_progress_and_readers_never_see_a_torn_record(appliance, package, big_archive):
    archive, tar_size = big_archive
    a = appliance(volumes=[("volume1", "512M")])
    a.install_package(package(extra={"hda1.tgz": archive},
                              version_extra={"extractsize": (tar_size + 1023) // 1024}))
    r, reads, texts = run_read_like_the_ui(a, ["-x"])
    bad = [t for t in texts if not RECORD.match(t)]
    unpack_read = copy_stage_values(texts)
    completes(r)
    assert reads > 1000 and bad == []
    unpack = [v for s, v in r.progress_seen if s == "C"]
    # The harness polls ten times a second and can miss the last records of
    # the copy stage; the reader thread reads thousands of times as often.
    assert unpack[0] == 0 and max(unpack_read) in (70, 100), sorted(unpack_read)
    mid = [v for v in unpack if 0 < v < 70]
    assert mid, r.progress_seen
    assert unpack == sorted(unpack)
    assert os.path.getsize(a.path("/volume1/VexoUpgrade.tar")) == tar_size
    assert a.exists(PKG + "/hda1.tgz")  # unpacked, not moved
    assert a.syslog_contains("Decompress hda1.tgz to VexoUpgrade.tar")


def test_moves_packed_archive_when_volume_lacks_room(appliance, package, tmp_path):
    a = appliance(volumes=[("volume1", "64M")])
    pkg = package(rootfs=tree(tmp_path / "root", {"etc/hostname": b"vexo\n"}),
                  version_extra={"extractsize": 60000})
    original = open(os.path.join(pkg, "hda1.tgz"), "rb").read()
    a.install_package(pkg)
    r = a.run_updater([])
    completes(r)
    assert a.read("/volume1/VexoUpgrade.tar.gz") == original
    assert not a.exists("/volume1/VexoUpgrade.tar")
    assert not a.exists(PKG + "/hda1.tgz")
    assert a.syslog_contains("Move hda1.tgz to VexoUpgrade.tar.gz")
    assert any(re.search(r"Require 70240 KB > free space \d+ KB", m) for m in a.syslog_messages(3))


def test_forced_unpack_on_full_volume_fails_and_stages_nothing(appliance, package, tmp_path):
    a = appliance(volumes=[("volume1", "4M"), ("volume2", "128M")])
    root = tree(tmp_path / "root", {"var/big": b"\0" * (12 << 20)})
    pkgdir = tmp_path / "pkgs"
    os.makedirs(pkgdir / "a")
    (pkgdir / "a" / "addon.spk").write_bytes(b"addon")
    a.install_package(package(rootfs=root, packages=str(pkgdir)), dest="/volume2/upd@te")
    # Left over by an earlier run: removed too.
    a.write("/volume1/VexoUpgrade.tar.gz", b"old")
    a.sh("mkdir -p /volume1/VexoUpgradePackages/x")
    r = a.run_updater(["-x", "-v", "/volume1"], package="/volume2/upd@te")
    assert r.returncode == 26
    assert r.progress == ("C", -26)
    assert r.log.endswith("\tFailed to accomplish the update! (errno = 26)\n")
    assert r.result_key == "error_patch"
    for name in ("VexoUpgrade.tar", "VexoUpgrade.tar.gz", "VexoUpgradePackages"):
        assert not a.exists("/volume1/" + name), name
    assert a.exists("/volume2/upd@te/packages/a/addon.spk")
    assert a.syslog_contains("Fail to move/extract hda1 and packages!!")
    assert a.syslog_contains("UPDTExecute(/usr/bin/xz -cd ")
    # The rollback step ran and removed the flash backup.
    assert not a.exists("/volume2/upd@te/b@ckup")


def test_packages_and_indexdb_without_root_archive(appliance, package, tmp_path):
    a = appliance()
    pkgdir = tmp_path / "pkgs"
    os.makedirs(pkgdir)
    (pkgdir / "one.spk").write_bytes(b"1" * 5000)
    idx = tmp_path / "idx"
    os.makedirs(idx)
    (idx / "db").write_bytes(b"index")
    a.install_package(package(packages=str(pkgdir), indexdb=str(idx)))
    r = a.run_updater([])
    completes(r)
    assert a.read("/volume1/VexoUpgradePackages/one.spk") == b"1" * 5000
    assert a.exists("/volume1/VexoUpgradeIndexdb.tgz")
    assert not a.exists(PKG + "/packages") and not a.exists(PKG + "/indexdb.tgz")
    assert not a.exists("/volume1/VexoUpgrade.tar") and not a.exists("/volume1/VexoUpgrade.tar.gz")


# A package directory on another file system than the volume: the staged
# names cannot be renamed there, so mv copies them. Its path is one argument
# to mv whatever it holds; the log shows the command as it always has.
ODD_PKG = "/volume2/up d'ate;$(touch pwned)"


def test_moves_across_file_systems_from_an_odd_package_directory(appliance, package, tmp_path):
    a = appliance(volumes=[("volume1", "64M"), ("volume2", "64M")])
    pkgdir, idx = addon_trees(tmp_path)
    pkg = package(rootfs=tree(tmp_path / "root", {"etc/hostname": b"vexo\n"}), packages=pkgdir, indexdb=idx,
                  version_extra={"extractsize": 60000})
    original = open(os.path.join(pkg, "hda1.tgz"), "rb").read()
    a.install_package(pkg, dest=ODD_PKG)
    r = a.run_updater(["-v", "/volume1"], package=ODD_PKG)
    completes(r)
    assert a.read("/volume1/VexoUpgrade.tar.gz") == original
    assert a.read("/volume1/VexoUpgradePackages/a/addon.spk") == b"addon"
    assert a.exists("/volume1/VexoUpgradeIndexdb.tgz")
    for name in ("hda1.tgz", "packages", "indexdb.tgz"):
        assert not a.exists(ODD_PKG + "/" + name), name
    for where in ("/", "/volume2", ODD_PKG, "/volume1"):
        assert not a.exists(where + "/pwned"), where


def test_failed_move_across_file_systems_is_logged_and_fails(appliance, package):
    a = appliance(volumes=[("volume1", "4M"), ("volume2", "64M")])
    # Incompressible and larger than the volume: the copy runs out of room.
    a.install_package(package(extra={"hda1.tgz": os.urandom(6 << 20)}, version_extra={"extractsize": 60000}),
                      dest=ODD_PKG)
    r = a.run_updater(["-v", "/volume1"], package=ODD_PKG)
    assert r.returncode == 26
    assert r.progress == ("C", -26)
    assert a.syslog_contains("UPDTExecute(/bin/mv -f %s/hda1.tgz /volume1/VexoUpgrade.tar.gz) fail." % ODD_PKG)
    assert a.syslog_contains("Fail to move/extract hda1 and packages!!")
    assert not a.exists("/volume1/VexoUpgrade.tar.gz")
    assert a.exists(ODD_PKG + "/hda1.tgz")
    for where in ("/", "/volume2", ODD_PKG, "/volume1"):
        assert not a.exists(where + "/pwned"), where


TOOLS = {"sbin/lvm": b"lvm", "usr/vexo/bin/spacetool": b"spacetool", "lib/modules/dm-mod.ko": b"ko",
         "etc/hostname": b"vexo\n"}


@pytest.mark.parametrize("marker,args,expected", [
    (True, ["-x"], True),
    (False, ["-x"], False),
    (True, [], True),          # room to unpack: unpacked, tools taken
])
def test_group_install_tools(appliance, package, tmp_path, marker, args, expected):
    a = appliance(files={"/tmp/lock.grinst": ""} if marker else {})
    a.install_package(package(rootfs=tree(tmp_path / "root", TOOLS)))
    r = a.run_updater(args)
    completes(r)
    for rel in ("sbin/lvm", "usr/vexo/bin/spacetool", "lib/modules/dm-mod.ko"):
        assert a.exists("/volume1/" + rel) == expected, rel
    assert not a.exists("/volume1/etc/hostname")
    assert a.syslog_contains("Get tools for group install") == expected


def test_group_tools_failures_log_the_tar_commands(appliance, package, tmp_path):
    # No module in the archive: logged, the update goes on. No lvm either:
    # the staging fails. Both name the tar command the system's way.
    cmd = "/bin/tar -xf /volume1/VexoUpgrade.tar -C /volume1 "
    no_module = {k: v for k, v in TOOLS.items() if k != "lib/modules/dm-mod.ko"}
    a = appliance(files={"/tmp/lock.grinst": ""})
    a.install_package(package(rootfs=tree(tmp_path / "a", no_module)))
    completes(a.run_updater([]))
    assert a.exists("/volume1/sbin/lvm")
    assert a.syslog_contains(" failed to execute cmd=[%slib/modules/dm-mod.ko]" % cmd)

    b = appliance(files={"/tmp/lock.grinst": ""})
    b.install_package(package(rootfs=tree(tmp_path / "b", {"etc/hostname": b"vexo\n"})))
    r = b.run_updater([])
    assert r.returncode != 0
    assert b.syslog_contains("UPDTExecute(%ssbin/lvm usr/vexo/bin/spacetool) fail." % cmd)


def test_no_tools_when_archive_is_moved(appliance, package, tmp_path):
    a = appliance(files={"/tmp/lock.grinst": ""}, volumes=[("volume1", "32M")])
    a.install_package(package(rootfs=tree(tmp_path / "root", TOOLS), version_extra={"extractsize": 40000}))
    completes(a.run_updater([]))
    assert a.exists("/volume1/VexoUpgrade.tar.gz")
    assert not a.exists("/volume1/sbin/lvm")


def md0_listing(a, path):
    r = a.sh("mkdir -p /mnt && mount /dev/md0 /mnt && ls /mnt%s; umount /mnt" % path)
    return r.stdout.split()


def test_system_migration_images(appliance, package):
    a = appliance()
    a.install_package(package(images={"zImage": b"k" * 1000, "rd.bin": b"r" * 1000}))
    completes(a.run_updater([]))
    assert sorted(md0_listing(a, "/.vexo/patch")) == ["VERSION", "rd.bin", "updater", "zImage"]
    assert a.syslog_contains("successfully backup image for System Migration in path (/tmpRoot/.vexo/patch).")


def test_failed_copy_of_rd_bin_keeps_zimage_and_succeeds(appliance, package):
    a = appliance()
    a.install_package(package(images={"zImage": b"k" * 1000}))
    completes(a.run_updater([]))
    assert md0_listing(a, "/.vexo/patch") == ["zImage"]
    assert a.syslog_contains("fail to backup image files. file(rd.bin), to path(/tmpRoot/.vexo/patch), "
                             "WEXITSTATUS()=1")


def test_group_update_skips_analysis_staging_and_migration(appliance, package, tmp_path):
    a = appliance()
    pkg = package(rootfs=tree(tmp_path / "root", {"etc/hostname": b"x"}), images={"zImage": b"z" * 5000})
    a.install_package(pkg)
    a.write(PKG + "/VERSION", "garbage")  # never read
    r = a.run_updater(["-g"])
    completes(r)
    assert a.exists(PKG + "/hda1.tgz")
    assert not a.exists("/volume1/VexoUpgrade.tar") and not a.exists("/volume1/VexoUpgrade.tar.gz")
    assert not a.syslog_contains("Original info before upgrade")
    assert not a.syslog_contains("fail to analyze")


def test_images_only_runs_migration_but_no_analysis_or_staging(appliance, package, tmp_path):
    a = appliance()
    a.install_package(package(rootfs=tree(tmp_path / "root", {"etc/hostname": b"x"})))
    a.write(PKG + "/VERSION", "garbage")
    r = a.run_updater(["-r", "/volume1"])
    completes(r)
    assert a.exists(PKG + "/hda1.tgz")
    assert a.syslog_contains("Original info before upgrade, vxosversion: 2668")


def test_unreadable_system_version_at_the_end(appliance, package):
    a = appliance()
    a.install_package(package())
    a.write("/etc.defaults/VERSION", 'majorversion="4"\n')
    r = a.run_updater(["-r", "/volume1"])
    assert r.returncode == 0
    assert r.progress == ("C", 0)
    assert "Congratulation" not in r.log
    assert not a.syslog_contains("Congratulation")


def ps(a):
    """[(pid, ppid, comm)] inside the appliance."""
    out = a.sh("ps -o pid,ppid,comm").stdout.splitlines()[1:]
    return [(int(p[0]), int(p[1]), p[2]) for p in (l.split() for l in out) if len(p) >= 3]


@pytest.mark.parametrize("victim", ["xz", "child"])
def test_unpack_ends_however_the_child_ends(appliance, package, big_archive, victim):
    archive, tar_size = big_archive
    a = appliance(volumes=[("volume1", "512M")])
    a.install_package(package(extra={"hda1.tgz": archive},
                              version_extra={"extractsize": (tar_size + 1023) // 1024}))
    killed = []

    def on_poll(rec):
        if killed or rec[0] != "C" or rec[1] <= 0:
            return
        procs = ps(a)
        if victim == "xz":
            pids = [p for p, _, c in procs if c == "xz"]
        else:
            # The process the updater forked for the unpack (which runs xz
            # itself, with the archive and the target as its descriptors).
            updaters = {p for p, _, c in procs if c == "updater"}
            pids = [p for p, pp, c in procs if pp in updaters]
        assert pids, procs
        a.sh("kill -9 %s" % " ".join(map(str, pids)))
        killed.extend(pids)

    p = a.start_updater(["-x"])
    r = a.finish_updater(p, ["-x"], timeout=300, on_poll=on_poll)
    assert killed
    assert r.returncode == 26 and r.progress == ("C", -26)
    assert not a.exists("/volume1/VexoUpgrade.tar")
    # Nothing of the unpack is left running.
    assert not [c for _, _, c in ps(a) if c in ("xz", "updater")]


def test_unpack_without_declared_size(appliance, package, tmp_path):
    a = appliance()
    a.install_package(package(rootfs=tree(tmp_path / "root", {"var/data": b"d" * (4 << 20)}),
                              version_extra={"extractsize": 0}))
    r = a.run_updater(["-x"])
    completes(r)
    assert os.path.getsize(a.path("/volume1/VexoUpgrade.tar")) > 4 << 20
    assert all(v in (0, 70, 100) for s, v in r.progress_seen if s == "C")


def test_relative_volume_failure_cleanup_removes_what_the_staging_used(appliance, package, tmp_path):
    # "-v .." from the package directory is /volume1; from "/", where the
    # argument-vector runner starts its children, it would be "/". (Disk
    # boot: the flash backup would not fit the small volume.)
    a = appliance(boot="disk", volumes=[("volume1", "8M")])
    root = tree(tmp_path / "root", {"var/big": b"\0" * (12 << 20)})
    a.install_package(package(rootfs=root, images={"zImage": b"K" * 3000, "rd.bin": b"R" * 3000}))
    a.sh("mkdir -p /volume1/VexoUpgradePackages/left /VexoUpgradePackages/decoy")
    r = a.run_updater(["-x", "-v", ".."])
    assert r.returncode == 26
    assert r.progress == ("C", -26)
    assert a.syslog_contains("Fail to move/extract hda1 and packages!!")
    assert not a.exists("/volume1/VexoUpgradePackages")
    assert not a.exists("/volume1/VexoUpgrade.tar")
    assert a.exists("/VexoUpgradePackages/decoy")


def test_relative_volume_stages_into_the_same_place(appliance, package, tmp_path):
    a = appliance()
    pkgdir = tmp_path / "pkgs"
    os.makedirs(pkgdir)
    (pkgdir / "one.spk").write_bytes(b"1" * 100)
    a.install_package(package(rootfs=tree(tmp_path / "root", {"etc/hostname": b"x\n"}), packages=str(pkgdir)))
    r = a.run_updater(["-x", "-v", ".."])
    completes(r)
    assert a.exists("/volume1/VexoUpgrade.tar")
    assert a.read("/volume1/VexoUpgradePackages/one.spk") == b"1" * 100


# Two updates without a reboot: the second package's root archive is the
# only one the next boot may find, whichever way each was staged.
@pytest.mark.parametrize("first,second", [(["-x"], []), ([], ["-x"])], ids=["unpacked-then-moved",
                                                                              "moved-then-unpacked"])
def test_second_update_leaves_only_its_own_root_archive(appliance, package, tmp_path, first, second):
    a = appliance(volumes=[("volume1", "64M")])
    for n, (args, build) in enumerate(((first, 3211), (second, 3300))):
        # Declared too large to unpack without -x: moved then.
        pkg = package(rootfs=tree(tmp_path / ("root%d" % n), {"etc/hostname": b"build %d\n" % build}),
                      buildnumber=build, version_extra={"extractsize": 60000})
        a.sh("rm -rf " + PKG)
        a.install_package(pkg)
        completes(a.run_updater(args))
    names = [n for n in a.listdir("/volume1") if n.startswith("VexoUpgrade.tar")]
    if second:
        assert names == ["VexoUpgrade.tar"]
        assert b"build 3300\n" in a.read("/volume1/VexoUpgrade.tar")
    else:
        assert names == ["VexoUpgrade.tar.gz"]
        assert a.read("/volume1/VexoUpgrade.tar.gz") == open(os.path.join(pkg, "hda1.tgz"), "rb").read()


def test_room_of_a_stale_root_archive_counts_as_free(appliance, package, tmp_path):
    a = appliance(volumes=[("volume1", "64M")])
    # Left by an update without a reboot since: 30 MiB the new one may use.
    a.write("/volume1/VexoUpgrade.tar", b"\0" * (30 << 20))
    a.install_package(package(rootfs=tree(tmp_path / "root", {"etc/hostname": b"new\n"}),
                              version_extra={"extractsize": 40000}))
    completes(a.run_updater([]))
    assert a.syslog_contains("Decompress hda1.tgz to VexoUpgrade.tar")
    assert b"new\n" in a.read("/volume1/VexoUpgrade.tar")
    assert not a.exists("/volume1/VexoUpgrade.tar.gz")


def test_unpack_progress_stays_within_its_share(appliance, package, big_archive):
    # Declared far smaller than it unpacks: the record must not pass the
    # unpack's share of the stage, let alone 100.
    archive, _ = big_archive
    a = appliance(volumes=[("volume1", "512M")])
    a.install_package(package(extra={"hda1.tgz": archive}, version_extra={"extractsize": 1}))
    r, _, texts = run_read_like_the_ui(a, ["-x"])
    completes(r)
    # The unpack's records (for seconds: the archive unpacks slowly) end at
    # its share, whatever the size measured against the one declared.
    records = copy_stage_values(texts)
    assert records and records <= {0, 70, 100}, sorted(records)


def test_copies_across_file_systems_are_synced_before_they_are_staged(appliance, package, tmp_path):
    # What the run does to files from the copy stage on, as strace shows it:
    # every file and directory copied from the package's file system is
    # synced before the rename that gives it its staged name, and the
    # volume directory after that rename, before success is told.
    if not shutil.which("strace"):
        pytest.skip("no strace on this machine")
    a = appliance(volumes=[("volume1", "64M"), ("volume2", "64M")])
    pkgdir, idx = addon_trees(tmp_path)
    xpkg = "/volume2/upd@te"
    a.install_package(package(extra={"hda1.tgz": os.urandom(1 << 20)}, packages=pkgdir, indexdb=idx,
                              version_extra={"extractsize": 60000}), dest=xpkg)
    hold = hold_first_open(a, xpkg + "/hda1.tgz")
    trace = str(tmp_path / "trace")
    with hold:
        p = a.start_updater(["-v", "/volume1"], package=xpkg)
        req = hold.wait(120)
        st = subprocess.Popen(["strace", "-f", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                               "-p", str(req.pid)], stderr=subprocess.PIPE, text=True)
        assert "attached" in st.stderr.readline()
        hold.release()
        r = a.finish_updater(p, ["-v", "/volume1"], timeout=180)
        st.wait(60)
    completes(r)
    lines = open(trace).read().splitlines()

    def synced_before_rename(source, target):
        ren = [i for i, l in enumerate(lines) if "rename" in l and '"%s"' % target in l and l.endswith("= 0")]
        assert len(ren) == 1, (target, lines)
        i = ren[0]
        copied = [l for l in lines[:i] if "fsync(" in l and ".VexoStaging." in l and l.split("<", 1)[1].split(">")[0]
                  .endswith(source)]
        assert copied, (source, lines)
        # The volume directory: the rename's target directory descriptor.
        vol_fd = lines[i].split(", ")[2].split("<")[0]
        assert any("fsync(%s<" % vol_fd in l for l in lines[i + 1:]), (target, lines)

    synced_before_rename("/hda1.tgz", "VexoUpgrade.tar.gz")
    synced_before_rename("/packages/a/addon.spk", "VexoUpgradePackages")
    synced_before_rename("/packages/a", "VexoUpgradePackages")
    synced_before_rename("/indexdb.tgz", "VexoUpgradeIndexdb.tgz")
    assert a.read("/volume1/VexoUpgradePackages/a/addon.spk") == b"addon"
