"""The real programs that read what the migration wrote, judging a
configuration tree: Samba's testparm on the SMB files, dnsmasq on the DHCP
server files, python3-croniter on every crontab line, crudini on the
sectioned files written in the plain key=value layout, a POSIX shell
sourcing every interface file, and cron itself started in the appliance.

Each verdict is (peer, subject, ok, detail); a peer that is not installed
gives ok None with the reason (tools/setup.sh installs them all).
"""

import glob
import os
import shutil
import subprocess
import time

SYSTEM_PYTHON = "/usr/bin/python3"
# Sectioned files written as "key=value" lines without indentation.
PLAIN_SECTIONED = ("/usr/vexo/etc/scheduled_tasks", "/tmp/scheduled_tasks", "/usr/vexo/vexosdk/texts/enu/events")
PLAIN_SECTIONED_DIRS = ("/usr/vexo/etc/services.d",)


def _host(root, p):
    return os.path.join(root, p.lstrip("/"))


def _missing(peer, prog):
    return (peer, prog, None, "%s is not installed (tools/setup.sh installs it)" % prog)


def testparm(root):
    """testparm -s on both SMB configurations; the share definitions come
    in through their include line, pointed at the copy under `root`."""
    out = []
    if not shutil.which("testparm"):
        return [_missing("testparm", "testparm")]
    for p in ("/usr/vexo/etc/smb.conf", "/usr/vexo/etc.defaults/smb.conf"):
        h = _host(root, p)
        if not os.path.isfile(h):
            continue
        with open(h) as f:
            data = f.read()
        data = data.replace("include=/usr/vexo/", "include=%s/usr/vexo/" % root.rstrip("/"))
        tmp = h + ".testparm"
        with open(tmp, "w") as f:
            f.write(data)
        try:
            r = subprocess.run(["testparm", "-s", tmp], capture_output=True, text=True, timeout=60)
        finally:
            os.unlink(tmp)
        # A global parameter read as a share's is a global section whose
        # keys stand behind the include of the shares.
        bad = [l for l in r.stderr.splitlines() if "Unknown parameter" in l or "Ignoring" in l
               or "found in service section" in l
               or "Error" in l or "error" in l.lower() and "weak crypto" not in l.lower()]
        out.append(("testparm -s", p, r.returncode == 0 and not bad,
                    "; ".join(bad) or "%d shares" % r.stdout.count("\n[")))
    return out


def dnsmasq(root):
    if not shutil.which("dnsmasq"):
        return [_missing("dnsmasq --test", "dnsmasq")]
    out = []
    for h in sorted(glob.glob(_host(root, "/etc/dhcpd/*.conf"))):
        r = subprocess.run(["dnsmasq", "--test", "--conf-file=" + h], capture_output=True, text=True, timeout=60)
        out.append(("dnsmasq --test", h[len(root.rstrip("/")):], r.returncode == 0,
                    (r.stderr or r.stdout).strip()))
    return out


CRONITER_CHECK = r"""
import sys, croniter
bad = []
for n, line in enumerate(open(sys.argv[1]), 1):
    s = line.strip()
    if not s or s.startswith("#") or "=" in s.split()[0]:
        continue
    w = s.split()
    if len(w) < 7:
        bad.append("%d: too few fields" % n); continue
    try:
        croniter.croniter(" ".join(w[:5]))
    except Exception as e:
        bad.append("%d: %s (%s)" % (n, " ".join(w[:5]), e))
    if w[5] != "root":
        bad.append("%d: user field %r" % (n, w[5]))
print("\n".join(bad) if bad else "ok")
sys.exit(1 if bad else 0)
"""


def croniter(root):
    h = _host(root, "/etc/crontab")
    if not os.path.isfile(h):
        return []
    r = subprocess.run([SYSTEM_PYTHON, "-c", "import croniter"], capture_output=True)
    if r.returncode != 0:
        return [_missing("python3-croniter", "python3-croniter")]
    r = subprocess.run([SYSTEM_PYTHON, "-c", CRONITER_CHECK, h], capture_output=True, text=True, timeout=60)
    n = sum(1 for l in open(h) if l.strip() and not l.startswith("#"))
    return [("python3-croniter", "/etc/crontab", r.returncode == 0,
             r.stdout.strip() if r.returncode else "%d lines" % n)]


def crudini(root):
    if not shutil.which("crudini"):
        return [_missing("crudini --get", "crudini")]
    files = [p for p in PLAIN_SECTIONED if os.path.isfile(_host(root, p))]
    for d in PLAIN_SECTIONED_DIRS:
        files += sorted(p[len(root.rstrip("/")):] for p in glob.glob(_host(root, d) + "/*")
                        if os.path.isfile(p))
    out = []
    for p in files:
        h = _host(root, p)
        # One run reads every key of every section back.
        r = subprocess.run(["crudini", "--get", "--format=lines", h], capture_output=True, text=True, timeout=60)
        ok = r.returncode == 0 and not r.stderr.strip()
        detail = r.stderr.strip()
        count = len([l for l in r.stdout.splitlines() if l.startswith("[")])
        out.append(("crudini --get", p, ok, detail or "%d keys" % count))
    return out


def shell_ifcfg(root):
    out = []
    for h in sorted(glob.glob(_host(root, "/etc/sysconfig/network-scripts/ifcfg-*"))):
        if h.endswith(".saved"):
            continue
        r = subprocess.run(["/bin/sh", "-c", 'set -e; . "$1"; printf "%s %s" "$DEVICE" "$IPADDR"', "sh", h],
                           capture_output=True, text=True, timeout=30, env={"PATH": "/usr/bin:/bin"})
        out.append(("sh .", h[len(root.rstrip("/")):], r.returncode == 0 and r.stderr == "",
                    (r.stderr.strip() or ("DEVICE=%s IPADDR=%s" % tuple((r.stdout + " ").split(" ")[:2])))))
    return out


def all_verdicts(root):
    """Every peer's verdicts on the configuration tree under host path root."""
    return testparm(root) + dnsmasq(root) + croniter(root) + crudini(root) + shell_ifcfg(root)


def cron_in_appliance(a, seconds=2.0):
    """Starts Debian's cron in the appliance on its /etc/crontab for a
    moment and reports what it logged about the table."""
    cron = shutil.which("cron") or "/usr/sbin/cron"
    if not os.path.exists(cron):
        return [_missing("cron", "cron")]
    a._copy_program(cron, "/usr/sbin/cron")
    for d in ("/var/spool/cron/crontabs", "/etc/cron.d", "/var/run", "/run"):
        os.makedirs(a.path(d), exist_ok=True)
    mark = len(a.syslog())
    p = a.popen(["/usr/sbin/cron", "-f", "-L", "15"], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    a.kill_programs()
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    # What a cron that ran leaves behind must not make later runs signal it.
    for p in ("/run/crond.pid", "/var/run/crond.pid", "/run/crond.reboot"):
        if a.exists(p):
            a.remove(p)
    recs = [r for r in a.syslog()[mark:] if r.ident.startswith("cron") or "CRON" in r.ident.upper()]
    msgs = [r.message for r in recs]
    bad = [m for m in msgs if "rror" in m or "bad" in m.lower() or "ignored" in m or "WRONG" in m
           or "DEATH" in m]
    started = any("pidfile" in m for m in msgs)
    return [("cron", "/etc/crontab", started and not bad,
             "; ".join(bad) or ("%d lines logged, none an error" % len(msgs) if started else "cron did not start"))]
