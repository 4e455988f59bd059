"""The command line the first-boot stage benchmarks share: which old build
to lay out, which build directory to take the updater from, and the reason
to print instead of figures when the simulated appliance cannot run."""

import argparse
import os

import appliance as appl


def parse(name, doc, add_args):
    """Parses the command line (`add_args` adds the script's own options);
    returns the options, or None after printing why nothing can be run."""
    ap = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    ap.add_argument("--from", dest="from_build", type=int, default=2160)
    add_args(ap)
    ap.add_argument("--build", help="build directory (default: $VEXO_BUILD or build/)")
    a = ap.parse_args()
    if a.build:
        os.environ["VEXO_BUILD"] = os.path.abspath(a.build)
    reason = appl.root_missing_reason()
    if reason or not appl.updater_binary():
        print("%s: %s" % (name, reason or "the updater is not built in %s" % appl.build_dir()))
        return None
    return a
