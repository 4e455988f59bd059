#!/usr/bin/python3
"""Cost of the signed-package check: "vexo-verify -n" on the demo's package
(signed with a key made for the run) against "sha256sum" of the same files,
warm cache, each timed as one process over the whole package. Prints the
median of the rounds and the ratio (goal: at most 1.2). With --mb N, a
random image of N MB is added so the figures show throughput, not start-up.

Usage: bench/verify_bench.py [--rounds R] [--mb N]   (VEXO_BUILD)
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import appliance as appl  # noqa: E402
import vexopkg  # noqa: E402


def timed(argv, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        times.append(time.perf_counter() - t)
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], r.returncode, r.stderr.decode(errors="replace")))
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--mb", type=int, default=0, help="add a random image of this many MB")
    a = ap.parse_args()
    verify = appl.built("tools/verify/vexo-verify")
    if not verify or not appl.updater_binary():
        sys.exit("vexo-verify and updater must be built in %s" % appl.build_dir())
    work = tempfile.mkdtemp(prefix="vexo-verify-bench.")
    try:
        pkg = os.path.join(work, "pkg")
        appl.demo_tool().build_demo_package(pkg, "flash", 0x20000)
        if a.mb:
            with open(os.path.join(pkg, "vendor"), "wb") as f:
                for _ in range(a.mb):
                    f.write(os.urandom(1 << 20))
        key = os.path.join(work, "key.pem")
        keydir = os.path.join(work, "keys")
        os.mkdir(keydir, 0o755)
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", key], check=True)
        with open(os.path.join(keydir, "key.pub"), "wb") as f:
            f.write(subprocess.run(["openssl", "pkey", "-in", key, "-pubout"], check=True,
                                   capture_output=True).stdout)
        vexopkg.sign_package(pkg, key)
        files = sorted(os.path.join(d, n) for d, _, ns in os.walk(pkg) for n in ns
                       if n not in (vexopkg.MANIFEST_FILE, vexopkg.SIGNATURE_FILE))
        total = sum(os.path.getsize(p) for p in files)
        timed([verify, "-k", keydir, "-n", pkg], 3)          # warm the cache
        t_sha = timed(["sha256sum"] + files, a.rounds)
        t_ver = timed([verify, "-k", keydir, "-n", pkg], a.rounds)
        print("package: %d files, %.1f MB" % (len(files), total / 1e6))
        print("sha256sum of the files: %.2f ms" % (t_sha * 1e3))
        print("vexo-verify -n        : %.2f ms (signature, manifest, sizes, hashes, listing)" % (t_ver * 1e3))
        print("ratio                 : %.2f (goal: at most 1.2)" % (t_ver / t_sha))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
