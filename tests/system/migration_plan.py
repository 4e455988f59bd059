"""The migration as the new firmware's boot scripts drive it, for the
rehearsal, the demo and the benchmark.

The two step tables are written out here in their execution order, as the
appliance's documentation gives them; an entry of migration/config_tables.cpp
that is still commented out is a step not built yet, so it cannot run (and
every check that needs it is left out until it lands). `selected` applies
the runner's rule to the built entries; `tokens` reads from a stage's
syslog which steps ran, in order: the runner names every versioned entry by
its build number before it calls it, and the unversioned steps that log
something are known by their own lines.
"""

import os
import re
import stat
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
TABLES_SOURCE = os.path.join(TOP, "migration", "config_tables.cpp")

EVENTS = {"before_network_start": 1, "before_space_assemble": 2, "before_deruv_start": 3,
          "before_service_start": 4, "all": 5}
STAGES = ("before_space_assemble", "before_network_start", "before_deruv_start", "before_service_start")
OLD_VERSION = "/etc/VERSION.before_upgrade"  # what the boot scripts pass with -p


@dataclass(frozen=True)
class Entry:
    table: str      # "versioned" or "every-boot"
    build: int
    event: int
    name: str


_V = [
    (0, 4, "UpdateUnlinkManUtil"), (0, 4, "UpdateUnlinkOldPHPConf"), (0, 4, "UpdateCrondConf"),
    (0, 4, "UpdateTimeZone"), (2170, 4, "UpdateSSLInterCert"), (2173, 4, "UpdateBkpConf"),
    (2177, 4, "UpdateApacheAltPortConf"), (2178, 4, "UpdateEventPassToCrypted"),
    (2198, 4, "UpdateSmbPasswd"), (2201, 4, "UpdatePkgRcScripts"),
    (2205, 4, "UpdateEventPassReEncrypt"), (2205, 4, "UpdateSmsPassReEncrypt"),
    (2520, 4, "UpdateNtpToNtpd"), (2532, 4, "UpdateSnmpdConf"), (2534, 4, "UpdateRecycleBinConf"),
    (2558, 4, "UpdateMailConfBackup"), (2615, 4, "UpdateNtpdToNtpClient"), (2615, 4, "UpdateDomainDns"),
    (2636, 4, "UpdateDDNSHeartbeat"), (3199, 4, "UpdateNtpConf"), (3134, 4, "UpdateSmartTasks"),
    (3142, 4, "UpdateGuestNetConf"), (3157, 4, "UpdateNsswitchConf"), (3174, 4, "UpdatePowerOffTask"),
    (3174, 4, "UpdateTftpService"), (3186, 4, "MigrateSmbMaxProtocol"), (3187, 4, "UpdateBackupTasks"),
    (3202, 4, "UpdateBackupSched"), (3716, 4, "UpdateLogConvert"), (3738, 1, "UpdateHostname"),
    (3736, 4, "UpdateAutoUpdateSched"), (3744, 4, "UpdateDDNSConfDNSPod"), (3763, 4, "UpdateSmsProvider"),
    (3763, 4, "UpdateFolderBaseMetadata"), (3767, 4, "UpdateWarningPercent"), (3768, 4, "UpdateIpsecPath"),
    (3790, 4, "UpdateOpenvpnPlugin"), (3792, 4, "UpdateNfsV4Enable"), (3798, 4, "UpdateDDNSPasswd"),
]
_E = [
    (0, 2, "MigrateSetConfigureToNo"), (0, 4, "MigrateNop"), (0, 1, "MigrateCheckInfoMaxLanPort"),
    (0, 2, "MigrateCheckDomainConf"), (0, 1, "MigrateRemoveWifiBridge"), (0, 4, "MigrateSataDeepSleep"),
    (0, 4, "MigrateSmbMaxProtocol"), (0, 4, "MigrateSmbRegisterNic"), (0, 1, "MigrateTruncateDpkgStatus"),
]
VERSIONED = [Entry("versioned", *e) for e in _V]
EVERY_BOOT = [Entry("every-boot", *e) for e in _E]

# Steps the runner gives no line of their own (build 0) that write one.
MARKERS = {
    "UpdateUnlinkManUtil": re.compile(r"^updater_lib:\d+ UpdateUnlinkManUtil, err: -?\d+$"),
    "UpdateUnlinkOldPHPConf": re.compile(r"^updater_lib:\d+ UpdateUnlinkOldPHPConf, err: -?\d+$"),
    "UpdateCrondConf": re.compile(r"^updater_lib:\d+ UpdateCrondConf$"),
    "UpdateTimeZone": re.compile(r"^update zoneinfo: "),
    "MigrateSetConfigureToNo": re.compile(r"\[MigrateSetConfigureToNo\] (Success|Failed) to set 'configured'"),
    "MigrateCheckInfoMaxLanPort": re.compile(r"\[MigrateCheckInfoMaxLanPort\] (Success|Failed) !$"),
    "MigrateCheckDomainConf": re.compile(r"\[MigrateCheckDomainConf\] (Skip removing|\w+ to removing)"),
}
RUNNER_LINE = re.compile(r"^libconfigupdate:\d+ update config for version: (\d+)$")
RUNNER_FAIL = re.compile(r"^libconfigupdate:\d+ failed to (exec (\d+)|update config for version: \d+)$")
# Steps that report failure on the rehearsal's trees although nothing went
# wrong: none (the backup task move reports failure only when a task could
# not be moved).
FAILS_BY_DESIGN = set()


_ENTRY_RE = re.compile(r"^\s*(//)?\s*\{(\d+),\s*(\w+),\s*CONFIG_EVENT_(\w+)\},")


def built_entries(source=TABLES_SOURCE):
    """[(table, build, event name, step, built)] in the order of the source."""
    out = []
    table = None
    with open(source) as f:
        for line in f:
            if "UpdateConfigTable[]" in line:
                table = "versioned"
            elif "MigrateConfigTable[]" in line:
                table = "every-boot"
            m = _ENTRY_RE.match(line)
            if m and table and m.group(3) != "nullptr":
                out.append((table, int(m.group(2)), m.group(4), m.group(3), m.group(1) is None))
    return out


def built_names(source=TABLES_SOURCE):
    """{(table, step)} of the entries that are compiled in."""
    return {(t, n) for t, _, _, n, b in built_entries(source) if b}


def is_built(entry, built=None):
    built = built_names() if built is None else built
    return (entry.table, entry.name) in built


def selected(old_build, event, table, built=None):
    """Entries of `table` the runner calls for this old build and event
    (event number), built ones only, in table order."""
    built = built_names() if built is None else built
    out = []
    for e in table:
        if (e.table, e.name) not in built:
            continue
        if e.event != event and event != 5:
            continue
        if e.build != 0 and e.build < (old_build & 0xFFFFFFFF):
            continue
        out.append(e)
    return out


def stage_plan(old_build, stage, built=None):
    """Entries run by one migration-mode call, in the order they run."""
    ev = EVENTS[stage]
    return selected(old_build, ev, VERSIONED, built) + selected(old_build, ev, EVERY_BOOT, built)


def expected_tokens(entries):
    out = []
    for e in entries:
        if e.build:
            out.append(("build", e.build))
        elif e.name in MARKERS:
            out.append(("step", e.name))
    return out


def tokens(messages):
    """Which steps the lines of one run show, in order."""
    out = []
    for m in messages:
        r = RUNNER_LINE.match(m)
        if r:
            out.append(("build", int(r.group(1))))
            continue
        for name, rx in MARKERS.items():
            if rx.search(m):
                out.append(("step", name))
                break
    return out


def failures(messages):
    """Builds of versioned entries the runner reported failed, and the count
    of failed unversioned steps."""
    builds, plain = [], 0
    for m in messages:
        r = RUNNER_FAIL.match(m)
        if r:
            if r.group(2):
                builds.append(int(r.group(2)))
            else:
                plain += 1
    return builds, plain


# ------------------------------------------------------------------ the tree

# Where the configuration lives; the programs, devices and the update
# machinery's own files are not part of it.
WATCH = ("/etc", "/etc.defaults", "/usr/vexo", "/usr/local", "/usr/sbin/ipsec",
         "/usr/share/zoneinfo/Timezone", "/var/lib", "/var/log", "/var/packages", "/tmp/scheduled_tasks",
         "/volume1", "/.WEBINST_OK", "/.GRINST_OK")
IGNORE = ("/etc/mtab", "/var/log/vexoupdate.log", "/volume1/upd@te", "/volume1/@autoupdate",
          "/volume1/VexoUpgrade.tar", "/volume1/VexoUpgrade.tar.gz", "/volume1/vexob@ckup")


def _ignored(p):
    return any(p == i or p.startswith(i + "/") for i in IGNORE)


def snapshot(host_root, watch=WATCH):
    """{sandbox path: ("f", bytes, mode) | ("l", target) | ("d",)} of the
    configuration tree under the host path of the sandbox root."""
    out = {}
    for w in watch:
        top = os.path.join(host_root, w.lstrip("/"))
        if not os.path.lexists(top):
            continue
        stack = [w]
        while stack:
            p = stack.pop()
            if _ignored(p):
                continue
            h = os.path.join(host_root, p.lstrip("/"))
            st = os.lstat(h)
            if stat.S_ISLNK(st.st_mode):
                out[p] = ("l", os.readlink(h))
            elif stat.S_ISDIR(st.st_mode):
                out[p] = ("d",)
                stack.extend(p.rstrip("/") + "/" + n for n in os.listdir(h))
            elif stat.S_ISREG(st.st_mode):
                with open(h, "rb") as fh:
                    out[p] = ("f", fh.read(), stat.S_IMODE(st.st_mode))
            else:
                out[p] = ("o", st.st_mode)
    return out


def changed(before, after, dirs=False):
    """Paths whose entry differs (content or kind; modes of files too)."""
    keys = set(before) | set(after)
    out = set()
    for k in keys:
        a, b = before.get(k), after.get(k)
        if not dirs and (a or b) and (a or b)[0] == "d" and (a is None or b is None or a == b):
            continue
        if a != b:
            out.add(k)
    return out


_WORK_SUFFIX = re.compile(r"[A-Za-z0-9]{6}$")


def work_file(p, known):
    """True for a work file a kill left beside a file of `known` paths:
    "<target>.XXXXXX" of the core rewrite (the target may be a fixed work
    name "<file>.tmp" itself), or busybox sed's "<file>XXXXXX"."""
    if p in known or not _WORK_SUFFIX.search(p):
        return False
    if p[:-6] in known:
        return True
    base = p[:-7]
    return p[-7] == "." and (base in known or (base.endswith(".tmp") and base[:-4] in known))


def content(tree, path):
    """Bytes of a file of a snapshot, None when it is not a file there."""
    e = tree.get(path)
    return e[1] if e and e[0] == "f" else None


def text(tree, path):
    c = content(tree, path)
    return None if c is None else c.decode(errors="replace")


def unified_diff(before, after, paths=None):
    """A unified diff of the configuration tree, file by file."""
    import difflib
    lines = []
    for p in sorted(paths if paths is not None else changed(before, after)):
        a, b = before.get(p), after.get(p)
        if (a and a[0] == "d") or (b and b[0] == "d"):
            continue
        ta = _difftext(a)
        tb = _difftext(b)
        lines += difflib.unified_diff(ta, tb, "a" + p if a else "/dev/null", "b" + p if b else "/dev/null")
        if a and b and a[0] == b[0] == "f" and a[1] == b[1] and a[2] != b[2]:
            lines.append("mode of %s: %o -> %o\n" % (p, a[2], b[2]))
    return "".join(l if l.endswith("\n") else l + "\n\\ No newline at end of file\n" for l in lines)


def _difftext(e):
    if e is None:
        return []
    if e[0] == "l":
        return ["-> %s\n" % e[1]]
    if e[0] != "f":
        return ["(special file)\n"]
    data = e[1]
    if b"\0" in data[:4096] or not _is_text(data):
        return ["(binary, %d bytes)\n" % len(data)]
    return data.decode().splitlines(True)


def _is_text(data):
    try:
        data.decode()
        return True
    except UnicodeDecodeError:
        return False


def run_stage(appliance, stage, version_file=OLD_VERSION, program="/usr/sbin/updater", faults=None, env=None):
    """Runs one migration-mode call inside; returns (RunResult, its syslog
    messages). The kernel's time zone is the host's too, so setting it is
    made a no-op where the fault launcher is built."""
    if faults is None:
        faults = ["settimeofday=0"] if appliance.exists("/usr/libexec/vexo-faultexec") else []
    mark = len(appliance.syslog())
    r = appliance.run([program, "-c", stage, "-p", version_file], faults=faults, env=env)
    msgs = [rec.message for rec in appliance.syslog()[mark:]]
    return r, msgs


def write_snapshot(tree, root):
    """Lays a snapshot out under host directory `root` (for the peers)."""
    for p in sorted(tree):
        e = tree[p]
        h = os.path.join(root, p.lstrip("/"))
        if e[0] == "d":
            os.makedirs(h, exist_ok=True)
        elif e[0] == "f":
            os.makedirs(os.path.dirname(h), exist_ok=True)
            with open(h, "wb") as f:
                f.write(e[1])
            os.chmod(h, e[2])
        elif e[0] == "l":
            os.makedirs(os.path.dirname(h), exist_ok=True)
            os.symlink(e[1], h)


def restore(host_root, want, now=None):
    """Puts the tree back to snapshot `want` (what is not in it goes)."""
    now = snapshot(host_root) if now is None else now
    for p in sorted(set(now) - set(want), key=len, reverse=True):
        h = os.path.join(host_root, p.lstrip("/"))
        if now[p][0] == "d":
            import shutil
            shutil.rmtree(h, ignore_errors=True)
        elif os.path.lexists(h):
            os.unlink(h)
    for p in sorted(want):
        e = want[p]
        if now.get(p) == e:
            continue
        h = os.path.join(host_root, p.lstrip("/"))
        if e[0] == "d":
            os.makedirs(h, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(h), exist_ok=True)
        if os.path.lexists(h) and (os.path.islink(h) or not os.path.isfile(h)):
            if os.path.isdir(h) and not os.path.islink(h):
                import shutil
                shutil.rmtree(h)
            else:
                os.unlink(h)
        if e[0] == "f":
            with open(h, "wb") as f:
                f.write(e[1])
            os.chmod(h, e[2])
        elif e[0] == "l":
            os.symlink(e[1], h)
