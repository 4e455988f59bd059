"""First boot of the new firmware on the configuration an older firmware
left behind: the real updater in migration mode at each boot stage, on a
tree of that build (fixture_tree), then a second boot; and the end-of-update
run of a real update.

Which steps run follows from the runner's rule over the two tables
(migration_plan); a step still commented out of migration/config_tables.cpp
is not built and must not run, so the rehearsal grows as steps land. What
each step leaves is stated in rehearsal_expect.
"""

import os
import re

import pytest

import fixture_tree as F
import migration_plan as M
import peers as P
import rehearsal_expect as X

# Old builds: below the first versioned step, at the re-encryption, at the
# backup task move, at the NTP reduction, at the host name step (whose
# build equals the old one), at the warning rotation, and the current build.
CASES = [(2160, True), (2205, False), (3187, False), (3199, False), (3738, True), (3767, False),
         (F.CURRENT_BUILD, False)]
IDS = ["%d%s" % (b, "-wifi" if w else "") for b, w in CASES]

# Runs the updater under the appliance's own program path; the armhf
# rehearsal swaps it (test_rehearsal_armhf).
PROGRAM = "/usr/sbin/updater"


def make_appliance(appliance, build, wifi=False, scale=F.REALISTIC, running_build=None, **options):
    """An appliance holding the configuration of firmware `build`, with the
    old VERSION where the boot scripts keep it for -p. running_build: the
    system VERSION (default: the new firmware's)."""
    files = F.build_tree(build, wifi=wifi, scale=scale)
    files[M.OLD_VERSION] = F.version_file(build).encode()
    if running_build is not None:
        files["/etc.defaults/VERSION"] = F.version_file(running_build).encode()
    options.setdefault("boot", "disk")
    options.setdefault("md0_size", None)
    options.setdefault("volumes", [("volume1", "64M")])
    options.setdefault("model", F.WIFI_MODEL if wifi else F.MODEL)
    return appliance(files=files, **options)


def snap(a):
    return M.snapshot(a.path("/"))


def union_changes(plan, build, wifi):
    must, may = set(), []
    for e in plan:
        m, p = X.CHANGES[e.name](build, wifi)
        must |= m
        may += list(p)
    return must, may


def check_changes(ch, must, may, what):
    missing = must - ch
    assert not missing, "%s: not changed: %s" % (what, sorted(missing))
    extra = [p for p in ch - must if not any(p == q or p.startswith(q) for q in may)]
    assert not extra, "%s: changed although no step selected here touches them: %s" % (what, sorted(extra))


def check_run(r, msgs, plan, what):
    assert M.tokens(msgs) == M.expected_tokens(plan), "%s: steps seen %s, expected %s" % (
        what, M.tokens(msgs), M.expected_tokens(plan))
    fail_builds, fail_plain = M.failures(msgs)
    expected_fail = [e.build for e in plan if e.name in M.FAILS_BY_DESIGN]
    assert (fail_builds, fail_plain) == (expected_fail, 0), "%s: failed steps %s/%d:\n%s" % (
        what, fail_builds, fail_plain, "\n".join(msgs))
    assert r.returncode == (255 if expected_fail else 0), (what, r.returncode, r.stderr)


def boot(a, build, wifi, built, version_file=M.OLD_VERSION, program=PROGRAM, check_first=True):
    """Runs the four stages; checks each against the plan. Returns the names
    of the steps that ran."""
    ran = []
    for stage in M.STAGES:
        before = snap(a)
        r, msgs = M.run_stage(a, stage, version_file, program=program, env=RUN_ENV)
        after = snap(a)
        plan = M.stage_plan(build, stage, built)
        check_run(r, msgs, plan, stage)
        if check_first:
            must, may = union_changes(plan, build, wifi)
            check_changes(M.changed(before, after), must, may, "%s from %d" % (stage, build))
        ran += [e.name for e in plan]
    return ran


# The boot scripts export the appliance's zone to the programs they start.
RUN_ENV = {"TZ": F.TIMEZONE_TZ}


def check_values(t0, t, build, wifi, ran):
    ran = frozenset(ran)
    for name in sorted(ran):
        fn = X.EXPECT.get(name)
        if fn:
            fn(t0, t, build, wifi, ran)
    for names, fn in X.JOINT.items():
        if ran & set(names):
            fn(t0, t, build, wifi, ran)


def check_peers(a, tree, root):
    """The real programs accept every file they read (those not installed
    are left out, as tools/setup.sh would have installed them)."""
    M.write_snapshot(tree, root)
    verdicts = P.all_verdicts(root) + P.cron_in_appliance(a)
    bad = [v for v in verdicts if v[2] is False]
    assert not bad, bad
    # The peers must have judged something: the tree always has these.
    assert {v[0] for v in verdicts if v[2]} >= {"sh ."}


def test_tables_keep_the_documented_order():
    """The compiled-in tables hold the documented entries in the documented
    order, built or still commented out."""
    src = M.built_entries()
    ev = {v: k for k, v in M.EVENTS.items()}
    names = {"BEFORE_NETWORK_START": 1, "BEFORE_SPACE_ASSEMBLE": 2, "BEFORE_DERUV_START": 3,
             "BEFORE_SERVICE_START": 4}
    got = [(t, b, names[e], n) for t, b, e, n, _ in src]
    want = [(e.table, e.build, e.event, e.name) for e in M.VERSIONED + M.EVERY_BOOT]
    assert got == want
    assert ev[4] == "before_service_start"


@pytest.mark.parametrize("build,wifi", CASES, ids=IDS)
def test_first_and_second_boot(appliance, updater_bin, tmp_path, build, wifi):
    built = M.built_names()
    a = make_appliance(appliance, build, wifi)
    t0 = snap(a)
    ran = boot(a, build, wifi, built)
    t1 = snap(a)
    check_values(t0, t1, build, wifi, ran)

    # Second boot: the boot scripts now pass the new VERSION. Only the
    # unversioned steps run, and they find nothing left to do.
    boot(a, F.CURRENT_BUILD, wifi, built, version_file="/etc.defaults/VERSION", check_first=False)
    t2 = snap(a)
    assert M.changed(t1, t2, dirs=True) == set(), M.unified_diff(t1, t2)
    check_peers(a, t2, str(tmp_path / "tree"))


@pytest.mark.parametrize("build,wifi", [(2160, False), (3738, True)], ids=["2160", "3738-wifi"])
def test_end_of_update_run(appliance, package, updater_bin, build, wifi):
    """A real update from firmware `build`: after the boot images and the
    staging, the versioned table runs for every stage at once (the
    before_network_start host name step included), and a step that reports
    failure does not fail the update."""
    built = M.built_names()
    # A disk-boot appliance: its update needs no MTD ioctls, so the same
    # test also runs the armhf updater under qemu-arm.
    a = make_appliance(appliance, build, wifi, running_build=build, boot="disk",
                       volumes=[("volume1", "256M")], md0_size="64M")
    t0 = snap(a)
    images = {"zImage": b"new kernel " * 3000, "rd.bin": b"new ramdisk " * 9000, "vendor": b"vendor " * 100}
    a.install_package(package(buildnumber=F.CURRENT_BUILD, unique=F.WIFI_MODEL if wifi else F.MODEL,
                              images=images))
    mark = len(a.syslog())
    r = a.run_updater([], faults=["settimeofday=0"], env=RUN_ENV)
    msgs = [x.message for x in a.syslog()[mark:]]
    assert r.returncode == 0 and r.progress == ("R", 0), (r.returncode, r.progress, r.stderr)
    assert r.log.endswith("\tCongratulation!! The update has been completed!!\n")
    plan = M.selected(build, 5, M.VERSIONED, built)
    assert M.tokens(msgs) == M.expected_tokens(plan)
    fail_builds, fail_plain = M.failures(msgs)
    assert fail_builds == [e.build for e in plan if e.name in M.FAILS_BY_DESIGN] and fail_plain == 0
    assert any("faile to do config update" in m for m in msgs) == bool(fail_builds)
    # The every-boot table is not part of it.
    assert not any(M.MARKERS[n].search(m) for n in ("MigrateSetConfigureToNo", "MigrateCheckInfoMaxLanPort",
                                                    "MigrateCheckDomainConf") for m in msgs)
    t1 = snap(a)
    must, may = union_changes(plan, build, wifi)
    check_changes(M.changed(t0, t1), must, may + ["/etc.defaults/VERSION", "/.vexo/"], "update from %d" % build)
    check_values(t0, t1, build, wifi, [e.name for e in plan])


# ----------------------------------------------------------------- the field

# What the flow below judges: the configuration tree, without what the
# update itself leaves (its new root's VERSION, the patch directory) and
# without the trigger times a task store gets from the clock.
TRIGGER = re.compile(rb"^next trigger time=.*\n", re.M)
# The state a stage starts from, /tmp included (status files, locks).
STATE = M.WATCH + ("/tmp",)
STATUS_FILES = ("/tmp/update.progress", "/tmp/update.message")
COMMIT_LOG = "/tmp/vexo-commit-points"
# The first call of the end-of-update run (its first versioned step's).
FIRST_STEP_CALL = "/usr/vexo/etc/manutil.conf"


def config_tree(a):
    out = {}
    for p, e in snap(a).items():
        if p == "/etc.defaults/VERSION" or p == "/.vexo" or p.startswith("/.vexo/"):
            continue
        if e[0] == "f" and p in (F.SCHED_STORE, F.SCHED_LIVE):
            e = ("f", TRIGGER.sub(b"", e[1]), e[2])
        out[p] = e
    return out


def install_new_root(a):
    """What the next start does before the boot scripts run: the installer
    puts the new root file system in place (its VERSION), /tmp starts
    empty of the update's status files."""
    a.write("/etc.defaults/VERSION", F.version_file(F.CURRENT_BUILD))
    for p in STATUS_FILES:
        if a.exists(p):
            a.remove(p)


def commit_points(a, argv_run, **kw):
    if a.exists(COMMIT_LOG):
        a.remove(COMMIT_LOG)
    r = argv_run(launcher=["--commit-log", COMMIT_LOG] + kw.get("launcher", []))
    points = a.read_text(COMMIT_LOG).splitlines() if a.exists(COMMIT_LOG) else []
    if a.exists(COMMIT_LOG):
        a.remove(COMMIT_LOG)
    return r, points


def check_same(ref, now, what):
    """The tree of one first boot; work files a kill left are not part of it
    (the next rewrite of their target takes them away)."""
    now = {p: e for p, e in now.items() if not M.work_file(p, set(ref))}
    diff = M.changed(ref, now)
    assert not diff, "%s: %s\n%s" % (what, sorted(diff), M.unified_diff(ref, now, diff))


# An update needs an older build to update from.
UPGRADES = [c for c in CASES if c[0] != F.CURRENT_BUILD]


@pytest.mark.parametrize("build,wifi", UPGRADES, ids=["%d%s" % (b, "-wifi" if w else "") for b, w in UPGRADES])
def test_update_then_first_boot(appliance, package, updater_bin, build, wifi):
    """The flow of the field: a real update (its end-of-update run with the
    old build), the new root, the first boot's four stages with the old
    VERSION, a second boot with the new one. It leaves exactly the files of
    one first boot, and so does the same flow with the end-of-update run
    cut in the middle of its steps."""
    built = M.built_names()
    a = make_appliance(appliance, build, wifi, running_build=build, boot="disk",
                       volumes=[("volume1", "256M")], md0_size="64M")
    root = a.path("/")
    t0 = M.snapshot(root, STATE)

    # One first boot alone.
    install_new_root(a)
    boot(a, build, wifi, built)
    ref = config_tree(a)

    images = {"zImage": b"new kernel " * 3000, "rd.bin": b"new ramdisk " * 9000, "vendor": b"vendor " * 100}
    pkg = package(buildnumber=F.CURRENT_BUILD, unique=F.WIFI_MODEL if wifi else F.MODEL, images=images)

    def update(launcher=()):
        return a.run_updater([], faults=["settimeofday=0"], env=RUN_ENV, launcher=list(launcher))

    # The update, then the first and the second boot.
    M.restore(root, t0, M.snapshot(root, STATE))
    a.install_package(pkg)
    r, points = commit_points(a, update, launcher=["--count-from", FIRST_STEP_CALL])
    assert r.returncode == 0 and r.progress == ("R", 0), (r.returncode, r.progress, r.stderr)
    assert points, "no call of the end-of-update run was seen"
    install_new_root(a)
    boot(a, build, wifi, built, check_first=False)
    boot(a, F.CURRENT_BUILD, wifi, built, version_file="/etc.defaults/VERSION", check_first=False)
    check_same(ref, config_tree(a), "update from %d, then the first and second boot" % build)

    # The end-of-update run cut half-way through its calls.
    M.restore(root, t0, M.snapshot(root, STATE))
    a.install_package(pkg)
    cut = (len(points) + 1) // 2
    r = update(["--count-from", FIRST_STEP_CALL, "--kill-at", str(cut)])
    assert r.returncode == 137, (r.returncode, r.stderr)
    install_new_root(a)
    boot(a, build, wifi, built, check_first=False)
    check_same(ref, config_tree(a), "update from %d cut before %s" % (build, points[cut - 1]))


@pytest.mark.parametrize("build,wifi", [(2160, True), (3738, True)], ids=["2160-wifi", "3738-wifi"])
def test_first_boot_cut_in_each_stage(appliance, updater_bin, build, wifi):
    """A first boot cut half-way through the commit points of each stage in
    turn, then a whole boot with the old VERSION: the tree of one first boot
    (every point of every stage: test_rehearsal_cut; this one also runs with
    the armhf updater)."""
    built = M.built_names()
    a = make_appliance(appliance, build, wifi)
    root = a.path("/")
    t0 = M.snapshot(root, STATE)
    install_new_root(a)
    boot(a, build, wifi, built)
    ref = config_tree(a)
    for k, stage in enumerate(M.STAGES):
        M.restore(root, t0, M.snapshot(root, STATE))
        install_new_root(a)
        for s in M.STAGES[:k]:
            M.run_stage(a, s, env=RUN_ENV)
        state = M.snapshot(root, STATE)
        rs, stage_points = commit_points(a, lambda launcher: a.run(
            [PROGRAM, "-c", stage, "-p", M.OLD_VERSION], faults=["settimeofday=0"], env=RUN_ENV,
            launcher=launcher))
        if not stage_points:
            continue
        M.restore(root, state, M.snapshot(root, STATE))
        n = (len(stage_points) + 1) // 2
        rk = a.run([PROGRAM, "-c", stage, "-p", M.OLD_VERSION], faults=["settimeofday=0"], env=RUN_ENV,
                   launcher=["--kill-at", str(n)])
        assert rk.returncode == 137, (stage, rk.returncode, rk.stderr)
        install_new_root(a)
        boot(a, build, wifi, built, check_first=False)
        check_same(ref, config_tree(a), "first boot from %d cut in %s before %s" % (build, stage,
                                                                                   stage_points[n - 1]))
