"""Boot flash update through the real updater on the simulated appliance: the
plan, the re-partitioning, every write read back, the FIS directory, the
retry after a corrupted write and the rollback."""

import re

import appliance as appl

import pytest

import boot_flash_util as bfu

EB = bfu.EB


def run_update(appliance, package, tmp_path, faults=(), images=None, eb=EB):
    parts = bfu.small_parts(eb)
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=eb, flash_faults=list(faults))
    imgs = images or bfu.new_images(eb, parts)
    pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))
    a.install_package(pkg)
    return a, parts, imgs


def test_full_flash_update_resizes_writes_verifies_and_records(appliance, package, tmp_path):
    a, parts, imgs = run_update(appliance, package, tmp_path)
    original = a.flash_bytes()
    rc, records, err = bfu.run_with_progress_tape(a)
    assert rc == 0, err
    assert records[-1] == ("R", 0)

    expected = bfu.expected_after_resize(original, EB, parts, imgs)
    assert bfu.first_diff(a.flash_bytes(), expected) is None

    fis = {f.name: f for f in a.fis_directory()}
    assert fis["zImage"].size == 17 * EB and fis["zImage"].data_length == len(imgs["zImage"])
    assert fis["rd.gz"].flash_base == bfu.BASE + 19 * EB and fis["rd.gz"].size == 39 * EB
    assert fis["RedBoot"].data_length == len(imgs["RedBoot.msys"])

    assert a.syslog_contains("Skipping RedBoot.msys due to the checksum matches")
    assert a.syslog_contains("NEED RESIZE THE PARTITION")
    for part in ("zImage", "rd.gz", "vendor"):
        assert a.syslog_contains("Finish updating [%s]" % part)
    assert a.syslog_contains("skip updating [RedBoot]")

    # Progress of the write phase: 'P' values from 60 rising to 100, never back.
    start = records.index(("P", 60))
    ps = [v for (s, v) in records[start:] if s == "P"]
    assert ps[-1] == 100 and len(set(ps)) >= 20
    assert ps == sorted(ps)
    # Each written partition is read back after it is written.
    log = a.flash_log()
    kinds = [k for (k, dev, off, ln) in log if dev == "mtd1"]
    assert "write" in kinds and kinds.index("write") < len(kinds) - 1 - kinds[::-1].index("read")
    # The backup directory is gone after a successful run.
    assert not a.exists("/volume1/upd@te/b@ckup")


def test_one_corrupted_write_is_retried_and_ends_bit_exact(appliance, package, tmp_path):
    parts = bfu.small_parts(EB)
    # Count the writes of a clean run to corrupt the first write of the kernel.
    a, parts, imgs = run_update(appliance, package, tmp_path)
    original = a.flash_bytes()
    r = a.run_updater([])
    assert r.returncode == 0
    first_kernel_write = next(i for i, (k, dev, off, ln) in enumerate(
        [e for e in a.flash_log() if e[0] == "write"]) if dev == "mtd1") + 1
    a.teardown()

    a, parts, imgs = run_update(appliance, package, tmp_path, faults=["corrupt:%d" % first_kernel_write])
    assert a.flash_bytes() == original
    rc, records, err = bfu.run_with_progress_tape(a)
    assert rc == 0, err
    assert records[-1] == ("R", 0)
    assert bfu.first_diff(a.flash_bytes(), bfu.expected_after_resize(original, EB, parts, imgs)) is None
    assert a.syslog_contains("compare file")
    assert a.syslog_contains("Try to Erase MTD Partition(/dev/mtd1), [1/3]")
    # The kernel is the first partition written: after its failed verify the
    # progress drops back to 60 once, then rises to 100.
    start = records.index(("P", 60))
    ps = [v for (s, v) in records[start:] if s == "P"]
    drops = [i for i in range(1, len(ps)) if ps[i] < ps[i - 1]]
    assert len(drops) == 1 and ps[drops[0]] == 60
    assert ps[-1] == 100


def test_failing_partition_rolls_back_to_the_exact_old_chip(appliance, package, tmp_path):
    # Every write of the ramdisk device fails: three attempts, then rollback.
    a, parts, imgs = run_update(appliance, package, tmp_path)
    original = a.flash_bytes()
    fis_before = a.fis_directory()
    r = a.run_updater([])
    assert r.returncode == 0
    writes = [e for e in a.flash_log() if e[0] == "write"]
    rd_writes = [i + 1 for i, e in enumerate(writes) if e[1] == "mtd2"]
    a.teardown()

    faults = ["write:%d:EIO" % n for n in (rd_writes[0], rd_writes[0] + 1, rd_writes[0] + 2)]
    a, parts, imgs = run_update(appliance, package, tmp_path, faults=faults)
    r = a.run_updater([])
    assert r.returncode == 20, r.stderr
    assert r.progress == ("P", -20)
    assert a.syslog_contains("counts failed")
    assert a.syslog_contains("fail to patch new binaries!!")
    assert not a.syslog_contains("UPDTRollBack() fail")
    assert bfu.first_diff(a.flash_bytes(), original) is None
    assert a.fis_directory() == fis_before
    # The restore's messages are the rollback's and name it.
    msgs = a.syslog_messages(3)
    assert any(re.search(r"^updater:\d+\(UPDTRollBack\) VEXOMTDErasePartition\(/dev/mtd2\)\.\.\.$", m)
               for m in msgs)
    assert any(re.search(r"^UPDTRollBack\(\d+\): command=\[/bin/dd if=\".*/b@ckup/mtd_rd\.gz\" "
                         r"of=\"/dev/mtd2\" bs=131072\]$", m) for m in msgs)
    assert not a.syslog_contains("restore_one")


def test_rollback_that_cannot_write_is_reported(appliance, package, tmp_path):
    # Run 1: a clean update, to count the ramdisk's writes.
    a, parts, imgs = run_update(appliance, package, tmp_path)
    original = a.flash_bytes()
    assert a.run_updater([]).returncode == 0
    writes = [e for e in a.flash_log() if e[0] == "write"]
    first = next(i + 1 for i, e in enumerate(writes) if e[1] == "mtd2")
    a.teardown()
    wfaults = ["write:%d:EIO" % n for n in (first, first + 1, first + 2)]

    # Run 2: the ramdisk fails three times; find the rollback's first erase,
    # the first after the last injected failure.
    a, parts, imgs = run_update(appliance, package, tmp_path, faults=wfaults)
    assert a.run_updater([]).returncode == 20
    with open(a.flash_log_path) as f:
        raw = [line.split() for line in f if line.strip()]
    last_fail = max(i for i, w in enumerate(raw) if w[0] == "write" and w[1] == "mtd2" and "injected" in w)
    erases_before = sum(1 for w in raw[:last_fail] if w[0] == "erase")
    first_restore = next(w[1] for w in raw[last_fail:] if w[0] == "erase")
    assert first_restore == "mtd1"
    a.teardown()

    # Run 3: every attempt of the rollback's first restore (the kernel) fails
    # to erase.
    e = erases_before + 1
    faults = wfaults + ["erase:%d:EIO" % n for n in (e, e + 1, e + 2)]
    a, parts, imgs = run_update(appliance, package, tmp_path, faults=faults)
    r = a.run_updater([])
    assert r.returncode == 20
    assert r.progress == ("P", -20)
    assert a.syslog_contains("UPDTRollBack() fail")
    assert a.syslog_contains("UPDTRollBack: VEXOMTDErasePartition() fail")
    assert not a.syslog_contains("restore_one")
    # The other partitions were still restored: the ramdisk holds its old bytes.
    by = {p.name: p for p in parts}
    assert a.flash_partition("rd.gz")[:len(by["rd.gz"].image)] == by["rd.gz"].image
    # The flash is half restored: the backup, the only whole copy of the old
    # kernel, is kept and the log says where.
    assert a.syslog_contains("the flash is not known to be whole, the old partitions are kept in "
                             "/volume1/upd@te/b@ckup")
    for p in parts:
        want = bytes(original[p.offset:p.offset + p.size])
        assert a.read("/volume1/upd@te/b@ckup/mtd_" + p.name) == want, p.name


def _fis_offset(parts):
    return next(p.offset for p in parts if p.name == "FIS Directory")


def _corrupt_vendor_entry(a, parts, eb):
    """The vendor record claims one byte more data than its partition holds."""
    by = {p.name: p for p in parts}
    with open(a.chip_image, "r+b") as f:
        f.seek(_fis_offset(parts))
        block = bytearray(f.read(eb))
        v = by["vendor"]
        bfu.patch_fis(block, 0, eb, {"vendor": (bfu.BASE + v.offset, v.size, v.size + 1)})
        f.seek(_fis_offset(parts))
        f.write(block)


def _cksum_fails(a, parts, eb):
    a.write("/usr/bin/cksum", "#!/bin/sh\nexit 1\n", mode=0o755)


SMALL = 0x4000


@pytest.mark.parametrize("case", [
    # The vendor partition is fixed: it can never grow, so its image cannot
    # fit, whatever the others could give.
    "vendor-one-block-over",
    # A kept partition whose entry claims more data than its size.
    "corrupt-vendor-entry",
    # No partition has a spare block, and the boot loader changed too.
    "no-donor-changed-boot-loader",
    # The checksum of the boot loader's partition cannot be taken (a read
    # error on it), or the checksum tool fails: no answer either way.
    "boot-loader-read-error",
    "checksum-tool-fails",
])
def test_a_plan_that_cannot_be_carried_out_is_refused_before_any_write(appliance, package, tmp_path, case):
    eb = SMALL
    parts = bfu.small_parts(eb)
    by = {p.name: p for p in parts}
    imgs = bfu.new_images(eb, parts)
    faults, tamper = [], None
    if case == "vendor-one-block-over":
        imgs["vendor"] = appl._pseudo_image("big-vendor", by["vendor"].size + 1, 7)
    elif case == "corrupt-vendor-entry":
        del imgs["vendor"]
        tamper = _corrupt_vendor_entry
    elif case == "no-donor-changed-boot-loader":
        imgs["RedBoot.msys"] = appl._pseudo_image("new-RedBoot", eb + 5, 7)
        imgs["rd.bin"] = appl._pseudo_image("full-rd", by["rd.gz"].size, 7)
    else:
        imgs["RedBoot.msys"] = appl._pseudo_image("new-RedBoot", eb + 5, 7)
        if case == "boot-loader-read-error":
            # The FIS directory is read twice (count, then copy), each record
            # and the terminator; the next read is the checksum's of /dev/mtd0.
            faults = ["read:%d:EIO" % (2 * (len(parts) + 1) + 1)]
        else:
            tamper = _cksum_fails
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=eb, flash_faults=faults)
    a.install_package(package(images=imgs, rootfs=bfu.rootfs(tmp_path)))
    if tamper:
        tamper(a, parts, eb)
    original = a.flash_bytes()
    r = a.run_updater([])
    assert r.returncode == 19, r.stderr
    assert a.syslog_contains("fail to initialize patch info")
    assert a.flash_bytes() == original
    with open(a.flash_log_path) as f:
        changes = [l for l in f if l.split()[0] in ("erase", "write") or
                   any(w in l for w in ("PARTSIZE", "FISENTRY", "MEMUNLOCK"))]
    assert changes == []
    if case == "boot-loader-read-error":
        assert any(l.startswith("read mtd0 0x0 ") and "FAIL EIO injected" in l for l in open(a.flash_log_path))


def test_rollback_restores_only_what_this_run_changed(appliance, package, tmp_path):
    """The kernel fails all three attempts: the rollback puts back the kernel
    and the ramdisk whose first block the grown kernel took, never the vendor
    partition that was not touched."""
    eb = SMALL
    parts = bfu.small_parts(eb)
    imgs = bfu.new_images(eb, parts)
    pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=eb)
    a.install_package(pkg)
    assert a.run_updater([]).returncode == 0
    first = next(i + 1 for i, e in enumerate([e for e in a.flash_log() if e[0] == "write"]) if e[1] == "mtd1")
    a.teardown()
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=eb,
                  flash_faults=["write:%d:EIO" % n for n in (first, first + 1, first + 2)])
    a.install_package(pkg)
    original = a.flash_bytes()
    r = a.run_updater([])
    assert r.returncode == 20
    assert a.flash_bytes() == original
    erased = [dev for (k, dev, off, ln) in a.flash_log() if k == "erase"]
    assert erased == ["mtd1"] * 3 + ["mtd1", "mtd2"]
    assert a.syslog_contains("UPDTRollBack: skip recoverying [vendor]")
    assert not a.exists("/volume1/upd@te/b@ckup")


def test_a_backup_read_wrong_is_read_again_before_anything_is_erased(appliance, package, tmp_path):
    """One read of the ramdisk's backup returns a flipped bit. The backup is
    compared with its partition before the first erase and taken again, so
    when the ramdisk then fails all three attempts the rollback restores the
    true old bytes (a wrong backup would have been "restored" and passed
    its own read-back)."""
    eb = SMALL
    parts = bfu.small_parts(eb)
    imgs = bfu.new_images(eb, parts)
    pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=eb)
    a.install_package(pkg)
    assert a.run_updater([]).returncode == 0
    log = a.flash_log()
    reads = [e for e in log if e[0] == "read"]
    backup_read = next(i + 1 for i, e in enumerate(reads) if e[1] == "mtd2") + 3
    writes = [e for e in log if e[0] == "write"]
    first = next(i + 1 for i, e in enumerate(writes) if e[1] == "mtd2")
    a.teardown()
    faults = ["readcorrupt:%d" % backup_read] + ["write:%d:EIO" % n for n in (first, first + 1, first + 2)]
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=eb, flash_faults=faults)
    a.install_package(pkg)
    original = a.flash_bytes()
    r = a.run_updater([])
    assert r.returncode == 20
    assert "corrupt" in open(a.flash_log_path).read()
    assert a.syslog_contains("backup /volume1/upd@te/b@ckup/mtd_rd.gz differs from /dev/mtd2")
    assert not a.syslog_contains("UPDTRollBack() fail")
    assert bfu.first_diff(a.flash_bytes(), original) is None


def test_a_wrong_read_of_an_unchanged_boot_loader_does_not_rewrite_it(appliance, package, tmp_path):
    """The first read of the boot loader partition (its checksum against
    the package's image) comes back with a flipped bit: the loader is read
    again, found unchanged and never erased or written."""
    a, parts, imgs = run_update(appliance, package, tmp_path)
    assert a.run_updater([]).returncode == 0
    reads = [e for e in a.flash_log() if e[0] == "read"]
    first = next(i for i, (k, dev, off, ln) in enumerate(reads) if dev == "mtd0") + 1
    a.teardown()

    a, parts, imgs = run_update(appliance, package, tmp_path, faults=["readcorrupt:%d" % first])
    original = a.flash_bytes()
    r = a.run_updater([])
    assert r.returncode == 0, r.stderr
    assert [e for e in a.flash_log() if e[0] == "read"][first - 1][1] == "mtd0"
    assert a.syslog_contains("Skipping RedBoot.msys due to the checksum matches")
    assert not [e for e in a.flash_log() if e[1] == "mtd0" and e[0] in ("erase", "write")]
    assert bfu.first_diff(a.flash_bytes(), bfu.expected_after_resize(original, EB, parts, imgs)) is None
