"""The scheduled-task library against real readers of what it writes: the
crontab that its sync leaves is accepted by Debian's cron started in the
appliance, python3-crontab reads every task line as the task's own fields,
and the next trigger time of every task is the next run that
python3-croniter computes from the task's crontab line. The crontab reader
is judged the same way, on lines written as people write them; several
writers at once lose nothing; the runner the lines start runs the task."""

import datetime
import os
import re
import subprocess

import pytest

import appliance as appl
import peers

TOOL = "/usr/sbin/vexo-schedtool"
RUNNER = "/usr/vexo/bin/vexoschedtask"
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
    runner = appl.built("tools/vexoschedtask/vexoschedtask")
    if runner:
        a._copy_program(runner, RUNNER)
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
        if "vexoschedtask" in line:
            assert line.endswith("root\t%s --run id=%s" % (RUNNER, line.rsplit("=", 1)[1]))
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

    python_crontab_reads_task_fields(a, ids, lines)
    verdicts = peers.cron_in_appliance(a)
    for name, path, ok, detail in verdicts:
        if ok is None:
            pytest.skip("%s: %s" % (name, detail))
        assert ok, "%s on %s: %s\n%s" % (name, path, detail, crontab)


def python_crontab_reads_task_fields(a, ids, lines):
    """python3-crontab, reading the system crontab with its user column,
    finds each task line with the task's own minute, hours, date fields,
    user and runner command."""
    crontab = pytest.importorskip("crontab", reason="python3-crontab is not installed")
    tab = crontab.CronTab(tabfile=a.path("/etc/crontab"), user=False)
    jobs = {}
    for job in tab:
        m = re.fullmatch(re.escape(RUNNER) + r" --run id=(\d+)", job.command)
        if m:
            assert job.is_valid() and job.user == "root", job
            jobs[int(m.group(1))] = job
    assert sorted(jobs) == sorted(lines)
    for tid, job in jobs.items():
        ttype, hour, minute, repeat, last, week, _, month, day, _ = ids[tid]
        hours = [hour] if repeat == 0 else list(range(hour, max(hour, last) + 1, repeat))
        want_date = {"once": (str(day), str(month), "*"), "yearly": (str(day), str(month), "*"),
                     "monthly": (str(day), "*", "*"), "daily": ("*", "*", "*"),
                     "weekly": ("*", "*", ",".join(str(d) for d in range(7) if week[d] != "0"))}[ttype]
        got = (str(job.minute), str(job.hour), str(job.dom), str(job.month), str(job.dow))
        assert got == (str(minute), ",".join(map(str, hours))) + want_date, (tid, ids[tid], got)


# One line per form crontab(5) gives the fields, with whether the reader
# must read it (True), must refuse it (False) or may do either (None); what
# it reads must be what croniter computes for the line.
CRON_FORMS = [
    ("0 3 * * *", True), ("15 2-20/6 * * 1,3,5", True), ("05 07 * * 0", True),
    ("0 4 * * 7", True), ("0 4 * * 0,7", True), ("0 4 * * 1-5", True), ("0 4 * * 5-7", True),
    ("0 4 * * 1-5/2", True), ("0 4 * * */2", True), ("0 4 * * */3", True), ("0 4 * * 0-1,3,5-6", True),
    ("0 4 * * sun", True), ("0 4 * * Fri", True), ("0 4 * * */7", True), ("0 4 * * 6,1", True),
    ("0 4 * * mon-fri", None), ("0 4 * * mon,wed", None),
    ("30 * * * *", None), ("0 */4 * * *", None), ("0 1-5 * * *", None), ("0 1,2,4 * * *", False),
    ("0 0-23/1 * * *", True), ("0 3-3/2 * * *", True), ("59 23 * * 6", True),
    ("*/15 3 * * *", False), ("0,30 3 * * *", False), ("0-10 3 * * *", False), ("* 3 * * *", False),
    ("0 3 1 * *", False), ("0 3 1-15 * *", False), ("0 3 */2 * *", False), ("0 3 1,15 * 1", False),
    ("0 3 * 1 *", False), ("0 3 * */3 *", False), ("0 3 * jan *", False), ("0 3 * 1-6 1", False),
    ("0 3 * 1,7 *", False),
]
SPECIAL = ["@reboot", "@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight", "@hourly"]


def record_expression(fields):
    """The schedule of a record read by VEXOScheduleGet, as cron fields."""
    mask, start, last, interval, minute = (int(v) for v in fields[:5])
    hour = str(start) if interval == 0 or last == start else "%d-%d/%d" % (start, last, interval)
    days = "*" if mask == 127 else ",".join(str(d) for d in range(7) if mask & (1 << d))
    return "%d %s * * %s" % (minute, hour, days)


def test_crontab_reader_reads_as_cron_does(sched_appliance):
    croniter = pytest.importorskip("croniter", reason="python3-croniter is not installed")
    a = sched_appliance
    lines = [(expr, want) for expr, want in CRON_FORMS] + [(s, False) for s in SPECIAL]
    text = "SHELL=/bin/sh\n# 0 3 * * * root /usr/bin/job-0\n"
    for k, (expr, _) in enumerate(lines):
        sep = "\t" if k % 2 else "  "
        text += sep.join(expr.split(" ")) + sep + "root" + sep + "/usr/bin/job-%d --flag\n" % k
    a.write("/etc/crontab", text)
    start = datetime.datetime(2026, 3, 1, 12, 7)
    accepted = []
    for k, (expr, want) in enumerate(lines):
        out = a.run([TOOL, "get", "/usr/bin/job-%d" % k], env=ENV).stdout.split()
        read = out[0] == "1"
        if want is not None:
            assert read == want, "%s: %s" % (expr, out)
        if not read:
            assert out == ["-1", "0x3100"], "%s: refused as not expressible, not %s" % (expr, out)
            continue
        assert out[7] == "/usr/bin/job-%d" % k
        mine = record_expression(out[1:6])
        theirs, ours = croniter.croniter(expr, start), croniter.croniter(mine, start)
        for _ in range(60):
            assert theirs.get_next(datetime.datetime) == ours.get_next(datetime.datetime), (expr, mine)
        accepted.append(expr)
    # Every line the reader takes is one Debian's cron takes too.
    a.write("/etc/crontab", "SHELL=/bin/sh\n" + "".join(
        "%s root /bin/true\n" % e for e in accepted))
    for name, path, ok, detail in peers.cron_in_appliance(a):
        if ok is None:
            pytest.skip("%s: %s" % (name, detail))
        assert ok, "%s on %s: %s" % (name, path, detail)


@pytest.mark.parametrize("writers", [2, 4])
def test_writers_at_once_lose_nothing(sched_appliance, writers):
    """Creates, edits, removes, syncs and crontab lines from several
    processes at once: every success they report is there afterwards."""
    a = sched_appliance
    rounds = 30
    procs = [a.popen([TOOL, "writer", str(w), str(rounds)], env=ENV, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE) for w in range(writers)]
    reports = [p.communicate(timeout=600) for p in procs]
    assert all(p.returncode == 0 for p in procs)
    created, removed, lines = {}, set(), []
    for out, err in reports:
        assert not err.strip(), err.decode()
        for rec in out.decode().splitlines():
            kind, rest = rec.split(" ", 1)
            if kind == "created" or kind == "edited":
                tid, name = rest.split(" ", 1)
                created[name.replace("-edited", "")] = (int(tid), name)
            elif kind == "removed":
                removed.add(int(rest))
            elif kind == "line":
                lines.append(rest)
    assert len(created) == writers * rounds
    store = a.read_text("/usr/vexo/etc/scheduled_tasks")
    assert store == a.read_text("/tmp/scheduled_tasks")
    sections = {}
    for sec in re.split(r"^(?=\[)", store, flags=re.M):
        m = re.match(r"\[(\d+)\]\n", sec)
        if m:
            assert m.group(1) not in sections, "id %s stored twice" % m.group(1)
            sections[m.group(1)] = dict(l.split("=", 1) for l in sec.splitlines()[1:] if "=" in l)
    cron = a.read_text("/etc/crontab")
    kept = {base: v for base, v in created.items() if int(base.split("-")[1]) % 5 != 0}
    assert len({tid for tid, _ in kept.values()}) == len(kept), "one id handed out twice"
    assert {tid for tid, _ in created.values() if tid in removed} <= {
        tid for base, (tid, _) in created.items() if int(base.split("-")[1]) % 5 == 0}
    for tid, name in kept.values():
        assert sections.get(str(tid), {}).get("name") == name, "%s (id %d) lost" % (name, tid)
        assert cron.count("\t%s --run id=%d\n" % (RUNNER, tid)) == 1, "no single line of %d" % tid
    for cmd in lines:
        assert cron.count("\troot\t%s\n" % cmd) == 1, "the line of %s is lost" % cmd


def test_runner_runs_the_task_of_its_line(sched_appliance):
    """The crontab line, run as cron runs it, starts the task's command;
    a one-time task runs on its date only, and once: then its line goes."""
    a = sched_appliance
    if not a.exists(RUNNER):
        pytest.skip("vexoschedtask is not built")
    st = os.stat(a.path(RUNNER))
    today = datetime.datetime.utcnow()
    later = today + datetime.timedelta(days=400)
    specs = {
        "daily": ("daily", 3, 30, 0, 0, "1111111", 0, 0, 0, "enabled"),
        "today": ("once", 3, 30, 0, 0, "1111111", today.year, today.month, today.day, "enabled"),
        "next year": ("once", 3, 30, 0, 0, "1111111", later.year, today.month, today.day, "enabled"),
    }
    ids = {}
    for what, spec in specs.items():
        cmd = "echo ran >> /tmp/ran-%s" % what.replace(" ", "-")
        r = a.run([TOOL, "create"] + [str(v) for v in spec] + [cmd], env=ENV)
        assert r.returncode == 0, r.stderr
        ids[what] = int(r.stdout)
    cron = a.read_text("/etc/crontab")
    for what, tid in ids.items():
        line = [l for l in cron.splitlines() if l.endswith(" --run id=%d" % tid)]
        assert len(line) == 1 and line[0].split("\t")[6] == "%s --run id=%d" % (RUNNER, tid)
        for _ in range(2):
            r = a.run(["/bin/sh", "-c", line[0].split("\t", 6)[6]], env=ENV)
            assert r.returncode == 0, (what, r.stderr)
    assert a.read_text("/tmp/ran-daily") == "ran\nran\n"
    assert a.read_text("/tmp/ran-today") == "ran\n", "a one-time task runs once"
    assert not a.exists("/tmp/ran-next-year"), "a one-time task runs on its own date only"
    cron = a.read_text("/etc/crontab")
    assert " --run id=%d\n" % ids["today"] not in cron and " --run id=%d\n" % ids["next year"] in cron
    assert "state=disabled" in a.read_text("/usr/vexo/etc/scheduled_tasks").split("[%d]" % ids["today"])[1]
    assert st.st_uid == 0 and not st.st_mode & 0o022
