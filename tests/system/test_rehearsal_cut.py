"""The first boot cut at every commit point, one point at a time.

For each boot stage the updater's commit points are counted on an
uninterrupted run (the renames and unlinks of every process of the run and
the starts of the programs it runs: vexo-faultexec --commit-log). Then, for
every point N, the tree is put back as it was before that stage, the stage
runs again and the whole run is killed just before its Nth point (as a power
cut there: that call and everything after it never happen), and the next
boot runs all four stages again with the old VERSION, as the boot scripts do
until a boot finishes. It must leave the tree of one uninterrupted boot.

The comparison leaves out what an uninterrupted boot cannot fix either: the
next trigger time of a scheduler task, which is computed from the clock when
the task is saved. Work files "<target>.XXXXXX" that a kill left beside a
target are counted and printed, not compared.

VEXO_CUT_EVERY=K runs every Kth point of each stage only (first and last
always); the armhf rehearsal does not run the sweep (a run under qemu-arm
takes too long for every point, and the x86_64 sweep already covers the
steps' logic; the armhf rehearsal checks the layouts).
"""

import os
import re
import time

import pytest

import fixture_tree as F
import migration_plan as M
from test_rehearsal import RUN_ENV, make_appliance, snap

COMMIT_LOG = "/tmp/vexo-commit-points"
EVERY = int(os.environ.get("VEXO_CUT_EVERY", "1"))
TRIGGER = re.compile(rb"^next trigger time=.*\n", re.M)
# /tmp too: the status files and locks of the stages before, so that a
# stage run again from its saved state makes the same calls.
STATE = M.WATCH + ("/tmp",)
STATUS_FILES = ("/tmp/update.progress", "/tmp/update.message")


def new_boot(a):
    """A boot starts with an empty /tmp: no status files of an earlier run."""
    for p in STATUS_FILES:
        if a.exists(p):
            a.remove(p)


def run_stage(a, stage, launcher=()):
    mark = len(a.syslog())
    r = a.run(["/usr/sbin/updater", "-c", stage, "-p", M.OLD_VERSION], faults=["settimeofday=0"],
              env=RUN_ENV, launcher=launcher)
    return r, [x.message for x in a.syslog()[mark:]]


def commit_points(a, stage):
    """Runs the stage once, uninterrupted; returns its commit points."""
    a.remove(COMMIT_LOG) if a.exists(COMMIT_LOG) else None
    r, _ = run_stage(a, stage, launcher=["--commit-log", COMMIT_LOG])
    assert r.returncode in (0, 255), (stage, r.returncode, r.stderr)
    points = a.read_text(COMMIT_LOG).splitlines() if a.exists(COMMIT_LOG) else []
    if a.exists(COMMIT_LOG):
        a.remove(COMMIT_LOG)
    return points


def comparable(tree, known):
    """The tree without work files left by a kill and without trigger times."""
    out, left = {}, []
    for p, e in tree.items():
        if M.work_file(p, known):
            left.append(p)
            continue
        if e[0] == "f" and p in (F.SCHED_STORE, F.SCHED_LIVE):
            e = ("f", TRIGGER.sub(b"", e[1]), e[2])
        out[p] = e
    return out, left


def picks(count):
    if EVERY <= 1:
        return list(range(1, count + 1))
    return sorted(set(range(1, count + 1, EVERY)) | {count})


def sweep(a, build):
    root = a.path("/")
    new_boot(a)
    states = [M.snapshot(root, STATE)]
    points = []
    for stage in M.STAGES:
        points.append(commit_points(a, stage))
        states.append(M.snapshot(root, STATE))
    t1 = snap(a)
    M.restore(root, states[0], M.snapshot(root, STATE))
    t0 = snap(a)
    known = set(t0) | set(t1)
    ref, _ = comparable(t1, known)
    report = []
    diverging = []
    for k, stage in enumerate(M.STAGES):
        start = time.monotonic()
        bad = 0
        left = 0
        for n in picks(len(points[k])):
            M.restore(root, states[k], M.snapshot(root, STATE))
            r, _ = run_stage(a, stage, launcher=["--kill-at", str(n)])
            assert r.returncode == 137, (stage, n, r.returncode, r.stderr)
            new_boot(a)
            for s in M.STAGES:
                run_stage(a, s)
            now, lf = comparable(snap(a), known)
            left += len(lf)
            diff = M.changed(ref, now)
            if diff:
                bad += 1
                diverging.append("%s point %d (%s): %s\n%s" % (stage, n, points[k][n - 1], sorted(diff),
                                                               M.unified_diff(ref, now, diff)[:3000]))
        report.append("%s: %d points, %d run, %d diverging, %d work files left, %.1f s" % (
            stage, len(points[k]), len(picks(len(points[k]))), bad, left, time.monotonic() - start))
    return report, diverging


@pytest.mark.parametrize("build,wifi", [(2160, True), (3187, False), (3738, True)],
                         ids=["2160-wifi", "3187", "3738-wifi"])
def test_cut_at_every_commit_point(appliance, updater_bin, build, wifi):
    if os.environ.get("VEXO_UPDATER"):
        pytest.skip("the sweep runs with the native updater only (see the module's comment)")
    a = make_appliance(appliance, build, wifi)
    report, diverging = sweep(a, build)
    print("\ncut sweep from build %d:\n  %s" % (build, "\n  ".join(report)))
    if os.environ.get("VEXO_CUT_REPORT"):
        with open(os.environ["VEXO_CUT_REPORT"], "a") as f:
            f.write("build %d\n  %s\n%s\n" % (build, "\n  ".join(report), "\n".join(diverging)))
    assert not diverging, "%d cut points end in another tree:\n%s" % (len(diverging), "\n".join(diverging[:5]))
