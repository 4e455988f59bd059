"""One update at a time, on both boot kinds: while an update runs (held at
a known point of its run: inside the flash backup, at its first erase, or
with the disk boot partition mounted under the boot lock), a second one is
refused at once with its result code and message, touches none of the
first one's files, and the first one then ends exactly as it would alone."""

import os

import pytest

import boot_flash_util as bfu
import fshold
import test_boot_disk as tbd
from test_attacks import FlashHold

EB = bfu.EB
SECOND = "/volume1/upd2"


def _tree(a, path):
    """{relative name: bytes} of the files under a sandbox directory."""
    out = {}
    root = a.path(path)
    for d, _, files in os.walk(root):
        for n in files:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


@pytest.mark.parametrize("boot,hold", [
    ("flash", "parthold:1"),   # the first one is backing up the kernel partition
    ("flash", "erasehold:1"),  # backup done, nothing erased yet
    ("disk", "P:10"),          # boot partition mounted, boot lock held, plan made
])
def test_a_second_update_is_refused_while_one_runs(appliance, package, tmp_path, boot, hold):
    if boot == "flash":
        parts = bfu.small_parts(EB)
        imgs = bfu.new_images(EB, parts)
        a = appliance(boot="flash", flash_parts=parts, flash_erase_size=EB, flash_faults=[hold])
        pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))
    else:
        a = appliance(boot="disk")
        pkg = tbd.disk_package(package, tmp_path)
    a.install_package(pkg)
    a.install_package(pkg, dest=SECOND)
    original = a.flash_bytes() if boot == "flash" else None

    def second_run():
        before = _tree(a, "/volume1/upd@te")
        r = a.run_updater([], package=SECOND, timeout=60)
        return r, before, _tree(a, "/volume1/upd@te")

    def refused(outcome):
        r, before, after = outcome
        assert r.returncode == 41, r.stderr
        assert r.result_key == "error_apply_lock"
        assert r.message.get("extramsg") == "Another update is in progress. Please wait until it has finished."
        assert a.syslog_contains("another update is running")
        # Nothing of the first run's was touched, and the second made nothing.
        assert after == before
        assert not os.path.exists(a.path(SECOND + "/b@ckup"))

    if boot == "flash":
        # The simulator stops itself at the held operation; a second run that
        # touched the flash would wait there too and never come back.
        with FlashHold(a, second_run) as h:
            r1 = a.run_updater([], timeout=120)
        assert h.fired
        refused(h.result)
        assert r1.returncode == 0, r1.stderr
        expected = bfu.expected_after_resize(original, EB, parts, imgs)
        assert bfu.first_diff(a.flash_bytes(), expected) is None
    else:
        a.write("/tmp/update.progress", "A:0:      ")
        try:
            h = fshold.Hold(a.path("/tmp/update.progress"), fshold.progress_after(hold))
        except fshold.Unavailable as e:
            pytest.skip("cannot hold the updater at a file access: %s" % e)
        with h:
            p = a.start_updater([])
            h.wait(60)
            assert "/tmp/bootmnt" in a.sh("cat /proc/mounts").stdout
            # A second run that waited for the boot lock would not come back.
            refused(second_run())
            h.release()
            r1 = a.finish_updater(p, [], timeout=120)
        assert r1.returncode == 0, r1.stderr
        sums, _, _ = tbd.boot_state(a)
        assert sums == {n: tbd.md5(d) for n, d in tbd.NEW.items()}
        tbd.assert_lock_free(a)
    # The lock went with the first run: the next update is not refused.
    r3 = a.run_updater([], package=SECOND, timeout=120)
    assert r3.returncode != 41
