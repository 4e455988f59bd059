#!/usr/bin/python3
"""Peak memory (VmHWM, the kernel's maximum resident set of the stage's
processes) of the first boot's last stage with 10, 100 and 1000 backup tasks.

The appliance holds the configuration of an old build (default 2160) with
the backup tasks spread over the four task files; the first three stages
run as the boot scripts run them, then the last one is measured. Prints
figures; never fails on them.

  bench/backup_sched_memory.py [--from BUILD] [--tasks N ...] [--build DIR]   (root)
"""

import dataclasses
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))

import appliance as appl  # noqa: E402
import fixture_tree as F  # noqa: E402
import migration_plan as M  # noqa: E402
import stage_bench_args  # noqa: E402

ENV = {"TZ": F.TIMEZONE_TZ}


def peak_kb(app, stage):
    """The largest resident set of the stage's processes, in kB, as GNU
    time reads it from the kernel (its own small process starts them, so
    no copy of this interpreter is counted)."""
    faults = ["settimeofday=0"] if app.exists("/usr/libexec/vexo-faultexec") else []
    argv = ["/usr/sbin/updater", "-c", stage, "-p", M.OLD_VERSION]
    r = subprocess.run(["/usr/bin/time", "-f", "maxrss=%M"] + app.command(argv, "/", faults, "private"),
                       env=app._env(ENV), stdin=subprocess.DEVNULL, capture_output=True, text=True)
    kb = [int(l.split("=", 1)[1]) for l in r.stderr.splitlines() if l.startswith("maxrss=")]
    return (kb[-1] if kb else -1), r.returncode


def main():
    a = stage_bench_args.parse("backup_sched_memory", __doc__,
                                lambda ap: ap.add_argument("--tasks", type=int, nargs="*", default=[10, 100, 1000]))
    if a is None:
        return 0
    kinds = len(F.BACKUP_FILES)
    print("%-14s %-12s %s" % ("backup tasks", "VmHWM (kB)", "last stage exit"))
    for n in a.tasks:
        scale = dataclasses.replace(F.REALISTIC, tasks=max(1, n // kinds))
        tree = F.build_tree(a.from_build, scale=scale)
        tree[M.OLD_VERSION] = F.version_file(a.from_build).encode()
        with appl.Appliance(boot="disk", md0_size=None, volumes=[("volume1", "256M")], files=tree) as app:
            for st in M.STAGES[:-1]:
                M.run_stage(app, st, env=ENV)
            kb, rc = peak_kb(app, M.STAGES[-1])
        print("%-14d %-12d %d" % (scale.tasks * kinds, kb, rc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
