"""The people's commands: vexo-appliance (demo, run) and their reports."""

import os
import re
import subprocess
import sys

import pytest

import appliance as appl

TOOL = os.path.join(appl.TOP, "tools", "appliance", "vexo-appliance")
SECTIONS = ["Boot media before", "Running", "Outcome", "Boot media after", "Staged files on /volume1",
            "Update log", "Syslog at error priority"]


def run_tool(args, timeout=600):
    env = dict(os.environ, VEXO_BUILD=appl.build_dir())
    return subprocess.run([sys.executable, TOOL] + args, capture_output=True, text=True, env=env,
                          timeout=timeout)


def loops_of(prefix):
    out = []
    for d in os.listdir("/sys/block"):
        try:
            with open("/sys/block/%s/loop/backing_file" % d) as f:
                if f.read().startswith(prefix):
                    out.append(d)
        except OSError:
            pass
    return out


@pytest.mark.parametrize("args", [[], ["--disk"], ["--fault", "rollback"]])
def test_demo_runs_to_the_end(need_root, updater_bin, flashsim_bin, faultexec_bin, args):
    r = run_tool(["demo"] + args)
    assert r.returncode == 0, r.stdout + r.stderr
    positions = [r.stdout.find("== " + s) for s in SECTIONS]
    assert all(p >= 0 for p in positions) and positions == sorted(positions), r.stdout
    m = re.search(r"exit status (\d+)  result key (\S+)", r.stdout)
    assert m and appl.result_key(int(m.group(1))) == m.group(2)
    # Progress bar lines carry the stage letter.
    assert re.search(r"\] +\d+%  stage [APCR] ", r.stdout)
    if "--disk" not in args:
        assert "RedBoot Config" in r.stdout
    wd = re.search(r"work directory (\S+)", r.stdout).group(1)
    assert not os.path.exists(wd) and not loops_of(wd)


def test_run_command_with_own_package(need_root, updater_bin, flashsim_bin, tmp_path):
    pkg = tmp_path / "pkg"
    mk = os.path.join(appl.TOP, "tools", "mkpkg", "vexo-mkpkg")
    z = tmp_path / "zImage"
    z.write_bytes(os.urandom(5000))
    subprocess.run([sys.executable, mk, "--out", str(pkg), "--unique", "vexo_88f6281_vs210",
                    "--version", "4.2.0.3300", "--image", "zImage=%s" % z, "--updater", updater_bin],
                   check=True, capture_output=True)
    r = run_tool(["run", "--package", str(pkg), "--", "-h"])
    # -h prints the usage and ends with 0, after its first progress record.
    assert "exit status 0" in r.stdout, r.stdout + r.stderr
    assert "updater [-h]" in r.stdout
    assert r.returncode == 0


def test_run_refuses_a_directory_without_version(need_root, tmp_path):
    r = run_tool(["run", "--package", str(tmp_path)])
    assert r.returncode == 2
    assert "not an update package" in r.stdout


@pytest.mark.parametrize("args", [[], ["--disk"], ["--fault", "rollback"]])
def test_demo_migrates_a_lived_in_configuration(need_root, updater_bin, flashsim_bin, faultexec_bin, args):
    """The demo's appliance holds the running build's configuration, so the
    end-of-update migration converts real files: its summary names them and
    no step fails; the syslog section leaves the steps' lines to it."""
    r = run_tool(["demo"] + args)
    assert r.returncode == 0, r.stdout + r.stderr
    assert re.search(r"configuration of build 2668 in use: \d{2,} files", r.stdout), r.stdout
    summary = r.stdout.split("== Configuration migration at the end of the update (event all, from build 2668)",
                             1)[1].split("== Update log", 1)[0]
    syslog = r.stdout.split("== Syslog at error priority", 1)[1]
    assert "failed to exec" not in r.stdout and "faile to do config update" not in r.stdout
    assert not re.search(r"<3> (libconfigupdate|updater_lib)", syslog), syslog
    if "rollback" in args:
        assert "did not run" in summary   # a failed image write ends the run before the copy stage
        return
    assert re.search(r"^  \d+ steps ran \(.*\); none failed$", summary, re.M), summary
    # The inspection before the run foretold the outcome.
    assert "verdict: the update would be accepted" in r.stdout.split("== Running", 1)[0]
    n = int(re.search(r"(\d+) configuration files changed, created or removed", summary).group(1))
    assert n >= 10, summary
    # Files the old build's configuration has in old shapes.
    for line in ("~ /etc/crontab", "~ /etc/nsswitch.conf", "~ /etc/ntp.conf"):
        assert "    " + line + "\n" in summary, summary
    assert re.search(r"\(\d+ lines of the migration steps summarised above\)", syslog)


def test_bare_demo_keeps_the_steps_lines(need_root, updater_bin, flashsim_bin, faultexec_bin):
    r = run_tool(["demo", "--bare"])
    assert r.returncode == 0, r.stdout + r.stderr
    assert "== Configuration migration" not in r.stdout
    assert re.search(r"<3> libconfigupdate:\d+ update config for version: \d+", r.stdout)
