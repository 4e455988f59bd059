"""The configuration an appliance of an older firmware build leaves behind.

`build_tree(build)` returns {sandbox path: bytes | None (a directory)} with
every file a configuration migration step reads or changes, in the shape
the firmware of that build wrote it. A step tied to build X runs on an
upgrade from X or older, so a tree of build B holds the old shape of
everything a step X >= B converts and the new shape of everything else;
the current build holds only new shapes.

The content is what an appliance in use holds: shares, backup tasks of
every kind with crontab schedules, SMART tests, DDNS providers, SMB options,
VPN client files, NTP servers, ring logs with many records. `Scale` sets
how many of the repeated things there are (the benchmark uses a big one).

Values the rehearsal checks are module constants, so that the test states
its expectations from the same names the tree was built from.
"""

import base64
import io
import os
import sqlite3
import struct
import tempfile
from dataclasses import dataclass

CURRENT_BUILD = 3827          # the new firmware's build
MODEL = "vexo_88f6281_vs210"
WIFI_MODEL = "vexo_88f6282_vs211w"

# ------------------------------------------------------------------ values

HOSTNAME = "vexo-office"
STALE_HOSTNAME = "VexoStation"         # what /etc/hostname held before 3738
TIMEZONE = "Amsterdam"
TIMEZONE_SOURCE = "Europe/Amsterdam"   # tzdata zone copied in as that name
TIMEZONE_TZ = "CET-1CEST,M3.5.0,M10.5.0/3"
EVENT_PASSWORD = "Mail!pw-2012"
SMS_PASSWORD = "sms#Secret7"
DOMAIN_DNS = "192.168.1.53"
OLD_DNS = "8.8.4.4"
MAXLANPORT_LIVE = "1"
MAXLANPORT_FACTORY = "2"
WARNING = {  # old values (the step rotates them once: usb<-sdcard<-esata<-usb)
    "usb_disk_warning_percent": "5", "sdcard_warning_percent": "10", "esata_disk_warning_percent": "15",
    "usb_partition_warning_percent": "20", "sdcard_partition_warning_percent": "25",
    "esata_partition_warning_percent": "30",
}
LBR0 = ("192.168.10.1", "255.255.255.0")
NTP_SERVERS = ("pool.ntp.org", "time.example.net")
DDNS_PASSWORDS = {"www.dyndns.com": "dyn-pass1", "www.no-ip.com": "noip!pass", "www.dnspod.com": "podpass"}
SMS_SERVER_OLD = "Orange"
REGISTER_NIC = "eth0,eth1"
SMART_LINES = [  # selected disks, style, day mask, hour, minute
    ("sda", "quick", 0x7F, 3, 30),
    ("sdb", "extend", 0x41, 2, 0),
]
POWEROFF = [(0x3E, 23, 30), (0x41, 1, 0)]  # day mask, hour, minute
AUTOUPDATE = (0x7F, 4, 15)
RC_PACKAGES = ("PhotoStation", "AudioStation")  # installed: their start scripts go
RC_ORPHANS = ("OldTool",)                         # not installed: the script stays
SYSTEM_SMB_ACCOUNTS = (("root", 0), ("guest", 501), ("admin", 1023))
USER_SMB_ACCOUNTS = (("alice", 1024), ("bob", 1025))
RING_LOGS = ("vexosys", "vexoconn", "vexobackup", "vexocopy", "vexonetbkp", "vexosur")

SMB_CONF = "/usr/vexo/etc/smb.conf"
SMB_CONF_FACTORY = "/usr/vexo/etc.defaults/smb.conf"
SMBINFO = "/usr/vexo/etc/smbinfo.conf"
SHARE_CONF = "/usr/vexo/etc/smb.share.conf"
SCHED_STORE = "/usr/vexo/etc/scheduled_tasks"
SCHED_LIVE = "/tmp/scheduled_tasks"
EVENTS_CATALOGUE = "/usr/vexo/vexosdk/texts/enu/events"
IFCFG = "/etc/sysconfig/network-scripts/ifcfg-%s"

BACKUP_FILES = {  # kind -> (task file, program, pattern)
    "local": ("/etc/vexolocalbkp.conf", "/usr/vexo/bin/vexolocalbkp", '%s -a "%s"'),
    "network": ("/etc/vexonetbkp.conf", "/usr/vexo/bin/vexonetbkp", '%s -a "%s"'),
    "cloud": ("/etc/vexonetbkps3.conf", "/usr/vexo/bin/vexonetbkps3", '%s --s3add "%s"'),
    "lun": ("/usr/vexo/etc/lunbkp/lunbkptask.conf", "/usr/vexo/bin/vexolunbkp", '%s --eq "%s"'),
}


@dataclass
class Scale:
    shares: int = 4             # shares besides the backup destination share
    tasks: int = 2              # backup tasks per task file
    cron_lines: int = 6         # unrelated crontab lines
    log_records: int = 300      # records per ring log
    vpn_profiles: int = 2


REALISTIC = Scale()
BIG = Scale(shares=200, tasks=40, cron_lines=400, log_records=20000, vpn_profiles=20)


def old(build, step_build):
    """True when a tree of `build` still holds the shape step `step_build` converts."""
    return build <= step_build


# ------------------------------------------------------------------ crypt

def _pairing():
    order = list(range(1, 256))
    seed = 0x7E51C0DE
    for i in range(254, 0, -1):
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        j = (seed >> 8) % (i + 1)
        order[i], order[j] = order[j], order[i]
    pair = [0] * 256
    for i in range(0, 254, 2):
        pair[order[i]] = order[i + 1]
        pair[order[i + 1]] = order[i]
    pair[order[254]] = order[254]
    return pair


_PAIR = _pairing()


def scramble(data):
    """The appliance's password scrambling (its own inverse; 0 stays 0)."""
    out = bytearray()
    for i, b in enumerate(data):
        if b == 0:
            out.append(0)
            continue
        s = (i * 37 + 11) % 255
        r = (b - 1 + s) % 255 + 1
        p = _PAIR[r]
        out.append((p - 1 + 255 - s) % 255 + 1)
    return bytes(out)


def crypt_stored(text):
    """Current stored form of a password: scrambled, then base64."""
    return base64.b64encode(scramble(text.encode())).decode()


def crypt_stored_before_2205(text):
    """Form written before build 2205: the terminating zero byte goes into
    the base64 when it falls inside the last group of three bytes."""
    raw = scramble(text.encode())
    if len(raw) % 3:
        raw += b"\0"
    return base64.b64encode(raw).decode()


# ------------------------------------------------------------------ formats

def kv(pairs, fmt='%s="%s"\n'):
    return "".join(fmt % (k, v) for k, v in pairs)


def section(name, pairs, fmt='\t%s=%s\n'):
    return "[%s]\n" % name + "".join(fmt % (k, v) for k, v in pairs)


def cron_week(mask):
    if mask == 0x7F:
        return "*"
    return ",".join(str(d) for d in range(7) if mask & (1 << d))


def cron_line(minute, hour, mask, command):
    return "%d\t%s\t*\t*\t%s\troot\t%s\n" % (minute, hour, cron_week(mask), command)


def week_string(mask):
    return "".join("1" if mask & (1 << d) else "0" for d in range(7))


def sched_task_section(tid, name, cmd, app, app_name, action, mask, hour, minute, *, ttype=None,
                       app_args="", repeat=0, last=0, can_run_task_same_time=1,
                       can_run_app_same_time=1, can_run_from_ui=0, can_edit_name=0):
    """A task of the scheduler store in the form its library writes."""
    ttype = ttype or ("daily" if mask == 0x7F else "weekly")
    pairs = [
        ("id", tid), ("backend", -2), ("can edit owner", 0), ("can edit name", can_edit_name),
        ("listable", 1), ("can run from ui", can_run_from_ui), ("can delete from ui", 1),
        ("can edit from ui", 1), ("can run app same time", can_run_app_same_time),
        ("can run task same time", can_run_task_same_time), ("simple edit form", 0), ("owner", 0),
        ("start year", 2012), ("start month", 1), ("start day", 1), ("run hour", hour),
        ("run min", minute), ("repeat hour", repeat), ("last work hour", last), ("name", name),
        ("edit form", ""), ("edit dialog", "VEXO.XUI.TaskScheduler.EditDialog"), ("app", app),
        ("app name", app_name), ("app args", app_args), ("action", action),
        ("week", week_string(mask)), ("cmd", base64.b64encode(cmd.encode()).decode()),
        ("state", "enabled"), ("type", ttype),
    ]
    return section(str(tid), pairs, "%s=%s\n")


def sched_cron_line(task_mask, hour, minute, tid):
    week = "*" if task_mask == 0x7F else ",".join(str(d) for d in range(7) if task_mask & (1 << d))
    return "%d\t%d\t*\t*\t%s\troot\t/tmp/vexoschedtask --run id=%d\n" % (minute, hour, week, tid)


# ------------------------------------------------------------------ ring logs

EVENTS = {  # event number -> template
    0x11100001: "Share @1 was created by @2.",
    0x11100002: "Share @1 was deleted by @2.",
    0x11200001: "User [@1] logged in from [@2] via [@3].",
    0x11300005: "Backup task [@1] finished: @2 files, @3 MB.",
    0x11400002: "Disk [@1] temperature @2 C exceeds @3 C.",
}
MISSING_EVENT = 0x11100077  # not in the catalogue: its records give no line


def events_catalogue():
    sections = {}
    for ev, text in EVENTS.items():
        sections.setdefault("%X" % (ev & ~0xFFFFF), []).append(("%X" % ev, text))
    return "".join(section(name, pairs, "%s=%s\n") for name, pairs in sorted(sections.items()))


def log_record(level, when, texts, event):
    t = [x.encode() for x in texts] + [b""] * (6 - len(texts))
    body = struct.pack("<HIHHIHHHH", level, when, len(t[0]), len(t[1]), event,
                       len(t[2]), len(t[3]), len(t[4]), len(t[5])) + b"".join(t)
    return struct.pack("<H", len(body) + 2) + body


def log_records(name, count, seed):
    """`count` records of ring log `name`: (level, time, texts, event)."""
    recs = []
    events = sorted(EVENTS) + [MISSING_EVENT]
    base = 1325376000 + seed * 86400  # 2012-01-01 UTC
    for i in range(count):
        ev = events[(i * 7 + seed) % len(events)]
        level = (3, 2, 1, 0, 7)[(i + seed) % 5]
        args = ["docs%d" % (i % 13), "admin", "10.0.0.%d" % (i % 250 + 1), "x" * (i % 3)]
        recs.append((level, base + i * 61, ["%s" % name, "SYSTEM" if i % 2 else "user%d" % (i % 4)]
                     + args, ev))
    return recs


def ring_file(records, wrap_at=None, size=None):
    """Binary ring log: 8 unused bytes, start, end, record area from 16.

    With wrap_at=k the ring has wrapped: records k.. lie first from the
    start offset to the file end, then records ..k-1 from offset 16."""
    blobs = [log_record(lv, t, tx, ev) for lv, t, tx, ev in records]
    if wrap_at is None or wrap_at <= 0 or wrap_at >= len(blobs):
        area = b"".join(blobs)
        head = struct.pack("<8sii", b"VXRING01", 16, 16 + len(area))
        return head + area
    first = b"".join(blobs[:wrap_at])   # oldest records are the later ones
    second = b"".join(blobs[wrap_at:])
    start = 16 + len(first) + 64        # 64 bytes of overwritten garbage between
    head = struct.pack("<8sii", b"VXRING01", start, 16 + len(first))
    return head + first + b"\xAA" * 64 + second


def converted_lines(records, tz):
    """The text lines a ring log's records become, oldest first (time in
    local time of zone `tz` formatted as the appliance does)."""
    import datetime
    import zoneinfo
    z = zoneinfo.ZoneInfo(tz)
    out = []
    for level, when, texts, ev in records:
        tmpl = EVENTS.get(ev)
        if not tmpl:
            continue
        msg = tmpl
        for k in range(4):
            msg = msg.replace("@%d" % (k + 1), texts[2 + k] if 2 + k < len(texts) else "")
        word = {3: "err", 2: "warning"}.get(level, "info")
        stamp = datetime.datetime.fromtimestamp(when, z).strftime("%Y/%m/%d %H:%M:%S")
        out.append("%s\t%s\t%s:\t%s\n" % (word, stamp, texts[1], msg))
    return out


# ------------------------------------------------------------------ the tree

def _archive_db(rows):
    fd, path = tempfile.mkstemp(suffix=".db")
    os.close(fd)
    try:
        con = sqlite3.connect(path)
        con.execute("create table share_archive_tb (path text, last_backup integer, size integer)")
        con.executemany("insert into share_archive_tb values (?, ?, ?)", rows)
        con.commit()
        con.close()
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.unlink(path)


def share_names(scale):
    return ["docs", "video"] + ["share%03d" % i for i in range(max(0, scale.shares - 2))]


def backup_tasks(kind, scale):
    """Section names of the backup tasks of one kind."""
    base = {"local": "Daily docs", "network": "Nightly rsync", "cloud": "S3 archive",
            "lun": "LUN mirror"}[kind]
    return [base] + ["%s %d" % (base, i) for i in range(2, scale.tasks + 1)]


def backup_schedule(kind, i):
    """(day mask, hour, minute, repeat, last hour) of the i-th task of a kind."""
    masks = (0x7F, 0x2A, 0x41, 0x01)
    k = ("local", "network", "cloud", "lun").index(kind)
    if i == 0 and kind == "network":
        return (0x7F, 2, 0, 6, 20)  # every six hours from 2 to 20
    return (masks[(i + k) % 4], (1 + i + k) % 24, (i * 7 + k * 5) % 60, 0, (1 + i + k) % 24)


def backup_command(kind, name):
    _, program, pattern = BACKUP_FILES[kind]
    return pattern % (program, name)


def lun_is_network(i):
    return i % 2 == 1


def build_tree(build, wifi=False, scale=REALISTIC):
    """The files of an appliance whose configuration firmware `build` wrote
    (build >= CURRENT_BUILD: the current shapes everywhere)."""
    f = {}
    shares = share_names(scale)

    # --- system settings: factory copy of the new firmware, live file of the old one
    factory = [("unique", WIFI_MODEL if wifi else MODEL), ("supportraid", "yes"), ("maxdisks", "2"),
               ("maxlanport", MAXLANPORT_FACTORY), ("support_pci_wifi", "yes" if wifi else "no"),
               ("supportdomain", "yes"), ("configured", "no")]
    live = [("unique", WIFI_MODEL if wifi else MODEL), ("supportraid", "yes"), ("maxdisks", "2"),
            ("maxlanport", MAXLANPORT_LIVE), ("configured", "yes"), ("timezone", TIMEZONE),
            ("sata_deep_sleep_en", "yes"), ("satadeepsleeptimer", "30"), ("runsnmpd", "yes"),
            ("ldapbinded", "yes"), ("domainjoined", "no"), ("enableduserhome", "yes")]
    if old(build, 2520):
        live.append(("run_ntpdate", "yes"))
    elif old(build, 2615):
        live.append(("run_ntpd", "yes"))
    else:
        live += [("run_ntp_client", "yes"), ("run_ntp_server", "no")]
    if old(build, 2615):
        live.append(("domain_dns", DOMAIN_DNS))
    if old(build, 2178):
        live.append(("eventpass", EVENT_PASSWORD))
    elif old(build, 2205):
        live.append(("eventpasscrypted", crypt_stored_before_2205(EVENT_PASSWORD)))
    else:
        live.append(("eventpasscrypted", crypt_stored(EVENT_PASSWORD)))
    if old(build, 2534):
        live.append(("cifs_recycle_bin_enabled", "yes"))
    else:
        live.append(("enable_homeshare_recyclebin", "yes"))
    warning = dict(WARNING)
    if not old(build, 3767):  # already rotated by the firmware that wrote it
        warning = rotated_warning(WARNING)
    live += list(warning.items())
    f["/etc.defaults/vexoinfo.conf"] = kv(factory)
    f["/etc/vexoinfo.conf"] = kv(live)
    f["/etc.defaults/VERSION"] = version_file(CURRENT_BUILD)

    f["/var/lib/dpkg/status"] = "".join(
        "Package: %s\nStatus: install ok installed\nVersion: 1.%d\n\n" % (p, i)
        for i, p in enumerate(("busybox", "vexo-base", "vexo-web", "openssl")))
    f["/usr/vexo/etc/manutil.conf"] = kv([("mode", "normal"), ("serial", "1130LWN012345")])
    f["/usr/vexo/etc/php.ini"] = "[PHP]\nmemory_limit = 64M\nupload_max_filesize = 2G\n"

    # --- time
    f["/usr/share/zoneinfo/Timezone/" + TIMEZONE] = _zone_bytes(TIMEZONE_SOURCE)
    f["/usr/share/zoneinfo/Timezone/tzlist"] = "%s=%s\nLondon=GMT0BST,M3.5.0/1,M10.5.0\n" % (
        TIMEZONE, TIMEZONE_TZ)
    f["/etc/sysconfig/clock"] = 'ZONE="%s"\nUTC="true"\n' % TIMEZONE
    f["/etc/TZ"] = TIMEZONE_TZ + "\n"
    if old(build, 3199):
        f["/etc/ntp.conf"] = ("# NTP client settings\n"
                              "driftfile /var/lib/ntp/drift\n"
                              "logfile /var/log/ntp.log\n"
                              "# server 0.old.example prefer\n"
                              "server %s\n"
                              "server %s\n"
                              "server 127.127.1.0\n"
                              "fudge 127.127.1.0 stratum 10\n"
                              "restrict default nomodify notrap\n"
                              "includefile /etc/ntp.conf.pool\n" % NTP_SERVERS)
        f["/etc/ntp.conf.pool"] = "server 0.pool.ntp.org\nserver 1.pool.ntp.org\n"
    else:
        f["/etc/ntp.conf"] = ("# NTP client settings\n# server 0.old.example prefer\n"
                              "restrict default nomodify notrap\nserver %s prefer\n" % NTP_SERVERS[0])

    # --- package start scripts
    if old(build, 2201):
        for p in RC_PACKAGES + RC_ORPHANS:
            f["/usr/local/etc/rc.d/%s.sh" % p] = "#!/bin/sh\n/var/packages/%s/scripts/start-stop-status $1\n" % p
    for p in RC_PACKAGES:
        f["/var/packages/%s/INFO" % p] = 'package="%s"\nversion="1.2-0100"\n' % p

    # --- crontab and scheduler store
    cron = ["MAILTO=\"\"\n", "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n",
            "#minute\thour\tmday\tmonth\twday\twho\tcommand\n",
            "0\t0\t*\t*\t*\troot\t/usr/vexo/bin/vacuumdb --all --analyze\n",
            "30\t4\t*\t*\t0\troot\t/bin/rm -f /var/log/*.html\n",
            "10\t5\t*\t*\t*\troot\t/usr/vexo/bin/vexologrotate\n"]
    for i in range(scale.cron_lines):
        cron.append(cron_line(i % 60, str(i % 24), (0x7F, 0x15, 0x60)[i % 3],
                              "/usr/vexo/bin/housekeep --job %d" % i))
    if old(build, 3199):
        cron.append(cron_line(0, "3", 0x7F, "/usr/sbin/ntpdate -s %s" % NTP_SERVERS[0]))
    tasks = []  # scheduler store sections, in id order
    cron_sched = []
    next_id = [1]

    def add_task(**kw):
        tid = next_id[0]
        next_id[0] += 1
        tasks.append(sched_task_section(tid, **kw))
        cron_sched.append(sched_cron_line(kw["mask"], kw["hour"], kw["minute"], tid))
        return tid

    if old(build, 3134):
        f["/usr/vexo/etc/smarttasks.info"] = "".join(
            "%s\t%s\t%x\t%d:%d\n" % line for line in SMART_LINES)
        for disks, style, mask, hour, minute in SMART_LINES:
            cron.append(cron_line(minute, str(hour), mask,
                                  "/usr/vexo/bin/smartctl --test=%s /dev/%s" % (
                                      "short" if style == "quick" else "long", disks)))
    else:
        for disks, style, mask, hour, minute in SMART_LINES:
            add_task(name="Test on %s" % disks,
                     cmd="/usr/vexo/bin/vexo_smart_test --type=%s --disk=sel %s" % (style, disks),
                     app="VEXO.XUI.TaskScheduler.SMART", app_name="#smart:smart_toolbar_smart_test#",
                     action='"#smart:smart_desc_%s_sel#"' % ("quick" if style == "quick" else "extend"),
                     mask=mask, hour=hour, minute=minute, last=hour, can_run_from_ui=1, can_edit_name=1,
                     app_args='{"selected_disks":"%s","test_range":"sel","test_style":"%s"}' % (disks, style))
    for mask, hour, minute in POWEROFF:
        cmd = "/sbin/poweroff" if old(build, 3174) else "/usr/vexo/bin/vexo_poweroff_feasible_check"
        cron.append(cron_line(minute, str(hour), mask, cmd))
    mask, hour, minute = AUTOUPDATE
    cron.append(cron_line(minute, str(hour), mask, "/usr/vexo/bin/autoupdate.php" if old(build, 3736)
                          else "/usr/vexo/sbin/vexoupgrade --fetch-all"))

    # --- backup task files
    for kind, (path, program, pattern) in BACKUP_FILES.items():
        body = []
        for i, name in enumerate(backup_tasks(kind, scale)):
            pairs = []
            folders = shares[i % len(shares)], shares[(i + 1) % len(shares)]
            if kind != "lun":
                if old(build, 2173):
                    pairs.append(("bkp_shares", "" if i == 2 else ",".join(folders)))
                else:
                    pairs.append(("bkp_folders", "" if i == 2 else "/" + ":/".join(folders)))
            if kind == "local":
                pairs += [("bkp_dest", "/volumeUSB1/usbshare"), ("bkp_type", "0")]
            elif kind in ("network", "cloud"):
                pairs += [("bkp_server", "backup%d.example.net" % i), ("bkp_user", "nas")]
            else:
                net = lun_is_network(i)
                pairs += [("lun_name", "LUN-%d" % i), ("bkp_server", ""),
                          ("bkp_ip", "10.0.0.%d" % (20 + i) if net else "")]
            mask, hour, minute, repeat, last = backup_schedule(kind, i)
            command = backup_command(kind, name)
            if old(build, 3187):
                hours = "%d-%d/%d" % (hour, last, repeat) if repeat else str(hour)
                cron.append(cron_line(minute, hours, mask, command))
            else:
                kind_no = ("local", "network", "cloud").index(kind) if kind != "lun" else (
                    4 if lun_is_network(i) else 3)
                app, action = BACKUP_APPS[kind_no]
                # Builds up to 3202 saved the task without the same-time flags.
                tid = add_task(name=name, cmd=command if not old(build, 3202) else command + " ",
                               app=app, app_name="#backup:app_name#", action=action, mask=mask,
                               hour=hour, minute=minute, repeat=repeat if repeat else 0,
                               last=last if repeat else 0,
                               can_run_task_same_time=0 if old(build, 3202) else 1,
                               can_run_app_same_time=0 if old(build, 3202) else 1)
                pairs.append(("schedule_id", str(tid)))
                if kind == "lun":
                    pairs.append(("dest_type", "1" if lun_is_network(i) else "0"))
            body.append(section(name, pairs, '\t%s="%s"\n'))
        f[path] = "".join(body)
    f["/etc/crontab"] = "".join(cron) + "".join(cron_sched)
    if tasks:
        f[SCHED_STORE] = "".join(tasks)
        f[SCHED_LIVE] = f[SCHED_STORE]

    # --- network
    f["/etc/sysconfig/network"] = 'HOSTNAME="%s"\nNETWORKING=yes\nGATEWAY=192.168.1.1\n' % HOSTNAME
    f["/etc/hostname"] = (STALE_HOSTNAME if old(build, 3738) else HOSTNAME) + "\n"
    f[IFCFG % "eth0"] = kv([("DEVICE", "eth0"), ("BOOTPROTO", "static"), ("ONBOOT", "yes"),
                            ("IPADDR", "192.168.1.20"), ("NETMASK", "255.255.255.0"),
                            ("BRIDGE", "br0")], "%s=%s\n")
    f[IFCFG % "eth1"] = kv([("DEVICE", "eth1"), ("BOOTPROTO", "dhcp"), ("ONBOOT", "yes")], "%s=%s\n")
    f[IFCFG % "br0"] = kv([("DEVICE", "br0"), ("TYPE", "bridge"), ("BOOTPROTO", "static"),
                           ("IPADDR", "192.168.1.20"), ("NETMASK", "255.255.255.0")], "%s=%s\n")
    f[IFCFG % "wlan0"] = kv([("DEVICE", "wlan0"), ("BRIDGE", "lbr0"), ("ONBOOT", "yes")], "%s=%s\n")
    f[IFCFG % "lbr0"] = kv([("DEVICE", "lbr0"), ("TYPE", "bridge"), ("PRIMARY", "wlan0"),
                            ("BOOTPROTO", "static"), ("ONBOOT", "yes"), ("IPADDR", LBR0[0]),
                            ("NETMASK", LBR0[1])], "%s=%s\n")
    f["/usr/vexo/etc/pci-wireless.info"] = 'vendor="168c"\ndevice="002b"\n'
    f["/etc/dhcpd/dhcpd-lbr0-lbr0.info"] = 'enable="yes"\n'
    f["/etc/dhcpd/dhcpd-lbr0-lbr0.conf"] = (
        "interface=lbr0\ndhcp-range=set:lbr0,192.168.10.2,192.168.10.254,255.255.255.0,86400\n"
        "dhcp-option=tag:lbr0,option:router,192.168.10.1\n"
        "dhcp-option=tag:lbr0,option:dns-server,192.168.10.1\n")
    f["/etc/hostapd/hostapd-wlan0.info"] = 'enable="yes"\n'
    f["/etc/hostapd/hostapd-wlan0.conf"] = "interface=wlan0\nbridge=lbr0\nssid=vexo-wifi\nchannel=6\n"
    if wifi and not old(build, 3142):
        gbr = guest_net(*LBR0)
        f["/etc/dhcpd/dhcpd-gbr-gbr.info"] = 'enable="no"\n'
        f["/etc/dhcpd/dhcpd-gbr-gbr.conf"] = guest_dhcp_conf(gbr)
        f[IFCFG % "gbr"] = kv([("DEVICE", "gbr"), ("TYPE", "bridge"), ("PRIMARY", "gwlan"),
                               ("LOCAL_LAN", "yes"), ("ONBOOT", "no"), ("IPADDR", gbr["address"]),
                               ("NETMASK", gbr["netmask"]), ("BOOTPROTO", "static")], "%s=%s\n")
    f["/etc/resolv.conf.static"] = "nameserver\t%s\n" % (OLD_DNS if old(build, 2615) else DOMAIN_DNS)
    if old(build, 3768):
        f["/usr/local/sbin/ipsec"] = "#!/bin/sh\necho ipsec\n"
        f["/usr/local/lib/ipsec/_updown"] = "#!/bin/sh\n"
        f["/usr/local/libexec/ipsec/pluto"] = "\x7fELF-pluto\n"
    else:
        f["/usr/sbin/ipsec"] = "#!/bin/sh\necho ipsec\n"
        f["/usr/vexo/ipsec/lib/_updown"] = "#!/bin/sh\n"
        f["/usr/vexo/ipsec/libexec/pluto"] = "\x7fELF-pluto\n"
    vpn = "/usr/vexo/etc/vexovpnclient/openvpn"
    plugin = "/lib/openvpn/openvpn-down-root.so /usr/vexo/etc.defaults/vexovpnclient/scripts/ip-down"
    for i in range(1, scale.vpn_profiles + 1):
        conf = [("conf_name", "office%d" % i), ("user", "vpnuser%d" % i), ("reconnect", "yes")]
        if not old(build, 3790):
            conf.append(("plugin", plugin))
        f["%s/ovpn_%d.conf" % (vpn, i)] = kv(conf, "%s=%s\n")
        f["%s/client_o%d" % (vpn, i)] = (
            "client\ndev tun\nproto udp\nremote vpn%d.example.net 1194\n"
            "plugin %s\nscript-security 2\n" % (i, plugin if not old(build, 3790)
                                               else "/lib/openvpn/openvpn-down-root.so /etc/vpn/ip-down"))
    f["%s/ovpn_1.txt" % vpn] = "notes: not a profile\nplugin=none\n"

    ddns = []
    ddns.append(section("Vexonic", [("enable", "yes"), ("hostname", "office.vexonic.net"),
                                    ("username", "owner@example.net")]
                        + ([] if old(build, 2636) else [("enable_heartbeat", "yes")])))
    for prov in ("www.dyndns.com", "www.no-ip.com"):
        pw = DDNS_PASSWORDS[prov]
        ddns.append(section(prov, [("enable", "yes"), ("hostname", "office.%s" % prov[4:]),
                                   ("username", "office"),
                                   ("passwd", pw if old(build, 3798) else crypt_stored(pw))]))
    pod = "www.dnspod.com" if old(build, 3744) else "www.dnspod.cn"
    pw = DDNS_PASSWORDS["www.dnspod.com"]
    ddns.append(section(pod, [("enable", "no"), ("hostname", "office.example.cn"), ("username", "pod"),
                              ("provider", pod),
                              ("passwd", pw if old(build, 3798) else crypt_stored(pw))]))
    f["/etc/ddns.conf"] = "".join(ddns)
    if not old(build, 3174):
        f["/usr/vexo/etc/services.d/vexo_tftpsys.sc"] = tftp_service_file()

    # --- file sharing
    smb_global = [("workgroup", "WORKGROUP"), ("server string", "Vexo NAS"), ("security", "user"),
                  ("include", SHARE_CONF)]
    f[SMB_CONF] = section("global", smb_global + ([("max protocol", "smb2")] if old(build, 3186) else []))
    f[SMB_CONF_FACTORY] = section("global", smb_global)
    f[SMBINFO] = section("global", [("enable nt4 enum", "no"), ("server signing", "no"),
                                    ("advanced_domain_option", "no"), ("register nic", REGISTER_NIC),
                                    ("winbind expand groups", "2")], "    %s=%s\n")
    flags = "0x00000000" if old(build, 2534) else "0x00000100"
    body = []
    for s in shares + ["backup"]:
        pairs = [("path", "/volume1/%s" % s), ("vexo:flags", flags)]
        if not old(build, 2534):
            pairs += [("vfs objects", "recycle"), ("recycle:repository", "#recycle")]
        body.append(section(s, pairs))
        f["/volume1/%s" % s] = None
    f[SHARE_CONF] = "".join(body)
    # a folder-based backup destination inside the backup share
    dest = "/volume1/backup/NAS_bkp"
    f[dest + "/vexobkpinfo.db"] = b"SQLite format 3\0" + b"\0" * 84
    f[dest + "/@app/_Vexo_NetShareArchive.db"] = _archive_db(
        [("/volume1/docs/reports", 1325376000, 4096), ("/volume1/video", 1325376000, 1 << 20),
         ("/volume1/docs/photos/2011", 1325376000, 8192)])
    f[dest + "/docs/reports"] = None
    f[dest + "/docs/photos/2011"] = None
    f[dest + "/video"] = None

    if old(build, 2170):
        f["/usr/vexo/apache/conf/server-ca.crt"] = INTER_CERT
    else:
        f["/usr/vexo/etc/ssl/ssl.intercrt/server-ca.crt"] = INTER_CERT
    for d in ("sites-available", "sites-enabled"):
        lines = ["<VirtualHost *:5000>\n", "    RewriteEngine on\n"]
        if not old(build, 2177):
            lines.append("RewriteOptions Inherit\n")
        lines += ["    RewriteRule ^/webman/(.*)$ /usr/vexo/webman/$1\n", "</VirtualHost>\n"]
        f["/usr/vexo/etc/%s/webman.alt_port.conf" % d] = "".join(lines)
    f["/usr/vexo/etc/sites-available/webman.conf"] = "<VirtualHost *:80>\n    RewriteEngine on\n</VirtualHost>\n"
    accounts = (SYSTEM_SMB_ACCOUNTS if old(build, 2198) else ()) + USER_SMB_ACCOUNTS
    f["/usr/vexo/etc/private/smbpasswd"] = "# smbpasswd of the appliance\n\n" + "".join(
        "%s:%d:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:LCT-4F2A1B3C:\n"
        % a for a in accounts) + "badline-without-colon\n"
    sms = [("sms_enable", "yes"), ("server", SMS_SERVER_OLD if old(build, 3763) else "clickatell"),
           ("user", "smsuser")]
    if old(build, 2205):
        sms.append(("passwd", crypt_stored_before_2205(SMS_PASSWORD)))
    else:
        sms.append(("passwd", crypt_stored(SMS_PASSWORD)))
    sms_text = section("vexosms", sms, '\t%s="%s"\n')
    if old(build, 3763):
        sms_text += section("Orange", [("url", "https://sms.orange.example/api"), ("port", "443")],
                            '\t%s="%s"\n')
    sms_text += section("clickatell", [("url", "https://api.clickatell.example/http"), ("port", "443")],
                        '\t%s="%s"\n')
    f["/usr/vexo/etc/vexosms.conf"] = sms_text
    snmp = "syslocation office\nsyscontact admin@example.net\n"
    if not old(build, 2532):
        snmp += "\nrocommunity qmtr localhost\n"
    f["/usr/vexo/etc/snmpd.conf"] = snmp
    for name, text in MAIL_FILES.items():
        f["/usr/vexo/maildepot/etc/" + name] = text
        if not old(build, 2558):
            f["/usr/vexo/etc/packages/Postbox/OldConf/" + name] = text
    if old(build, 3157):
        f["/etc/nsswitch.conf"] = ("passwd:\tfiles winbind\nshadow:\tfiles winbind\ngroup:\tfiles winbind\n"
                                   "hosts:\tfiles dns\n")
    else:
        f["/etc/nsswitch.conf"] = ("passwd:\tfiles ldap winbind\nshadow:\tfiles ldap winbind\n"
                                   "group:\tfiles ldap winbind\nhosts:\tfiles dns\n")
    nfs = [("nfs_enable", "yes"), ("nfs_threads", "8")]
    if not old(build, 3792):
        nfs.append(("nfsv4_enable", "yes"))
    f["/etc/nfs/vexo_nfs_conf"] = kv(nfs, "%s=%s\n")

    # --- logs
    f[EVENTS_CATALOGUE] = events_catalogue()
    if old(build, 3716):
        for n, name in enumerate(RING_LOGS):
            if name == "vexosur":
                continue  # no surveillance package was ever installed
            recs = log_records(name, scale.log_records, n)
            f["/var/log/%s.log" % name] = ring_file(recs, wrap_at=len(recs) // 3 if n % 2 else None)
    else:
        for name in RING_LOGS[:5]:
            f["/var/log/vexolog/%s.log" % name] = "".join(
                converted_lines(log_records(name, 20, 9), TIMEZONE_SOURCE))
    return {k: (v.encode() if isinstance(v, str) else v) for k, v in f.items()}


BACKUP_APPS = {
    0: ("VEXO.XUI.BackupApp.LocalBackup", "#tree:leaf_usbbkp#"),
    1: ("VEXO.XUI.BackupApp.NetBackup", "#netbackup:netbkp_subject#"),
    2: ("VEXO.XUI.BackupApp.S3Backup", "#netbackup:netbkp_s3_main_subject#"),
    3: ("VEXO.XUI.BackupApp.LUNBackup", "#lunbkp:local_lunbkp#"),
    4: ("VEXO.XUI.BackupApp.LUNBackup", "#lunbkp:net_lunbkp#"),
}

INTER_CERT = ("-----BEGIN CERTIFICATE-----\n"
              "MIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGUgb2YgdGhlIGludGVybWVkaWF0ZSBDQTAKBggq\n"
              "-----END CERTIFICATE-----\n")

MAIL_FILES = {
    "aliases": "postmaster: root\nroot: admin\n",
    "main.cf": "myhostname = mail.example.net\nmydestination = $myhostname, localhost\n",
    "master.cf": "smtp      inet  n       -       n       -       -       smtpd\n",
    "dovecot.conf": "protocols = imap pop3\nmail_location = maildir:~/.Maildir\n",
}


def rotated_warning(w):
    return {
        "usb_disk_warning_percent": w["sdcard_warning_percent"],
        "sdcard_warning_percent": w["esata_disk_warning_percent"],
        "esata_disk_warning_percent": w["usb_disk_warning_percent"],
        "usb_partition_warning_percent": w["sdcard_partition_warning_percent"],
        "sdcard_partition_warning_percent": w["esata_partition_warning_percent"],
        "esata_partition_warning_percent": w["usb_partition_warning_percent"],
    }


def guest_net(address, mask):
    """The guest network that follows the wireless bridge's subnet."""
    a = struct.unpack(">I", bytes(int(x) for x in address.split(".")))[0]
    m = struct.unpack(">I", bytes(int(x) for x in mask.split(".")))[0]
    g = (a - m) & m & 0xFFFFFFFF

    def ip(n):
        return ".".join(str(b) for b in struct.pack(">I", n & 0xFFFFFFFF))
    return {"address": ip(g + 1), "start": ip(g + 2), "end": ip(g + (~m & 0xFFFFFFFF) - 1),
            "netmask": mask}


def guest_dhcp_conf(g):
    return ("interface=gbr\n"
            "dhcp-range=set:gbr,%s,%s,%s,86400\n"
            "dhcp-option=tag:gbr,option:router,%s\n"
            "dhcp-option=tag:gbr,option:dns-server,%s\n" % (g["start"], g["end"], g["netmask"],
                                                            g["address"], g["address"]))


def tftp_service_file():
    """The TFTP firewall service as the service SDK stores it."""
    return ('[TFTP]\ntitle="TFTP"\ndst.ports="69/udp"\ndesc_key="firewall:firewall_service_desc_tftp"\n'
            'src.ports="1:65535/udp"\nport_forward="yes"\ntitle_key="firewall:firewall_service_opt_tftp"\n'
            'desc="TFTP"\n')


def version_file(build, major=4, minor=2):
    return 'majorversion="%d"\nminorversion="%d"\nbuildphase="0"\nbuildnumber="%d"\nbuilddate="2012/06/01"\n' % (
        major, minor, build)


def _zone_bytes(name):
    for base in ("/usr/share/zoneinfo", "/usr/share/zoneinfo/posix"):
        p = os.path.join(base, name)
        if os.path.isfile(p):
            with open(p, "rb") as fh:
                return fh.read()
    raise FileNotFoundError("tzdata has no zone %s (install tzdata)" % name)


def write_tree(root, tree):
    """Writes a tree under a host directory `root` (for tools and benchmarks)."""
    for p, data in sorted(tree.items()):
        host = os.path.join(root, p.lstrip("/"))
        if data is None:
            os.makedirs(host, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(host), exist_ok=True)
        with open(host, "wb") as fh:
            fh.write(data)
