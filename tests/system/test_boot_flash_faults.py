"""The flash update's fault matrix. Two packages: the kernel growing by one
block (the ramdisk gives it and moves up), and the boot loader changed and
growing too (both take a block from the ramdisk). For each, a clean run
gives the operation log; then the update is run once per fault point:

- every operation failing (EIO), every write and every read corrupted, every
  erase and write reporting success but doing nothing, every read and write
  cut short: each run must end with exit 0 and exactly the expected new
  chip, or with a documented result code and exactly the original chip;
- the same step failing on two attempts in a row (must end new) and on all
  three (must end old), per partition written and per kind of step;
- every operation of the rollback (after the ramdisk failed three times);
- a power cut (the simulator stops the appliance dead, chip as it is) at
  every erase and write: reported per cut point as what the boot loader
  finds through the FIS directory as written (old, new or neither) and
  whether the backup on the volume restores the original chip.

The default run takes a few fault points of each kind, evenly spaced over
the run (first and last included), and the repeated-attempt chains of the
kernel only; VEXO_FAULT_MATRIX=full runs every point. Each test prints its figures;
VEXO_FAULT_REPORT=FILE appends them to FILE."""

import collections
import os
import time

import pytest

import appliance as appl
import boot_flash_util as bfu

# A small erase block keeps the number of operations (and runs) moderate.
EB = 0x4000
FULL = os.environ.get("VEXO_FAULT_MATRIX") == "full"
# Result codes of a failed flash update that leaves the flash as it was:
# partition info (18), plan (19), backup (15), writing + rollback (20).
DOCUMENTED = {15, 18, 19, 20}


def _scenario(name):
    """(images, layout of the written partitions) of a package."""
    parts = bfu.small_parts(EB)
    by = {p.name: p for p in parts}
    imgs = bfu.new_images(EB, parts)
    z, rd, v = by["zImage"], by["rd.gz"], by["vendor"]
    if name == "kernel-grows":
        layout = {"zImage": (z.offset, z.size + EB, "zImage"),
                  "rd.gz": (rd.offset + EB, rd.size - EB, "rd.bin"),
                  "vendor": (v.offset, v.size, "vendor")}
    else:
        # The boot loader changed and is one byte over its two blocks; the
        # kernel one byte over its sixteen. The ramdisk gives both a block.
        imgs["RedBoot.msys"] = appl._pseudo_image("new-RedBoot", by["RedBoot"].size + 1, 7)
        del imgs["vendor"]
        layout = {"RedBoot": (0, by["RedBoot"].size + EB, "RedBoot.msys"),
                  "zImage": (z.offset + EB, z.size + EB, "zImage"),
                  "rd.gz": (rd.offset + 2 * EB, rd.size - 2 * EB, "rd.bin")}
    return parts, imgs, layout


SCENARIOS = ["kernel-grows", "loader-and-kernel-grow"]


class Matrix:
    """Runs of one package on fresh appliances."""

    def __init__(self, appliance, package, tmp_path, scenario):
        self.appliance = appliance
        self.parts, self.imgs, self.layout = _scenario(scenario)
        self.pkg = package(images=self.imgs, rootfs=bfu.rootfs(tmp_path))
        self.runs = 0
        self.t0 = time.monotonic()
        self.teardown_errors = []
        r = self.run([])
        assert r.returncode == 0, r.stderr
        self.original = r.original
        self.expected = bfu.expected_after(self.original, EB, self.parts, self.imgs, self.layout)
        assert bfu.first_diff(r.final, self.expected) is None
        self.clean = r.lines

    def run(self, faults, syscall_faults=(), prepare=None, then=()):
        """One run with the flash faults `faults`; then, on the same
        appliance (the flash powered off and on in between, as after a power
        cut), one more run of the same package per fault list of `then`,
        their results in r.next."""
        a = self.appliance(boot="flash", flash_parts=self.parts, flash_erase_size=EB, flash_faults=faults)
        try:
            a.install_package(self.pkg)
            if prepare:
                prepare(a)
            original = a.flash_bytes()
            r = self._collect(a, a.run_updater([], faults=syscall_faults))
            r.original = original
            r.next = []
            for more in then:
                a.restart_flash(faults=more)
                r.next.append(self._collect(a, a.run_updater([])))
            return r
        finally:
            self.runs += 1
            try:
                a.teardown()
            except appl.ApplianceError as e:
                self.teardown_errors.append("%s: %s" % (faults, e))

    @staticmethod
    def _collect(a, r):
        r.final = a.flash_bytes()
        with open(a.flash_log_path) as f:
            r.lines = [line.split() for line in f if line.strip()]
        r.rollback_failed = a.syslog_contains("UPDTRollBack() fail")
        bdir = "/volume1/upd@te/b@ckup"
        r.backup = {n: a.read(bdir + "/" + n) for n in a.listdir(bdir)} if a.exists(bdir) else None
        r.leftovers = sorted(n for n in a.listdir("/volume1/upd@te") if n.startswith("b@ckup."))
        return r

    def judge(self, r):
        """"new", "old" or None (neither)."""
        if r.returncode == 0 and r.final == self.expected:
            return "new"
        if r.returncode in DOCUMENTED and r.final == self.original:
            return "old"
        return None

    def seconds(self):
        return time.monotonic() - self.t0


def _report(summary, bad=()):
    print("\n" + summary)
    path = os.environ.get("VEXO_FAULT_REPORT")
    if path:
        with open(path, "a") as f:
            f.write(summary + "\n" + "".join("  %s\n" % b for b in bad))


def _spread(points, k):
    """Every point in a full run; else k of them, evenly spaced over the run
    (the first and the last included)."""
    if FULL or len(points) <= k:
        return points
    step = (len(points) - 1) / float(k - 1)
    return [points[round(i * step)] for i in range(k)]


def _points(lines, start=0):
    """(kind, device, per-kind number, overall number) of every operation of
    the log from line `start` on (numbers count from the start of the run)."""
    count = collections.Counter()
    out = []
    for i, w in enumerate(lines):
        count[w[0]] += 1
        if i >= start:
            out.append((w[0], w[1], count[w[0]], i + 1))
    return out


# Per fault kind: which operations it applies to and its spec.
KINDS = [
    ("eio", ("erase", "write", "read", "ioctl"), lambda k, n: "%s:%d:EIO" % (k, n)),
    ("corrupt", ("write",), lambda k, n: "corrupt:%d" % n),
    ("readcorrupt", ("read",), lambda k, n: "readcorrupt:%d" % n),
    ("lost", ("erase", "write"), lambda k, n: "%slost:%d" % (k, n)),
    ("short", ("read", "write"), lambda k, n: "short%s:%d" % (k, n)),
]


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_every_fault_point_ends_in_new_or_exact_old(appliance, package, tmp_path, scenario):
    m = Matrix(appliance, package, tmp_path, scenario)
    ops = _points(m.clean)
    lines = []
    bad = []
    for kind, applies, spec in KINDS:
        pts = [p for t in applies for p in _spread([p for p in ops if p[0] == t], max(3, 6 // len(applies)))]
        outcome = collections.Counter()
        for (k, dev, n, _) in pts:
            f = spec(k, n)
            r = m.run([f])
            end = m.judge(r)
            outcome[end] += 1
            if end is None:
                bad.append("%s: exit %d, %s" % (f, r.returncode, bfu.first_diff(
                    r.final, m.expected if r.returncode == 0 else m.original)))
        lines.append("%s %s: fault points run %d, ended new %d, ended exact old %d, ended neither %d" % (
            scenario, kind, len(pts), outcome["new"], outcome["old"], outcome[None]))
    _report("\n".join(lines) + "\n%s: %d runs in %.0f s%s" % (
        scenario, m.runs, m.seconds(), " (full)" if FULL else " (spread)"), bad)
    assert not m.teardown_errors, m.teardown_errors
    assert not bad, "\n".join(bad[:20])


def _after(lines, start, kind, dev, step):
    """Index of the line where `step` of the next attempt on `dev` happens,
    looking from line `start`."""
    for i in range(start, len(lines)):
        w = lines[i]
        if step == "verify":
            if w[0] == "write" and w[1] == dev:
                # The first read back of that device after its writes.
                for j in range(i, len(lines)):
                    if lines[j][0] == "read" and lines[j][1] == dev:
                        return j
                return None
            continue
        if step == "unlock":
            if w[0] == "ioctl" and w[1] == dev and w[2] == "MEMUNLOCK":
                return i
            continue
        if w[0] == kind and w[1] == dev:
            return i
    return None


STEPS = [
    # (name, log kind, spec of a fault on that kind's Nth operation, step)
    ("unlock-EIO", "ioctl", "ioctl:%d:EIO", "unlock"),
    ("erase-EIO", "erase", "erase:%d:EIO", "erase"),
    ("erase-lost", "erase", "eraselost:%d", "erase"),
    ("write-EIO", "write", "write:%d:EIO", "write"),
    ("write-corrupt", "write", "corrupt:%d", "write"),
    ("write-lost", "write", "writelost:%d", "write"),
    ("verify-EIO", "read", "read:%d:EIO", "verify"),
]


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_the_same_step_failing_on_second_and_third_attempts(appliance, package, tmp_path, scenario):
    """Two failures in a row on one partition end new (the third attempt
    writes it); three end exact old (the rollback)."""
    m = Matrix(appliance, package, tmp_path, scenario)
    devs = {"RedBoot": "mtd0", "zImage": "mtd1", "rd.gz": "mtd2", "vendor": "mtd3"}
    written = [devs[p] for p in m.layout]
    steps = STEPS
    if not FULL:
        # The kernel, with the kinds that go through every branch of an attempt.
        written = ["mtd1"]
        steps = [s for s in STEPS if s[0] in ("erase-lost", "write-EIO", "write-corrupt", "verify-EIO")]
    outcome = {2: collections.Counter(), 3: collections.Counter()}
    bad = []
    for dev in written:
        for name, kind, spec, step in steps:
            faults, lines, start = [], m.clean, 0
            for attempt in (1, 2, 3):
                i = _after(lines, start, kind, dev, step)
                assert i is not None, (dev, name, attempt)
                n = sum(1 for w in lines[:i + 1] if w[0] == kind)
                faults = faults + [spec % n]
                if attempt == 1:
                    r = m.run(faults)
                else:
                    r = m.run(faults)
                    end = m.judge(r)
                    want = "new" if attempt == 2 else "old"
                    outcome[attempt][end] += 1
                    if end != want:
                        bad.append("%s %s x%d: exit %d, ended %s" % (dev, name, attempt, r.returncode, end))
                lines = r.lines
                # The next attempt begins with the next unlock of the device
                # after the fault just injected (a corrupted or lost write
                # does not end its attempt; the read-back does).
                last = max(j for j, w in enumerate(lines) if w[-1] in ("injected", "corrupt", "lost"))
                start = next((j for j in range(last + 1, len(lines))
                              if lines[j][:3] == ["ioctl", dev, "MEMUNLOCK"]), len(lines))
    _report("%s attempts: two in a row run %d, ended new %d (neither %d); three in a row run %d, ended exact "
            "old %d (neither %d); %d runs in %.0f s" % (
                scenario, sum(outcome[2].values()), outcome[2]["new"], outcome[2][None],
                sum(outcome[3].values()), outcome[3]["old"], outcome[3][None], m.runs, m.seconds()), bad)
    assert not bad, "\n".join(bad)


def test_a_fault_during_the_rollback_still_ends_in_the_exact_old_chip(appliance, package, tmp_path):
    """The ramdisk fails three times, so the update rolls back; on top of that,
    one operation of the rollback fails, from its very first one (or one of
    its writes or reads is corrupted, or an erase or write is lost). The
    rollback reads back what it restores and retries, so each run must end
    with result 20 and the original chip, or report "UPDTRollBack() fail",
    keep the backup, and that backup must restore the original chip."""
    m = Matrix(appliance, package, tmp_path, "kernel-grows")
    first = next(n for (k, dev, n, _) in _points(m.clean) if k == "write" and dev == "mtd2")
    wfaults = ["write:%d:EIO" % n for n in (first, first + 1, first + 2)]
    r = m.run(wfaults)
    assert r.returncode == 20 and r.final == m.original and not r.rollback_failed
    start = max(i for i, w in enumerate(r.lines) if "injected" in w) + 1
    # The rollback's first operation is the kernel's return to its old size.
    assert r.lines[start][:3] == ["ioctl", "mtd1", "PARTSIZE"], r.lines[start]
    ops = _points(r.lines, start)
    outcome = collections.Counter()
    bad = []
    run = 0
    for kind, applies, spec in KINDS:
        for (k, dev, n, _) in [p for t in applies for p in _spread([p for p in ops if p[0] == t], 2)]:
            f = spec(k, n)
            r = m.run(wfaults + [f])
            run += 1
            if r.returncode == 20 and r.final == m.original and not r.rollback_failed:
                outcome["old"] += 1
            elif r.returncode == 20 and r.rollback_failed and r.backup and \
                    bfu.repair_from_backup(r.final, r.backup, EB, m.parts) == m.original:
                outcome["reported"] += 1
            else:
                bad.append("%s: exit %d, %s" % (f, r.returncode, bfu.first_diff(r.final, m.original)))
    _report("rollback fault points run %d (from its first operation); ended exact old %d; rollback failure "
            "reported with the backup kept %d; neither %d; %d runs in %.0f s" % (
                run, outcome["old"], outcome["reported"], len(bad), m.runs, m.seconds()), bad)
    assert not bad, "\n".join(bad[:20])


def _fill_volume(a, leave):
    """Leaves `leave` bytes free on /volume1."""
    st = os.statvfs(a.path("/volume1"))
    free = st.f_bavail * st.f_frsize
    fd = os.open(a.path("/volume1/filler"), os.O_CREAT | os.O_WRONLY, 0o644)
    try:
        os.posix_fallocate(fd, 0, max(free - leave, 1))
    finally:
        os.close(fd)


@pytest.mark.parametrize("case,code", [
    # The backup does not fit on the volume.
    ("volume-full", 15),
    # The volume went read-only under the package.
    ("volume-read-only", 15),
    # The backup cannot be made durable (the volume's disk reports errors).
    ("volume-sync-EIO", 15),
    # The kernel image of the package is a directory: no image to write, so
    # the plan refuses it before the backup and nothing is erased.
    ("kernel-image-unreadable", 19),
    # The kernel image is a link loop: not even its size is known.
    ("kernel-image-link-loop", 19),
])
def test_faults_on_the_backup_volume_and_the_package_files_end_exact_old(appliance, package, tmp_path,
                                                                          case, code):
    parts, imgs, _ = _scenario("kernel-grows")
    pkg = package(images=imgs, rootfs=bfu.rootfs(tmp_path))
    a = appliance(boot="flash", flash_parts=parts, flash_erase_size=EB)
    a.install_package(pkg)
    syscall_faults = []
    if case == "volume-full":
        _fill_volume(a, 256 * 1024)
    elif case == "volume-read-only":
        assert a.sh("mount -o remount,ro /volume1").returncode == 0
    elif case == "volume-sync-EIO":
        syscall_faults = ["fsync=EIO"]
    elif case == "kernel-image-unreadable":
        os.remove(a.path("/volume1/upd@te/zImage"))
        os.mkdir(a.path("/volume1/upd@te/zImage"))
    else:
        os.remove(a.path("/volume1/upd@te/zImage"))
        os.symlink("zImage", a.path("/volume1/upd@te/zImage"))
    original = a.flash_bytes()
    r = a.run_updater([], faults=syscall_faults)
    assert r.returncode == code, r.stderr
    assert bfu.first_diff(a.flash_bytes(), original) is None
    assert not a.syslog_contains("UPDTRollBack() fail")
    if code == 15:
        with open(a.flash_log_path) as f:
            assert not [l for l in f if l.split()[0] in ("erase", "write")]
        # Nothing of the backup is left to fill the volume.
        assert not [n for n in a.listdir("/volume1/upd@te") if n.startswith("b@ckup")]


def _cut_points(lines, start=0):
    """The power cut points of a run's log from line `start` on: every
    erase, write and FIS entry request."""
    return [p for p in _points(lines, start) if p[0] in ("erase", "write") or
            (p[0] == "ioctl" and lines[p[3] - 1][2] == "FISENTRY")]


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_power_cut_at_every_erase_write_and_fis_request_then_the_next_run(appliance, package, tmp_path, scenario):
    """The appliance stops dead at an erase, a write or a FIS entry request
    (the operation does not happen), then the power comes back and the same
    package is run again. Per cut point: what the boot loader finds through
    the FIS directory as written (old, new or neither; the windows where
    neither boots are counted), whether the backup left on the volume
    restores the original chip, and the next run must end exactly new."""
    m = Matrix(appliance, package, tmp_path, scenario)
    pts = _cut_points(m.clean)
    first_erase = next(i for (k, d, n, i) in _points(m.clean) if k == "erase")
    counts = collections.Counter()
    windows = []
    bad = []
    for (k, dev, n, overall) in pts:
        r = m.run(["kill:%d" % overall], then=[[]])
        assert r.returncode != 0, "kill:%d did not stop the updater" % overall
        view = bfu.boot_view(r.final, m.parts, EB, m.imgs)
        boots = bfu.bootable(view)
        repaired = bool(r.backup) and bfu.repair_from_backup(r.final, r.backup, EB, m.parts) == m.original
        counts[boots or "neither"] += 1
        counts["repairable"] += repaired
        where = "%s %s #%d" % (k, dev, n)
        if overall <= first_erase and r.final != m.original:
            bad.append("cut at %s (op %d) before the first erase changed the chip" % (where, overall))
        if boots is None:
            windows.append("%s: loader %s, kernel %s, ramdisk %s" % (
                where, view["RedBoot"], view["zImage"], view["rd.gz"]))
            if not repaired:
                bad.append("cut at %s: nothing bootable and the backup does not repair it" % where)
        nxt = r.next[0]
        if m.judge(nxt) == "new" and not nxt.backup and not nxt.leftovers:
            counts["next new"] += 1
        else:
            bad.append("cut at %s, next run: exit %d, %s, backup left %s %s" % (
                where, nxt.returncode, bfu.first_diff(nxt.final, m.expected), bool(nxt.backup), nxt.leftovers))
    _report("%s power cuts run %d (every erase, write and FIS request): old bootable %d, new bootable %d, neither %d "
            "(every one repaired from b@ckup: %s); backup repairs %d of %d; the next run ended exactly new %d of %d; "
            "%d runs in %.0f s\n  neither at: %s" % (
                scenario, len(pts), counts["old"], counts["new"], counts["neither"],
                "yes" if not bad else "no", counts["repairable"], len(pts), counts["next new"], len(pts), m.runs,
                m.seconds(), "; ".join(windows) or "-"), bad)
    assert not bad, "\n".join(bad[:20])


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_two_power_cuts_in_a_row_then_a_third_run_ends_new(appliance, package, tmp_path, scenario):
    """A cut in the first run, then a cut in the run that repairs it (in its
    restore of the old partitions or in the update that follows), then a
    third run: it must end exactly new. The first cut points are sampled
    over the run (a few; every one with VEXO_FAULT_MATRIX=full), the second
    ones over the whole second run."""
    m = Matrix(appliance, package, tmp_path, scenario)
    firsts = _spread(_cut_points(m.clean), 4)
    outcome = collections.Counter()
    bad = []
    for (k, dev, n, overall) in firsts:
        # The second run uncut gives its own operations to cut.
        r = m.run(["kill:%d" % overall], then=[[]])
        assert m.judge(r.next[0]) == "new"
        for (k2, dev2, n2, overall2) in _spread(_cut_points(r.next[0].lines), 6):
            r2 = m.run(["kill:%d" % overall], then=[["kill:%d" % overall2], []])
            third = r2.next[1]
            end = m.judge(third)
            outcome[end] += 1
            if end != "new" or third.backup or third.leftovers:
                bad.append("cut at %s %s #%d then at %s %s #%d: third run exit %d, %s" % (
                    k, dev, n, k2, dev2, n2, third.returncode, bfu.first_diff(third.final, m.expected)))
    _report("%s two cuts in a row: %d chains (%d first cut points sampled, second cuts sampled over the repairing "
            "run), third run ended exactly new %d, neither %d; %d runs in %.0f s" % (
                scenario, sum(outcome.values()), len(firsts), outcome["new"], len(bad), m.runs, m.seconds()), bad)
    assert not bad, "\n".join(bad[:20])


NOT_RESTORED = ("The boot flash could not be restored after a failed update; its backup is kept. Do not turn off "
                "the system; run the update again.")


@pytest.mark.parametrize("weak_retries", [0, 1, 3])
def test_a_failed_rollback_is_finished_by_the_next_runs(appliance, package, tmp_path, weak_retries):
    """A worn block in the ramdisk's area (in its old place and its new
    one) takes no program: the ramdisk fails three times, the rollback cannot
    put it back, the run ends 20 with its message and keeps the backup. The
    next runs, while the block stays worn, cannot finish the restore either:
    each ends 20 with the message, never makes a backup of the half-written
    flash over the one it needs, and that backup still restores the original
    chip. Once the block takes a program again, the next run restores the
    old partitions and then completes the update."""
    m = Matrix(appliance, package, tmp_path, "kernel-grows")
    rd = next(p for p in m.parts if p.name == "rd.gz")
    weak = "weak:%d" % (rd.offset + 5 * EB)
    r = m.run([weak], then=[[weak]] * weak_retries + [[]])
    assert r.returncode == 20 and r.rollback_failed, r.stderr
    assert r.message.get("extramsg") == NOT_RESTORED
    saved = {n: b for n, b in r.backup.items() if n.startswith("mtd_")}
    assert bfu.repair_from_backup(r.final, saved, EB, m.parts) == m.original
    bad = []
    for i, x in enumerate(r.next[:-1], 1):
        kept = {n: b for n, b in (x.backup or {}).items() if n.startswith("mtd_")}
        if x.returncode != 20 or x.message.get("extramsg") != NOT_RESTORED:
            bad.append("retry %d with the block worn: exit %d, %s" % (i, x.returncode, x.message))
        if kept != saved or x.leftovers:
            bad.append("retry %d replaced or lost the backup (%s)" % (i, x.leftovers))
        elif bfu.repair_from_backup(x.final, kept, EB, m.parts) != m.original:
            bad.append("retry %d: the backup no longer restores the original chip" % i)
    last = r.next[-1]
    if m.judge(last) != "new" or last.backup or last.leftovers:
        bad.append("retry with the block good: exit %d, %s" % (last.returncode, bfu.first_diff(last.final,
                                                                                               m.expected)))
    _report("failed rollback then %d retries with the block worn and one with it good: %s" % (
        weak_retries, "the backup kept and the update completed" if not bad else "; ".join(bad)), bad)
    assert not bad, "\n".join(bad)


RECORD = "/volume1/upd@te/b@ckup/inflight.rec"


def _flip_a_byte(a):
    data = bytearray(a.read(RECORD))
    data[40] ^= 1
    with open(a.path(RECORD), "r+b") as f:
        f.write(data)


def _other_mode(a):
    os.chmod(a.path(RECORD), 0o644)


def _second_name(a):
    os.link(a.path(RECORD), a.path("/volume1/upd@te/b@ckup/rec.link"))


def _link_to_a_copy(a):
    data = a.read(RECORD)
    with open(a.path("/volume1/copy.rec"), "wb") as f:
        f.write(data)
    os.chmod(a.path("/volume1/copy.rec"), 0o600)
    os.remove(a.path(RECORD))
    os.symlink("/volume1/copy.rec", a.path(RECORD))


def _cut_short(a):
    data = a.read(RECORD)
    with open(a.path(RECORD), "r+b") as f:
        f.truncate(len(data) - 1)


@pytest.mark.parametrize("tamper", [None, _flip_a_byte, _other_mode, _second_name, _link_to_a_copy, _cut_short],
                         ids=["intact", "flipped-byte", "mode-0644", "second-name", "link", "cut-short"])
def test_a_recovery_record_is_used_only_when_it_is_exactly_what_was_written(appliance, package, tmp_path, tamper):
    """A cut in the middle of the kernel leaves the record; changed in any
    way, the next run refuses to act on it (20, its message), touches no
    flash and keeps the backup; intact, the next run ends new."""
    m = Matrix(appliance, package, tmp_path, "kernel-grows")
    cut = _spread([p for p in _cut_points(m.clean) if p[1] == "mtd1" and p[0] == "write"], 3)[1]
    a = appliance(boot="flash", flash_parts=m.parts, flash_erase_size=EB, flash_faults=["kill:%d" % cut[3]])
    a.install_package(m.pkg)
    a.run_updater([])
    cut_chip = a.flash_bytes()
    a.restart_flash(faults=[])
    if tamper:
        tamper(a)
    r = a.run_updater([])
    if tamper is None:
        assert r.returncode == 0 and a.flash_bytes() == m.expected
        assert not a.exists("/volume1/upd@te/b@ckup")
        return
    assert r.returncode == 20, r.stderr
    assert r.message.get("extramsg", "").startswith("The record of an interrupted boot flash update is damaged")
    assert a.flash_bytes() == cut_chip
    with open(a.flash_log_path) as f:
        assert not [l for l in f if l.split()[0] in ("erase", "write")]
    assert a.exists("/volume1/upd@te/b@ckup/mtd_zImage")
