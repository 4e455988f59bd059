"""The scheduled-task library against real readers of what it writes: the
crontab that its sync leaves is accepted by Debian's cron started in the
appliance, and the next trigger time of every task is the next run that
python3-croniter computes from the task's crontab line."""

import datetime
import os

import pytest

import appliance as appl
import peers

TOOL = "/usr/sbin/vexo-schedtool"
CRONTAB = ("SHELL=/bin/sh\n"
           "PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
           "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
           "0\t3\t*\t*\t*\troot\t/usr/vexo/bin/autoupdate.php\n")
ENV = {"TZ": "UTC", "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}


def tool_binary():
    return appl.built("sched/vexo-schedtool")


@pytest.fixture
def sched_appliance(appliance):
    reason = appl.root_missing_reason()
    if reason:
        pytest.skip(reason)
    tool = tool_binary()
    if not tool or not os.path.exists(tool):
        pytest.skip("vexo-schedtool is not built")
    a = appliance(files={"/etc/crontab": CRONTAB, "/usr/vexo/etc": None})
    a._copy_program(tool, TOOL)
    return a


def tasks_for(now):
    """(type, hour, min, repeat, last, week, year, month, day, state) of a set
    of tasks around now (UTC)."""
    soon = now + datetime.timedelta(days=10)
    past = now - datetime.timedelta(days=3)
    later = now + datetime.timedelta(hours=2)
    return [
        ("daily", 3, 30, 0, 0, "1111111", 0, 0, 0, "enabled"),
        ("daily", later.hour, later.minute, 0, 0, "1111111", 0, 0, 0, "enabled"),
        ("daily", 2, 15, 6, 20, "1111111", 0, 0, 0, "enabled"),
        ("daily", 0, 5, 5, 23, "1111111", 0, 0, 0, "enabled"),
        ("weekly", 7, 0, 0, 0, "1000001", 0, 0, 0, "enabled"),
        ("weekly", 22, 45, 3, 23, "0101010", 0, 0, 0, "enabled"),
        ("monthly", 1, 0, 0, 0, "1111111", 0, 0, 31, "enabled"),
        ("monthly", now.hour, now.minute, 0, 0, "1111111", 0, 0, now.day, "enabled"),
        ("yearly", 12, 0, 0, 0, "1111111", 2012, soon.month, soon.day, "enabled"),
        ("yearly", 6, 30, 0, 0, "1111111", 2012, 2, 29, "enabled"),
        ("once", 9, 10, 0, 0, "1111111", soon.year, soon.month, soon.day, "enabled"),
        ("once", 9, 10, 0, 0, "1111111", past.year, past.month, past.day, "enabled"),
        ("daily", 4, 4, 0, 0, "1111111", 0, 0, 0, "disabled"),
    ]


def test_cron_and_croniter_agree(sched_appliance):
    croniter = pytest.importorskip("croniter", reason="python3-croniter is not installed")
    a = sched_appliance
    now = datetime.datetime.utcnow()
    ids = {}
    for spec in tasks_for(now):
        r = a.run([TOOL, "create"] + [str(v) for v in spec], env=ENV)
        assert r.returncode == 0, r.stderr
        ids[int(r.stdout.strip())] = spec
    crontab = a.read_text("/etc/crontab")
    assert crontab.startswith(CRONTAB), "the foreign lines stay first, as they were"
    lines = {}
    for line in crontab.splitlines():
        if "/tmp/vexoschedtask" in line:
            assert line.endswith("root\t/tmp/vexoschedtask --run id=%s" % line.rsplit("=", 1)[1])
            lines[int(line.rsplit("=", 1)[1])] = line
    assert sorted(lines) == sorted(i for i, s in ids.items() if s[-1] == "enabled")
    assert list(lines) == sorted(lines), "one line per task, in id order"

    checked = 0
    for task_id, line in lines.items():
        for _ in range(3):
            r = a.run([TOOL, "next", str(task_id)], env=ENV)
            assert r.returncode == 0, r.stderr
            before, after, text = r.stdout.strip().split(" ", 2)
            if int(before) // 60 == int(after) // 60:
                break
        if text == "N/A":
            assert ids[task_id][0] == "once", "only a one-time task runs no more: %s" % line
            continue
        start = datetime.datetime.utcfromtimestamp(int(before))
        expr = " ".join(line.split("\t")[:5])
        want = croniter.croniter(expr, start).get_next(datetime.datetime)
        assert text == want.strftime("%Y-%m-%d %H:%M"), "%s: library %s, croniter %s" % (line, text, want)
        checked += 1
    assert checked >= 10

    verdicts = peers.cron_in_appliance(a)
    for name, path, ok, detail in verdicts:
        if ok is None:
            pytest.skip("%s: %s" % (name, detail))
        assert ok, "%s on %s: %s\n%s" % (name, path, detail, crontab)
