"""Fixtures of the system tests: simulated appliances, packages, built tools.

The build directory comes from VEXO_BUILD (default: <top>/build). Tests that
need root, or a program that is not built yet, skip with the reason.
"""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import appliance as appl  # noqa: E402
import vexopkg  # noqa: E402  (put on the path by appliance)


@pytest.fixture(scope="session")
def vexo_build():
    return appl.build_dir()


@pytest.fixture
def need_root():
    reason = appl.root_missing_reason()
    if reason:
        pytest.skip(reason)


def _need(path, what):
    if not path:
        pytest.skip("%s is not built in %s" % (what, appl.build_dir()))
    return path


@pytest.fixture
def updater_bin():
    return _need(appl.updater_binary(), "updater")


@pytest.fixture
def flashsim_bin():
    return _need(appl.flashsim_binary(), "vexo-flashsim")


@pytest.fixture
def faultexec_bin():
    return _need(appl.faultexec_binary(), "vexo-faultexec")


@pytest.fixture
def cksum_bin():
    return _need(appl.cksum_binary(), "cksum")


def pytest_runtest_setup(item):
    # Every update run, the disk-boot ones too, reserves the MTD driver
    # buffer with the vendor call 405 (1, 0, 0, ...), which the simulated
    # appliance's sysctl lets through. qemu-arm takes ARM call 405 as
    # clock_adjtime64 and reads its struct from the second argument, address
    # 0: EFAULT from inside the emulator, with no host system call that the
    # kernel or the seccomp filter of vexo-faultexec ("405=0") could answer.
    # Migration runs never make the call.
    up = appl.updater_binary()
    if up and appl.is_arm_elf(up) and "package" in getattr(item, "fixturenames", ()):
        pytest.skip("update runs need the vendor call 405: qemu-arm fails the ARM call itself as "
                    "clock_adjtime64 with a null timex (EFAULT) and makes no host call a filter could answer")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


@pytest.fixture
def appliance(request, need_root):
    """Factory: appliance(**options) -> a started Appliance (see
    appliance.Appliance for the options). Every appliance made in a test is
    torn down after it, whatever happened; a failed test gets the
    appliance's syslog and progress in its report."""
    made = []

    def make(**options):
        if options.get("boot", "flash") == "flash" and not appl.flashsim_binary():
            pytest.skip("vexo-flashsim is not built in %s" % appl.build_dir())
        a = appl.Appliance(**options)
        made.append(a)
        a.start()
        return a

    try:
        yield make
    finally:
        failed = getattr(request.node, "rep_call", None) is not None and request.node.rep_call.failed
        errors = []
        for a in made:
            if failed and a.init_pid:
                try:
                    sys.stderr.write("--- appliance %s: progress %r\n" % (a.workdir, a.progress()))
                    for r in a.syslog():
                        sys.stderr.write("syslog <%d> %s\n" % (r.priority, r.message))
                except Exception:
                    pass
            try:
                a.teardown()
            except appl.ApplianceError as e:
                errors.append(str(e))
        if errors:
            pytest.fail("appliance teardown: %s" % "; ".join(errors))


@pytest.fixture
def package(tmp_path):
    """Factory: package(name="pkg", **build_package options) -> host path of
    a built update package (the built updater is shipped unless updater=None
    is passed explicitly)."""
    count = [0]

    def make(name=None, **options):
        count[0] += 1
        out = str(tmp_path / (name or "pkg%d" % count[0]))
        options.setdefault("unique", "vexo_88f6281_vs210")
        if "updater" not in options:
            options["updater"] = appl.updater_binary()
        vexopkg.build_package(out, **options)
        return out

    return make
