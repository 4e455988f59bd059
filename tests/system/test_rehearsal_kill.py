"""The first boot killed at random moments: SIGKILL the updater in migration
mode many times, anywhere in any stage, on the configuration of an old build.

After every kill each configuration file holds content one uninterrupted
run gives it on the way (every line one the old or the migrated file holds,
or a known value between two steps; every line both hold still there; no
torn last line), and only temporary files of a rewrite that never got
renamed are left beside them. A new boot then (the boot scripts pass the
old VERSION again until a boot finishes) brings the tree to what an
uninterrupted boot gives, except what the steps that transform values on
every run do a second time (NOT_RERUNNABLE).
"""

import os
import random
import re
import signal
import subprocess
import time

import pytest

import fixture_tree as F
import migration_plan as M
from test_rehearsal import RUN_ENV, make_appliance, snap

KILLS = int(os.environ.get("VEXO_KILLS", "40"))

# Steps whose second run changes what the first one made, with what they
# change: (path, line pattern) pairs; a None pattern stands for the whole file.
NOT_RERUNNABLE = {
    # rotates the warning thresholds one more place
    "UpdateWarningPercent": [("/etc/vexoinfo.conf", r'^\w+_warning_percent=')],
    # decode-crypt-encrypt of a value already in the current form
    "UpdateEventPassReEncrypt": [("/etc/vexoinfo.conf", r"^eventpasscrypted=")],
    "UpdateSmsPassReEncrypt": [("/usr/vexo/etc/vexosms.conf", r"^\s*passwd=")],
    # appends its community line again
    "UpdateSnmpdConf": [("/usr/vexo/etc/snmpd.conf", None)],
    # adds another "RewriteOptions Inherit" after each "RewriteEngine on"
    "UpdateApacheAltPortConf": [("/usr/vexo/etc/sites-available/webman.alt_port.conf", None),
                                ("/usr/vexo/etc/sites-enabled/webman.alt_port.conf", None)],
    # encrypts the already encrypted passwords
    "UpdateDDNSPasswd": [("/etc/ddns.conf", r"^\s*passwd=")],
    # finds no crontab entries any more: schedule_id -1 for every task
    "UpdateBackupTasks": [(p, r"^\s*(schedule_id|dest_type)=") for p, _, _ in F.BACKUP_FILES.values()],
}
# Killed half-way, these leave work that a second run repeats: a task saved
# before its source (list line) was removed is saved again. (UpdateBackupTasks
# takes over the tasks a killed run stored before their crontab jobs went, so
# its store and crontab come out as one run leaves them.)
NOT_RERUNNABLE_WHEN_CUT = {
    # (the task saved twice also takes an id, so the backup tasks moved
    # after it get ids one higher)
    "UpdateSmartTasks": [(F.SCHED_STORE, None), (F.SCHED_LIVE, None), ("/etc/crontab", r"/vexoschedtask --run ")]
    + [(p, r"^\s*schedule_id=") for p, _, _ in F.BACKUP_FILES.values()],
}
# Written in place as the conversion goes; the ring file stays until the
# text file is complete, so the next boot converts it again.
IN_PLACE = re.compile(r"^/var/log/vexolog/")
TEMPORARY = re.compile(r"(/crontab_tmp|\.tmp(\.\d+)?|\.saved)$")
MKSTEMP = re.compile(r"\.[A-Za-z0-9_]{6}$")


def temporary(p, known):
    """A rewrite's work file: "<target>.XXXXXX" beside a file of the tree,
    or one of the fixed work names."""
    if p in known:
        return False
    return bool(TEMPORARY.search(p)) or (MKSTEMP.search(p) is not None and p[:-7] in known)


def _lines(e):
    # Indentation is a writer's layout (a section rewritten by one step with
    # tabs, by the next without), not content.
    return [] if e is None or e[0] != "f" else [l.strip(" \t") for l in
                                                 e[1].decode(errors="replace").splitlines(True)]


def between_values(build):
    """Lines a file holds between two steps that neither the old nor the
    migrated tree holds."""
    return {
        "/etc/vexoinfo.conf": {'eventpasscrypted="%s"\n' % F.crypt_stored_before_2205(F.EVENT_PASSWORD),
                               'eventpasscrypted="%s"\n' % F.crypt_stored(F.EVENT_PASSWORD),
                               'run_ntpd="yes"\n'},
        "/usr/vexo/etc/vexosms.conf": {'passwd="%s"\n' % F.crypt_stored(F.SMS_PASSWORD)},
        # one source is taken out or put in per rewrite
        "/etc/nsswitch.conf": {"%s:\t%s\n" % (db, src) for db in ("passwd", "shadow", "group")
                               for src in ("files", "files ldap")},
    }


def check_old_or_new(t0, ref, now, build):
    """Every file as one uninterrupted run has it on the way; returns the
    temporary files left over."""
    extra = between_values(build)
    leftovers = []
    for p in sorted(set(t0) | set(ref) | set(now)):
        e = now.get(p)
        if e is None or e[0] != "f" or IN_PLACE.match(p):
            continue
        a, b = t0.get(p), ref.get(p)
        if e in (a, b):
            continue
        if a is None and b is None:
            assert temporary(p, set(t0) | set(ref)), "unexpected file %s" % p
            leftovers.append(p)
            continue
        la, lb, ln = _lines(a), _lines(b), _lines(e)
        allowed = set(la) | set(lb) | extra.get(p, set())
        strange = [l for l in ln if l not in allowed and not l.startswith("next trigger time=")]
        assert not strange, "%s holds lines no run gives it: %r" % (p, strange[:3])
        stable = {l for l in set(la) & set(lb) if not l.startswith("next trigger time=")}
        lost = stable - set(ln)
        assert not lost, "%s lost lines: %r" % (p, sorted(lost)[:3])
        if ln and la and lb:
            assert ln[-1].endswith("\n") or not (la[-1].endswith("\n") and lb[-1].endswith("\n")), p
    return leftovers


def _mask(tree, rules):
    out = dict(tree)
    for path, pattern in rules:
        e = out.get(path)
        if e is None or e[0] != "f":
            out.pop(path, None)
            continue
        if pattern is None:
            out[path] = ("f", b"(not compared)", e[2])
            continue
        rx = re.compile(pattern)
        kept = [l for l in e[1].decode(errors="replace").splitlines(True) if not rx.search(l)]
        out[path] = ("f", "".join(sorted(kept)).encode(), e[2])
    return out


def _updater_pid(a, stage):
    for pid in a.processes():
        try:
            if os.readlink("/proc/%d/exe" % pid).endswith("/updater"):
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if stage.encode() in f.read().split(b"\0"):
                        return pid
        except OSError:
            continue
    return None


def _busy(a):
    """True while a program other than the init (and its idle sleep) runs."""
    for pid in a.processes():
        if pid == a.init_pid:
            continue
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if f.read().startswith(b"/bin/sleep\x0086400"):
                    continue
        except OSError:
            continue
        return True
    return False


def run_killed(a, stage, delay):
    """Starts the stage and SIGKILLs the updater `delay` seconds after it
    appeared. Returns (killed, syslog messages of the run)."""
    mark = len(a.syslog())
    faults = ["settimeofday=0"] if a.exists("/usr/libexec/vexo-faultexec") else []
    p = a.popen(["/usr/sbin/updater", "-c", stage, "-p", M.OLD_VERSION], faults=faults, env=RUN_ENV,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid = None
    while pid is None and p.poll() is None:
        pid = _updater_pid(a, stage)
    killed = False
    if pid is not None:
        time.sleep(delay)
        try:
            os.kill(pid, signal.SIGKILL)
            killed = True
        except ProcessLookupError:
            pass
    p.wait()
    # A command the updater had started (a shell moving a directory) goes on
    # without it; the tree is judged once it is done.
    deadline = time.monotonic() + 10
    while _busy(a) and time.monotonic() < deadline:
        time.sleep(0.005)
    # nsenter passes the child's death by signal on; a run that had already
    # ended was not killed.
    return killed and p.returncode == -signal.SIGKILL, [r.message for r in a.syslog()[mark:]]


def steps_started(msgs, plan):
    """Names of the plan's steps whose runner line (or own line) showed."""
    seen = M.tokens(msgs)
    out = []
    for e in plan:
        tok = ("build", e.build) if e.build else ("step", e.name)
        if tok in seen:
            seen.remove(tok)
            out.append(e.name)
    return out


@pytest.mark.parametrize("build,wifi", [(2160, True)], ids=["2160-wifi"])
def test_kill_at_random(appliance, updater_bin, build, wifi):
    built = M.built_names()
    a = make_appliance(appliance, build, wifi)
    root = a.path("/")
    t0 = snap(a)
    durations = []
    for stage in M.STAGES:
        start = time.monotonic()
        M.run_stage(a, stage, env=RUN_ENV)
        durations.append(time.monotonic() - start)
    ref = snap(a)
    rng = random.Random(int(os.environ.get("VEXO_KILL_SEED", "14")))
    kills = leftovers = 0
    cut = {}
    for n in range(KILLS):
        M.restore(root, t0)
        # Where the boot dies: a stage (weighted by its length) and a moment in it.
        k = rng.choices(range(len(M.STAGES)), weights=[d + 0.01 for d in durations])[0]
        for stage in M.STAGES[:k]:
            M.run_stage(a, stage, env=RUN_ENV)
        killed, msgs = run_killed(a, M.STAGES[k], rng.uniform(0, durations[k]))
        now = snap(a)
        leftovers += len(check_old_or_new(t0, ref, now, build))
        if not killed:
            continue
        kills += 1
        plan = M.stage_plan(build, M.STAGES[k], built)
        started = steps_started(msgs, plan)
        if started:
            cut[started[-1]] = cut.get(started[-1], 0) + 1
        # The next boot, from the first stage, with the old VERSION again.
        for stage in M.STAGES:
            M.run_stage(a, stage, env=RUN_ENV)
        after = snap(a)
        # A task's next trigger time is computed from the clock when it is saved.
        rules = [(F.SCHED_STORE, r"^next trigger time="), (F.SCHED_LIVE, r"^next trigger time=")]
        for name in started:
            rules += NOT_RERUNNABLE.get(name, [])
        if started and started[-1] in NOT_RERUNNABLE_WHEN_CUT:
            rules += NOT_RERUNNABLE_WHEN_CUT[started[-1]]
        known = set(t0) | set(ref)
        a_cmp = _mask({p: e for p, e in after.items() if not temporary(p, known)}, rules)
        r_cmp = _mask(ref, rules)
        diff = M.changed(r_cmp, a_cmp)
        assert not diff, "kill %d in %s after %s: the next boot left %s\n%s" % (
            n, M.STAGES[k], started[-1:] or "no step", sorted(diff), M.unified_diff(r_cmp, a_cmp, diff))
    print("\nkill-at-random from build %d: %d runs, %d killed inside the updater, %d temporary files left; "
          "last step started when killed: %s" % (build, KILLS, kills, leftovers,
                                                  ", ".join("%s %d" % kv for kv in sorted(cut.items()))))
    assert kills >= KILLS // 2
