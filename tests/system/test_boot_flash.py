"""Boot flash update through the real updater on the simulated appliance: the
plan, the re-partitioning, every write read back, the FIS directory, the
retry after a corrupted write and the rollback."""

import re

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
    assert a.run_updater([]).returncode == 0
    writes = [e for e in a.flash_log() if e[0] == "write"]
    first = next(i + 1 for i, e in enumerate(writes) if e[1] == "mtd2")
    a.teardown()
    wfaults = ["write:%d:EIO" % n for n in (first, first + 1, first + 2)]

    # Run 2: the ramdisk fails three times; find the rollback's first erase.
    a, parts, imgs = run_update(appliance, package, tmp_path, faults=wfaults)
    assert a.run_updater([]).returncode == 20
    log = a.flash_log()
    last_fail = max(i for i, e in enumerate(log) if e[0] == "write" and e[1] == "mtd2")
    erases_before = sum(1 for e in log[:last_fail] if e[0] == "erase")
    a.teardown()

    # Run 3: every attempt of the rollback's first restore fails to erase.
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
