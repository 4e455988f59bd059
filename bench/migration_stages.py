#!/usr/bin/python3
"""Time of the new firmware's first boot stages on a big configuration.

The appliance holds the configuration of an old build (default 2160, every
versioned step applies) in the benchmark's size: hundreds of shares, backup
tasks and crontab lines, ring logs of many records. Each stage is timed as
the boot scripts run it (updater -c STAGE -p OLD-VERSION in the simulated
appliance), the tree put back between repetitions; the log conversion is
timed on its own (the last stage with and without the ring logs) and given
per MB of ring log. The process start inside the sandbox (nsenter, the
fault launcher) is measured with a stage that runs nothing and shown apart.
Prints figures; never fails on them.

  bench/migration_stages.py [--from BUILD] [--repeat N] [--build DIR]   (root)
"""

import os
import statistics
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))

import appliance as appl  # noqa: E402
import fixture_tree as F  # noqa: E402
import migration_plan as M  # noqa: E402
import stage_bench_args  # noqa: E402

ENV = {"TZ": F.TIMEZONE_TZ}


def timed(a, stage, version=M.OLD_VERSION):
    t = time.perf_counter()
    r, _ = M.run_stage(a, stage, version, env=ENV)
    return time.perf_counter() - t, r.returncode


def main():
    a = stage_bench_args.parse("migration_stages", __doc__,
                                lambda ap: ap.add_argument("--repeat", type=int, default=5))
    if a is None:
        return 0
    tree = F.build_tree(a.from_build, scale=F.BIG)
    tree[M.OLD_VERSION] = F.version_file(a.from_build).encode()
    ring = {p: v for p, v in tree.items() if p.startswith("/var/log/") and p.endswith(".log")}
    ring_bytes = sum(len(v) for v in ring.values())
    s = F.BIG
    print("configuration of build %d: %d shares, %d backup tasks per kind, %d crontab lines, "
          "%d ring logs of %d records (%.2f MB); updater %s%s" % (
              a.from_build, s.shares, s.tasks, len(tree["/etc/crontab"].splitlines()), len(ring),
              s.log_records, ring_bytes / 1e6, appl.updater_binary(),
              " (armhf, qemu-arm)" if appl.is_arm_elf(appl.updater_binary()) else ""))
    with appl.Appliance(boot="disk", md0_size=None, volumes=[("volume1", "256M")], files=tree) as app:
        root = app.path("/")
        t0 = M.snapshot(root)
        no_logs = {p: e for p, e in t0.items() if p not in ring}
        idle = [timed(app, "before_deruv_start", "/etc.defaults/VERSION")[0] for _ in range(a.repeat)]
        start = statistics.median(idle)
        per_stage = {st: [] for st in M.STAGES}
        with_logs = []
        for _ in range(a.repeat):
            # all four stages without the ring logs
            M.restore(root, no_logs)
            for st in M.STAGES:
                per_stage[st].append(timed(app, st)[0])
            # the last stage again with them
            M.restore(root, t0)
            for st in M.STAGES[:-1]:
                timed(app, st)
            with_logs.append(timed(app, M.STAGES[-1])[0])
        print("\nprocess start inside the sandbox (a stage that runs nothing): %.1f ms" % (start * 1e3))
        print("%-24s %10s %10s %16s" % ("stage", "median ms", "min ms", "minus start ms"))
        total = 0.0
        for st in M.STAGES:
            med = statistics.median(per_stage[st])
            total += med
            print("%-24s %10.1f %10.1f %16.1f" % (st, med * 1e3, min(per_stage[st]) * 1e3, (med - start) * 1e3))
        print("%-24s %10.1f %10s %16.1f   (goal: under 500 ms)" % ("all four, no logs", total * 1e3, "",
                                                                   (total - 4 * start) * 1e3))
        conv = statistics.median(with_logs) - statistics.median(per_stage[M.STAGES[-1]])
        print("log conversion: %.1f ms for %.2f MB of ring log = %.1f ms per MB" % (
            conv * 1e3, ring_bytes / 1e6, conv * 1e3 / (ring_bytes / 1e6)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
