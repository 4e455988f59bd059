"""The flash update's fault matrix: a full update with re-partitioning is run
once per operation it performs on the flash (every erase, write, read and
ioctl of a clean run, from the simulator's operation log), with that one
operation failing with EIO, and once per write with that write silently
corrupted. Each run must end either with exit 0 and the chip holding exactly
the expected new images and FIS directory, or with a documented result code
and the chip holding exactly its original bytes and FIS directory."""

import collections
import os

import appliance as appl
import boot_flash_util as bfu

# A small erase block keeps the number of operations (and runs) moderate.
EB = 0x4000
# Result codes of a failed flash update that leaves the flash as it was:
# partition info (18), plan (19), backup (15), writing + rollback (20).
DOCUMENTED = {15, 18, 19, 20}


def test_every_fault_point_ends_in_new_or_exact_old(appliance, package, tmp_path):
    parts = bfu.small_parts(EB)
    imgs = bfu.new_images(EB, parts)
    pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))

    teardown_errors = []

    def one_run(faults):
        a = appliance(boot="flash", flash_parts=parts, flash_erase_size=EB, flash_faults=faults)
        try:
            a.install_package(pkg)
            original = a.flash_bytes()
            r = a.run_updater([])
            with open(a.flash_log_path) as f:
                kinds = [line.split()[0] for line in f if line.strip()]
            return r, original, a.flash_bytes(), kinds, a.syslog_messages(3)
        finally:
            try:
                a.teardown()
            except appl.ApplianceError as e:
                # The harness could not tear this sandbox down cleanly; keep
                # going and report it with the run's fault point.
                teardown_errors.append("%s: %s" % (faults, e))

    r, original, final, log, _ = one_run([])
    assert r.returncode == 0, r.stderr
    expected_new = bfu.expected_after_resize(original, EB, parts, imgs)
    assert bfu.first_diff(final, expected_new) is None

    # Every operation kind of the log, ioctls included (their arguments are
    # request names, so they are counted from the raw lines).
    counts = collections.Counter(log)
    points = []
    for kind in ("erase", "write", "read", "ioctl"):
        points += ["%s:%d:EIO" % (kind, n) for n in range(1, counts[kind] + 1)]
    points += ["corrupt:%d" % n for n in range(1, counts["write"] + 1)]

    outcome = collections.Counter()
    by_code = collections.Counter()
    bad = []
    for spec in points:
        r, original, final, log, msgs = one_run([spec])
        if r.returncode == 0 and final == expected_new:
            outcome["new"] += 1
        elif r.returncode in DOCUMENTED and final == original:
            outcome["old"] += 1
            by_code[r.returncode] += 1
        else:
            what = "new" if r.returncode == 0 else "old"
            diff = bfu.first_diff(final, expected_new if r.returncode == 0 else original)
            bad.append("%s: exit %d, chip not %s (%s)" % (spec, r.returncode, what, diff))

    summary = ("fault points tried: %d (erase %d, write %d, read %d, ioctl %d, corrupt %d); "
               "ended new: %d; ended old: %d %s; neither: %d" % (
                   len(points), counts["erase"], counts["write"], counts["read"], counts["ioctl"],
                   counts["write"], outcome["new"], outcome["old"], dict(sorted(by_code.items())), len(bad)))
    if teardown_errors:
        summary += "; teardown problems: %s" % "; ".join(teardown_errors)
    print("\n" + summary)
    report = os.environ.get("VEXO_FAULT_REPORT")
    if report:
        with open(report, "w") as f:
            f.write(summary + "\n" + "\n".join(bad) + "\n")
    assert not bad, "\n".join(bad[:20])


def test_a_fault_during_the_rollback_still_ends_in_the_exact_old_chip(appliance, package, tmp_path):
    """The ramdisk fails three times, so the update rolls back; on top of that,
    one operation of the rollback fails (or one of its writes is corrupted).
    The rollback reads back what it restores and retries, so each run must
    still end with result 20 and the original chip; a rollback that gives up
    must say "UPDTRollBack() fail"."""
    parts = bfu.small_parts(EB)
    imgs = bfu.new_images(EB, parts)
    pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))

    def one_run(faults):
        a = appliance(boot="flash", flash_parts=parts, flash_erase_size=EB, flash_faults=faults)
        try:
            a.install_package(pkg)
            original = a.flash_bytes()
            r = a.run_updater([])
            with open(a.flash_log_path) as f:
                lines = [line.split() for line in f if line.strip()]
            return r, original, a.flash_bytes(), lines, a.syslog_contains("UPDTRollBack() fail")
        finally:
            try:
                a.teardown()
            except appl.ApplianceError:
                pass

    r, _, _, lines, _ = one_run([])
    assert r.returncode == 0
    writes = [w for w in lines if w[0] == "write"]
    first = next(i + 1 for i, w in enumerate(writes) if w[1] == "mtd2")
    wfaults = ["write:%d:EIO" % n for n in (first, first + 1, first + 2)]

    r, original, final, lines, failed = one_run(wfaults)
    assert r.returncode == 20 and final == original and not failed
    last = max(i for i, w in enumerate(lines) if w[0] == "write" and w[1] == "mtd2")
    before = collections.Counter(w[0] for w in lines[:last + 1])
    total = collections.Counter(w[0] for w in lines)
    points = []
    for kind in ("erase", "write", "read", "ioctl"):
        points += ["%s:%d:EIO" % (kind, n) for n in range(before[kind] + 1, total[kind] + 1)]
    points += ["corrupt:%d" % n for n in range(before["write"] + 1, total["write"] + 1)]
    assert points

    outcome = collections.Counter()
    bad = []
    for spec in points:
        r, original, final, _, failed = one_run(wfaults + [spec])
        if r.returncode == 20 and final == original and not failed:
            outcome["old"] += 1
        elif r.returncode == 20 and failed:
            outcome["reported"] += 1
        else:
            bad.append("%s: exit %d, %s" % (spec, r.returncode, bfu.first_diff(final, original)))
    summary = ("rollback fault points tried: %d; ended exact old: %d; rollback failure reported: %d; "
               "neither: %d" % (len(points), outcome["old"], outcome["reported"], len(bad)))
    print("\n" + summary)
    report = os.environ.get("VEXO_FAULT_REPORT")
    if report:
        with open(report, "a") as f:
            f.write(summary + "\n" + "\n".join(bad) + "\n")
    assert not bad, "\n".join(bad[:20])
