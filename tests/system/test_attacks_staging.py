"""The staging of the archives, the package VERSION and the status files
tried as an attacker would (the unprivileged account of test_attacks.py,
which can write the volumes, the package directory and /tmp): links
re-planted at the staged names while a package on another file system is
moved, the package directory swapped for a link while it is copied, a FIFO
swapped for VERSION, and status files planted before the run. Each case
ends as there: nothing written or moved outside where it belongs, no hang,
nothing left running, an honest result code."""

import os
import stat
import subprocess
import sys

import pytest

from appliance import parse_progress
from test_driver_staging import addon_trees, hold_first_open
from test_attacks import (PKG, SECRET, USER, VICTIM, as_user, completes, nothing_left, plant_ready, run,
                          run_plain, victim_intact)

XPKG = "/volume2/upd@te"  # a package on another file system than the volume
REBOOT = "Please reboot the system and upgrade immediately."

# Exchanges two names with renameat2(RENAME_EXCHANGE) until it is killed.
SWAP_LOOP = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(p) for p in sys.argv[1:3])
sys.stdout.write("ready\n")
sys.stdout.flush()
while True:
    libc.renameat2(-100, a, -100, b, 2)
"""


class Swapper:
    """Swaps two names of the appliance in a tight loop while it is entered.
    It runs outside the appliance on the appliance's paths, in place of the
    user, who owns the directory of both names and could do the same. On
    exit the names are put back as they were."""

    def __init__(self, a, first, second):
        self.first, self.second = a.path(first), a.path(second)
        self.ino = os.lstat(self.first).st_ino
        self.p = None

    def __enter__(self):
        self.p = subprocess.Popen([sys.executable, "-c", SWAP_LOOP, self.first, self.second],
                                  stdout=subprocess.PIPE)
        assert self.p.stdout.readline() == b"ready\n"
        return self

    def __exit__(self, *exc):
        self.p.kill()
        self.p.wait()
        self.p.stdout.close()
        if os.lstat(self.first).st_ino != self.ino:
            os.rename(self.first, self.first + ".x")
            os.rename(self.second, self.first)
            os.rename(self.first + ".x", self.second)
        return False


def addon_package(package, tmp_path, **options):
    pkgdir, idx = addon_trees(tmp_path)
    # Declared too large to unpack on the volume: the archive is moved.
    return package(packages=pkgdir, indexdb=idx, version_extra={"extractsize": 60000}, **options)


def stop_file_loop(a, body):
    """Runs `body` as the user in a loop until /tmp/stop-loop exists."""
    return as_user(a, "while [ ! -e /tmp/stop-loop ]; do %s; done" % body, wait=False)


def stop(a, p):
    a.write("/tmp/stop-loop", "")
    p.wait(60)


def no_work_directory_left(a, volume="/volume1"):
    left = [n for n in a.listdir(volume) if n.startswith(".Vexo")]
    assert not left, left


# ------------------------------------------- moves across file systems


def test_links_replanted_at_the_staged_names_during_a_move_across_file_systems(appliance, package, tmp_path):
    a = appliance(volumes=[("volume1", "64M"), ("volume2", "64M")])
    pkg = addon_package(package, tmp_path, extra={"hda1.tgz": os.urandom(2 << 20)})
    archive = open(os.path.join(pkg, "hda1.tgz"), "rb").read()
    plant_ready(a, pkg, dest=XPKG)
    a.sh("mkdir -p /etc/cron.d && chmod 0755 /etc/cron.d")
    # Every staged name a link into a root directory or at the victim, put
    # back the moment it is removed.
    loop = stop_file_loop(a, "ln -sfn /etc/cron.d /volume1/VexoUpgradePackages; "
                             "ln -sf %s /volume1/VexoUpgrade.tar.gz; "
                             "ln -sf %s /volume1/VexoUpgradeIndexdb.tgz" % (VICTIM, VICTIM))
    try:
        r = run(a, ["-v", "/volume1"], package=XPKG)
    finally:
        stop(a, loop)
    victim_intact(a)
    assert a.listdir("/etc/cron.d") == []
    # An honest outcome: the archive staged and gone from the package, or
    # the documented failure with the archive still there.
    if r.returncode == 0:
        completes(r)
        assert not a.exists(XPKG + "/hda1.tgz")
    else:
        assert r.returncode == 26 and r.progress == ("C", -26)
        assert a.read(XPKG + "/hda1.tgz") == archive
    # The add-ons are nowhere but in the package or staged (the user's
    # links may stand at the staged names again by now).
    staged = a.path("/volume1/VexoUpgradePackages")
    in_volume = not os.path.islink(staged) and os.path.exists(staged + "/a/addon.spk")
    assert in_volume != a.exists(XPKG + "/packages/a/addon.spk")
    no_work_directory_left(a)
    nothing_left(a)


def test_package_directory_swapped_for_a_link_while_it_is_copied(appliance, package, tmp_path):
    a = appliance(volumes=[("volume1", "64M"), ("volume2", "64M")])
    pkg = addon_package(package, tmp_path, extra={"hda1.tgz": os.urandom(2 << 20)})
    archive = open(os.path.join(pkg, "hda1.tgz"), "rb").read()
    plant_ready(a, pkg, dest=XPKG)
    # A root directory laid out like a package, and the user's link to it.
    a.sh("mkdir -p /usr/vexo/etc/packages && echo conf > /usr/vexo/etc/packages/root.conf && "
         "echo root > /usr/vexo/etc/hda1.tgz && echo idx > /usr/vexo/etc/indexdb.tgz")
    assert as_user(a, "ln -s /usr/vexo/etc /volume2/decoy").returncode == 0
    # Held as the copy stage opens the archive; from then on the package
    # directory's name and the link swap places without a pause.
    with hold_first_open(a, XPKG + "/hda1.tgz") as hold:
        p = a.start_updater(["-v", "/volume1"], package=XPKG)
        try:
            hold.wait(120)
            with Swapper(a, XPKG, "/volume2/decoy"):
                hold.release()
                r = a.finish_updater(p, ["-v", "/volume1"], timeout=180)
        finally:
            if p.poll() is None:
                a.kill_programs()
                p.communicate()
    # Root's directory is untouched; what was staged is the package's.
    assert a.read_text("/usr/vexo/etc/packages/root.conf") == "conf\n"
    assert a.read_text("/usr/vexo/etc/hda1.tgz") == "root\n"
    assert a.read_text("/usr/vexo/etc/indexdb.tgz") == "idx\n"
    completes(r)
    assert a.read("/volume1/VexoUpgrade.tar.gz") == archive
    assert a.read("/volume1/VexoUpgradePackages/a/addon.spk") == b"addon"
    for name in ("hda1.tgz", "packages", "indexdb.tgz"):
        assert not a.exists(XPKG + "/" + name), name
    no_work_directory_left(a)
    nothing_left(a)


@pytest.mark.parametrize("plant", ["link at the archive", "second name of a root-only file"])
def test_archive_that_is_no_plain_file_of_the_package_is_not_staged(appliance, package, tmp_path, plant):
    a = appliance(volumes=[("volume1", "64M"), ("volume2", "64M")])
    plant_ready(a, addon_package(package, tmp_path), dest=XPKG)
    if plant == "link at the archive":
        assert as_user(a, "cd %s && rm -f hda1.tgz && ln -s %s hda1.tgz" % (XPKG, VICTIM)).returncode == 0
    else:
        # The kernel may lack protected_hardlinks: made as root in the
        # user's place. The victim must be on the package's file system.
        a.write("/volume2/victim", SECRET, mode=0o600)
        a.sh("cd %s && rm -f hda1.tgz && ln /volume2/victim hda1.tgz" % XPKG)
    r = run(a, ["-v", "/volume1"], package=XPKG)
    assert r.returncode == 26 and r.progress == ("C", -26)
    assert a.syslog_contains("Fail to move/extract hda1 and packages!!")
    assert not a.exists("/volume1/VexoUpgrade.tar.gz")
    victim_intact(a)
    if plant != "link at the archive":
        st = os.lstat(a.path("/volume2/victim"))
        assert a.read("/volume2/victim") == SECRET and st.st_uid == 0 and st.st_mode & 0o777 == 0o600
    no_work_directory_left(a)
    nothing_left(a)


# ------------------------------------------------------ package VERSION


@pytest.mark.parametrize("plant", ["swapped in a loop", "planted"])
def test_fifo_for_the_package_version_ends_the_run(appliance, package, plant):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    assert as_user(a, "cd %s && mkfifo VERSION.fifo" % PKG).returncode == 0
    if plant == "planted":
        assert as_user(a, "cd %s && mv VERSION.fifo VERSION" % PKG).returncode == 0
        r = run(a)
    else:
        with Swapper(a, PKG + "/VERSION", PKG + "/VERSION.fifo"):
            r = run(a)
    # Either the file opened and checked was the package's VERSION, and all
    # of it came from there, or the run ends refusing what it found.
    if plant == "planted" or r.returncode != 0:
        assert r.returncode == 7 and r.progress == ("A", -7), r.progress
        assert a.syslog_contains("the file [%s/VERSION]" % PKG)
    else:
        completes(r)
    nothing_left(a)


def test_fifo_swapped_for_the_package_version_after_it_was_opened(appliance, package):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    with hold_first_open(a, PKG + "/VERSION") as hold:
        p = a.start_updater([])
        try:
            # Held in the first open of VERSION: the name becomes a FIFO
            # that no one will ever write.
            hold.wait(60)
            assert as_user(a, "cd %s && mv VERSION VERSION.real && mkfifo VERSION" % PKG).returncode == 0
            hold.release()
            r = a.finish_updater(p, [], timeout=60)
        finally:
            if p.poll() is None:
                a.kill_programs()
                p.communicate()
    # Every key came from the file that was opened: the analysis passed.
    completes(r)
    assert "\tUpgrade from version 4.1.0.2668 to version " in r.log
    nothing_left(a)


# --------------------------------------------------------- status files


def owned_by_root_alone(a, path):
    st = os.lstat(a.path(path))
    assert stat.S_ISREG(st.st_mode) and st.st_uid == 0 and st.st_nlink == 1, (path, st)
    assert st.st_mode & 0o7777 == 0o644, oct(st.st_mode)
    # The user can neither rewrite it nor put another file in its place.
    assert as_user(a, "printf 'R:0:      ' > %s" % path).returncode != 0
    assert as_user(a, "rm -f %s" % path).returncode != 0


@pytest.mark.parametrize("plant", ["user's files", "second names of a root-only file"])
def test_status_files_planted_before_the_run(appliance, package, plant):
    a = appliance()
    plant_ready(a, package(images={"zImage": b"z" * 3000}))
    if plant == "user's files":
        # A finished update for the UI before the run has begun.
        script = ("rm -f /tmp/update.progress /tmp/update.message && printf 'R:0:      ' > /tmp/update.progress "
                  "&& printf 'extramsg=\"done\"\\n' > /tmp/update.message && chmod 0666 /tmp/update.*")
        assert as_user(a, script).returncode == 0
    else:
        # Made as root in the user's place (protected_hardlinks may be off).
        a.sh("rm -f /tmp/update.progress /tmp/update.message && ln %s /tmp/update.progress && "
             "ln %s /tmp/update.message" % (VICTIM, VICTIM))
        if os.lstat(a.path(VICTIM)).st_nlink != 3:
            pytest.skip("/tmp and /etc are on different file systems here")
    # A driver buffer that cannot be reserved sets the message.
    assert run_plain(a, faults=["405:1=ENOMEM"]) == 23
    victim_intact(a)
    assert os.lstat(a.path(VICTIM)).st_nlink == 1
    owned_by_root_alone(a, "/tmp/update.progress")
    assert parse_progress(a.read_text("/tmp/update.progress")) == ("A", -23)
    owned_by_root_alone(a, "/tmp/update.message")
    assert a.message() == {"extramsg": REBOOT}
    assert SECRET.decode().strip() not in a.read_text("/tmp/update.message")
    nothing_left(a)
