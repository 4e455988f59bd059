#!/usr/bin/python3
"""Staging of a root archive by the updater against a plain "xz -cd" of the
same archive into the same volume, in the same simulated appliance and the
same run. Prints both times, their ratio (the updater's polling and progress
writing should cost next to nothing: goal at most 1.03) and the number of
progress records the updater wrote while unpacking.

Usage: bench/staging_bench.py [--mb N] [--rounds R]   (root; VEXO_BUILD)
"""

import argparse
import ctypes
import os
import resource
import select
import statistics
import struct
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import appliance as appl  # noqa: E402
import vexopkg  # noqa: E402
from driver_archives import slow_archive  # noqa: E402

IN_MODIFY = 0x2


class ProgressWatch:
    """Watches the progress file through inotify: every write(2) of a record
    is one IN_MODIFY event, read right away with its time, so nothing polls
    (and steals a CPU from the unpack being measured)."""

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.path = path
        self.fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), IN_MODIFY) < 0:
            raise OSError(ctypes.get_errno(), "inotify on %s" % path)
        self.events = []  # (time, record read at that time)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if not r:
                continue
            now = time.monotonic()
            data = os.read(self.fd, 65536)
            with open(self.path) as f:
                rec = appl.parse_progress(f.read())
            off = 0
            while off < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, off)
                if mask & IN_MODIFY:
                    self.events.append((now, rec))
                off += 16 + length

    def close(self):
        self.stop.set()
        self.thread.join()
        os.close(self.fd)


def children_cpu():
    # Every process of a run is waited for by its parent up to ours, so the
    # whole tree's CPU time lands here.
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


def timed_updater(a, progress_path):
    """Runs the updater with -x; returns (unpack seconds, records written
    while unpacking, CPU seconds of the whole run): the unpack runs from the
    first 'C' record to the first ('C', 70)."""
    watch = ProgressWatch(progress_path)
    cpu0 = children_cpu()
    p = a.start_updater(["-x"])
    out, err = p.communicate()
    cpu = children_cpu() - cpu0
    watch.close()
    if p.returncode != 0:
        raise RuntimeError("updater failed (%s): %s" % (p.returncode, err.decode(errors="replace")))
    first = next(i for i, (_, rec) in enumerate(watch.events) if rec and rec[0] == "C")
    last = next(i for i, (_, rec) in enumerate(watch.events) if rec and rec[0] == "C" and rec[1] >= 70)
    return watch.events[last][0] - watch.events[first][0], last - first + 1, cpu


def timed_xz(a):
    cpu0 = children_cpu()
    t0 = time.monotonic()
    r = a.sh("/usr/bin/xz -cd /volume1/upd@te/hda1.tgz > /volume1/ref.tar")
    t = time.monotonic() - t0
    cpu = children_cpu() - cpu0
    if r.returncode != 0:
        raise RuntimeError("xz failed: %s" % r.stderr)
    return t, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=200, help="size of the xz archive, about (MB)")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    reason = appl.root_missing_reason()
    if reason or not appl.updater_binary():
        print("staging bench skipped: %s" % (reason or "updater not built in %s" % appl.build_dir()))
        return 0

    work = tempfile.mkdtemp(prefix="staging-bench.")
    # Hex text of random bytes compresses to about 0.55 of its size.
    archive, tar_size = slow_archive(work, max(1, int(args.mb / 1.1)))
    pkg = os.path.join(work, "pkg")
    vexopkg.build_package(pkg, unique="vexo_88f6281_vs210", updater=appl.updater_binary(),
                          extra={"hda1.tgz": archive},
                          version_extra={"extractsize": str((tar_size + 1023) // 1024)})
    vol = "%dM" % (tar_size * 2 // (1 << 20) + os.path.getsize(archive) // (1 << 20) + 64)
    a = appl.Appliance(boot="flash", volumes=[("volume1", vol)])
    try:
        a.start()
        a.install_package(pkg)
        progress_path = a.path("/tmp/update.progress")
        a.write("/tmp/update.progress", "")
        xz_times, upd_times, records, ratios, xz_cpu, upd_cpu = [], [], [], [], [], []
        for i in range(args.rounds):
            # Alternate the order so that a change of the machine's load
            # during the run does not favour one side.
            if i % 2 == 0:
                xt, xc = timed_xz(a)
                ut, n, uc = timed_updater(a, progress_path)
            else:
                ut, n, uc = timed_updater(a, progress_path)
                xt, xc = timed_xz(a)
            a.remove("/volume1/ref.tar")
            a.remove("/volume1/VexoUpgrade.tar")
            xz_times.append(xt)
            upd_times.append(ut)
            xz_cpu.append(xc)
            upd_cpu.append(uc)
            records.append(n)
            ratios.append(ut / xt)
        print("archive: %.1f MB xz, %.1f MB unpacked" % (os.path.getsize(archive) / 1e6, tar_size / 1e6))
        print("xz -cd  : wall %s s, cpu %s s" % (" ".join("%.2f" % t for t in xz_times),
                                                  " ".join("%.2f" % t for t in xz_cpu)))
        print("updater : wall %s s, cpu %s s (cpu: the whole update)" % (
            " ".join("%.2f" % t for t in upd_times), " ".join("%.2f" % t for t in upd_cpu)))
        print("ratio updater/xz per round: %s; median %.3f (goal <= 1.03)" % (
            " ".join("%.3f" % r for r in ratios), statistics.median(ratios)))
        print("cpu ratio updater/xz: %.3f" % (statistics.median(upd_cpu) / statistics.median(xz_cpu)))
        print("progress records written while unpacking: %s" % " ".join(map(str, records)))
    finally:
        a.teardown()
        import shutil
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
