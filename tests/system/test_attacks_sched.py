"""The scheduler tried as an attacker would: an unprivileged account that
can write /tmp plants the runner the crontab lines start as root, or a
directory at the store's live copy, before root's next scheduler write.
Root's cron must never run anything the user wrote, and the write must
succeed with both store copies equal."""

import os

import pytest

from test_attacks import USER, as_user
from test_sched_peers import ENV, RUNNER, TOOL, sched_appliance  # noqa: F401  (the fixture)

DAILY = ["daily", "3", "30", "0", "0", "1111111", "0", "0", "0", "enabled"]


def create(a, cmd="/bin/true"):
    r = a.run([TOOL, "create"] + DAILY + [cmd], env=ENV)
    assert r.returncode == 0, r.stderr
    return int(r.stdout)


def test_runner_planted_in_tmp_is_never_run(sched_appliance):
    a = sched_appliance
    if not a.exists(RUNNER):
        pytest.skip("vexoschedtask is not built")
    a.sh("chmod 1777 /tmp")
    r = as_user(a, "printf '#!/bin/sh\\nid -u > /tmp/owned\\n' > /tmp/vexoschedtask && chmod 755 /tmp/vexoschedtask")
    assert r.returncode == 0, r.stderr
    # A line of an older build, under the old path, is the library's own:
    # the next sync writes it with the runner root owns.
    a.write("/etc/crontab", a.read_text("/etc/crontab") + "0\t1\t*\t*\t*\troot\t/tmp/vexoschedtask --run id=1\n")
    tid = create(a, "echo task >> /tmp/task-ran")
    cron = a.read_text("/etc/crontab")
    assert "/tmp/vexoschedtask" not in cron, cron
    lines = [l for l in cron.splitlines() if "vexoschedtask" in l]
    assert [l.split("\t", 6)[6] for l in lines] == ["%s --run id=%d" % (RUNNER, tid)]
    for l in lines:
        assert a.run(["/bin/sh", "-c", l.split("\t", 6)[6]], env=ENV).returncode == 0
    assert not a.exists("/tmp/owned"), "root ran the user's file"
    assert a.read_text("/tmp/task-ran") == "task\n"
    # Nothing on the runner's way is the user's to change.
    for p in ("/usr", "/usr/vexo", "/usr/vexo/bin", RUNNER):
        st = os.lstat(a.path(p))
        assert st.st_uid == 0 and not st.st_mode & 0o022, p


def test_directory_planted_at_the_live_copy(sched_appliance):
    a = sched_appliance
    create(a)
    a.sh("chmod 1777 /tmp && rm -f /tmp/scheduled_tasks")
    r = as_user(a, "mkdir /tmp/scheduled_tasks && echo x > /tmp/scheduled_tasks/junk")
    assert r.returncode == 0, r.stderr
    for want in (2, 3):
        assert create(a) == want
        store = a.read_text("/usr/vexo/etc/scheduled_tasks")
        assert store == a.read_text("/tmp/scheduled_tasks"), "the store and its live copy disagree"
        assert "[%d]\n" % want in store
    st = os.lstat(a.path("/tmp/scheduled_tasks"))
    assert st.st_uid == 0 and (st.st_mode & 0o7777) == 0o644
    aside = [n for n in a.listdir("/tmp") if n.startswith("scheduled_tasks.aside.")]
    assert len(aside) == 1 and os.lstat(a.path("/tmp/" + aside[0])).st_uid == USER
