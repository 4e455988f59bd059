"""What each migration step must do to the rehearsal's tree.

For every step: `CHANGES[name](build, wifi)` -> (paths it must change on the
first boot of a tree of that build, path prefixes it may change), and
`EXPECT[name](t0, t, build, wifi)` asserting the values it leaves, stated
per file and key from the values the tree was built with (t0 the tree
before the first boot, t the tree after it, both snapshots). Only steps that
are built and selected by the runner's rule are held to them.
"""

import base64
import re

import fixture_tree as F
from migration_plan import content, text

IFCFG = F.IFCFG
old = F.old


# ------------------------------------------------------------------ parsing

def _trim(v):
    v = v.strip(" \t\r\n")
    if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
        v = v[1:-1]
    return v


def kv(data):
    """{key: value} of a key-value file (first line of a key wins)."""
    out = {}
    if data is None:
        return None
    if isinstance(data, bytes):
        data = data.decode(errors="replace")
    for line in data.splitlines():
        if not line or line[0] in "#;" or "=" not in line:
            continue
        k, v = line.split("=", 1)
        out.setdefault(_trim(k), _trim(v))
    return out


def sections(data):
    """{section: {key: value}} of a sectioned file, in file order."""
    if data is None:
        return None
    if isinstance(data, bytes):
        data = data.decode(errors="replace")
    out, cur = {}, None
    for line in data.splitlines():
        if line.startswith("["):
            s = line.rstrip()
            if s.endswith("]"):
                cur = out.setdefault(s[1:-1], {})
                continue
            cur = None
            continue
        if cur is not None and "=" in line:
            k, v = line.split("=", 1)
            k = _trim(k)
            if k:
                cur.setdefault(k, _trim(v))
    return out


def info(t):
    return kv(content(t, "/etc/vexoinfo.conf"))


def crontab_lines(t):
    return [l for l in (text(t, "/etc/crontab") or "").splitlines() if l and l[0] not in "#"]


def sched_tasks(t, path=F.SCHED_STORE):
    """{id: task keys} of the scheduler store, cmd decoded."""
    out = {}
    for name, body in (sections(content(t, path)) or {}).items():
        body = dict(body)
        if "cmd" in body:
            body["cmd"] = base64.b64decode(body["cmd"]).decode()
        out[int(name)] = body
    return out


def exists(t, p):
    return t.get(p) is not None


# ------------------------------------------------------------------ changes

def _paths(*ps):
    return set(ps)


def _wifi_files():
    return {IFCFG % "wlan0", IFCFG % "lbr0", IFCFG % "br0", IFCFG % "eth0",
            "/usr/vexo/etc/pci-wireless.info", "/etc/dhcpd/dhcpd-lbr0-lbr0.info",
            "/etc/dhcpd/dhcpd-lbr0-lbr0.conf", "/etc/hostapd/hostapd-wlan0.info",
            "/etc/hostapd/hostapd-wlan0.conf"}


def _task_files():
    return {v[0] for v in F.BACKUP_FILES.values()}


VPN = "/usr/vexo/etc/vexovpnclient/openvpn"
SCHED = (F.SCHED_STORE, F.SCHED_LIVE)

CHANGES = {
    "MigrateSetConfigureToNo": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "MigrateNop": lambda b, w: (set(), ()),
    "MigrateCheckInfoMaxLanPort": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "MigrateCheckDomainConf": lambda b, w: (set(), ()),
    "MigrateRemoveWifiBridge": lambda b, w: (set() if w else _wifi_files(), ("/etc/sysconfig/network-scripts/ifcfg-eth0.",)),
    "MigrateSataDeepSleep": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "MigrateSmbMaxProtocol": lambda b, w: (_paths(F.SMB_CONF) if old(b, 3186) else set(), ()),
    "MigrateSmbRegisterNic": lambda b, w: (set(), (F.SMBINFO,)),
    "MigrateTruncateDpkgStatus": lambda b, w: (_paths("/var/lib/dpkg/status"), ()),
    "UpdateUnlinkManUtil": lambda b, w: (_paths("/usr/vexo/etc/manutil.conf"), ()),
    "UpdateUnlinkOldPHPConf": lambda b, w: (_paths("/usr/vexo/etc/php.ini"), ()),
    "UpdateCrondConf": lambda b, w: (_paths("/etc/crontab"), ()),
    # The zone is already the configured one: the files are written again,
    # the zone file is new where the old firmware had none.
    "UpdateTimeZone": lambda b, w: (_paths("/etc/localtime"), ("/etc/TZ", "/etc/sysconfig/clock", "/etc/vexoinfo.conf")),
    "UpdateSSLInterCert": lambda b, w: (_paths("/usr/vexo/apache/conf/server-ca.crt",
                                               "/usr/vexo/etc/ssl/ssl.intercrt/server-ca.crt"), ()),
    "UpdateBkpConf": lambda b, w: (_paths(*[F.BACKUP_FILES[k][0] for k in ("local", "network", "cloud")]), ()),
    "UpdateApacheAltPortConf": lambda b, w: (_paths("/usr/vexo/etc/sites-available/webman.alt_port.conf",
                                                    "/usr/vexo/etc/sites-enabled/webman.alt_port.conf"), ()),
    "UpdateEventPassToCrypted": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "UpdateSmbPasswd": lambda b, w: (_paths("/usr/vexo/etc/private/smbpasswd"), ()),
    "UpdatePkgRcScripts": lambda b, w: ({"/usr/local/etc/rc.d/%s.sh" % p for p in F.RC_PACKAGES}, ()),
    "UpdateEventPassReEncrypt": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "UpdateSmsPassReEncrypt": lambda b, w: (_paths("/usr/vexo/etc/vexosms.conf"), ()),
    "UpdateNtpToNtpd": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "UpdateSnmpdConf": lambda b, w: (_paths("/usr/vexo/etc/snmpd.conf"), ()),
    "UpdateRecycleBinConf": lambda b, w: (_paths("/etc/vexoinfo.conf", F.SHARE_CONF), ()),
    "UpdateMailConfBackup": lambda b, w: ({"/usr/vexo/etc/packages/Postbox/OldConf/" + n for n in F.MAIL_FILES}, ()),
    "UpdateNtpdToNtpClient": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "UpdateDomainDns": lambda b, w: (_paths("/etc/vexoinfo.conf", "/etc/resolv.conf.static"), ()),
    "UpdateDDNSHeartbeat": lambda b, w: (_paths("/etc/ddns.conf"), ()),
    "UpdateNtpConf": lambda b, w: (_paths("/etc/ntp.conf", "/etc/ntp.conf.pool", "/etc/crontab"), ()),
    "UpdateSmartTasks": lambda b, w: (_paths("/usr/vexo/etc/smarttasks.info", "/etc/crontab", *SCHED), ()),
    "UpdateGuestNetConf": lambda b, w: ((_paths("/etc/dhcpd/dhcpd-gbr-gbr.info", "/etc/dhcpd/dhcpd-gbr-gbr.conf",
                                                IFCFG % "gbr") if w else set()), ()),
    "UpdateNsswitchConf": lambda b, w: (set(), ("/etc/nsswitch.conf",)),
    "UpdatePowerOffTask": lambda b, w: (_paths("/etc/crontab"), ()),
    "UpdateTftpService": lambda b, w: (set(), ("/usr/vexo/etc/services.d/",)),
    "UpdateBackupTasks": lambda b, w: (_paths("/etc/crontab", *SCHED) | _task_files(), ()),
    "UpdateBackupSched": lambda b, w: (set(SCHED) if not old(b, 3187) else set(), (*SCHED, "/etc/crontab")),
    "UpdateLogConvert": lambda b, w: ({"/var/log/%s.log" % n for n in F.RING_LOGS[:5]}
                                      | {"/var/log/vexolog/%s.log" % n for n in F.RING_LOGS[:5]}, ()),
    "UpdateHostname": lambda b, w: (_paths("/etc/hostname"), ()),
    "UpdateAutoUpdateSched": lambda b, w: (_paths("/etc/crontab"), ()),
    "UpdateDDNSConfDNSPod": lambda b, w: (_paths("/etc/ddns.conf"), ()),
    "UpdateSmsProvider": lambda b, w: (_paths("/usr/vexo/etc/vexosms.conf"), ()),
    "UpdateFolderBaseMetadata": lambda b, w: (_paths("/volume1/backup/NAS_bkp/docs/reports/.MetaUpdate",
                                                     "/volume1/backup/NAS_bkp/docs/photos/2011/.MetaUpdate"), ()),
    "UpdateWarningPercent": lambda b, w: (_paths("/etc/vexoinfo.conf"), ()),
    "UpdateIpsecPath": lambda b, w: (_paths("/usr/local/sbin/ipsec", "/usr/sbin/ipsec",
                                            "/usr/local/lib/ipsec/_updown", "/usr/vexo/ipsec/lib/_updown",
                                            "/usr/local/libexec/ipsec/pluto", "/usr/vexo/ipsec/libexec/pluto"), ()),
    "UpdateOpenvpnPlugin": lambda b, w: ({"%s/ovpn_%d.conf" % (VPN, i) for i in range(1, F.REALISTIC.vpn_profiles + 1)}
                                         | {"%s/client_o%d" % (VPN, i) for i in range(1, F.REALISTIC.vpn_profiles + 1)},
                                         ()),
    "UpdateNfsV4Enable": lambda b, w: (_paths("/etc/nfs/vexo_nfs_conf"), ()),
    "UpdateDDNSPasswd": lambda b, w: (_paths("/etc/ddns.conf"), ()),
}


# ------------------------------------------------------------------ values

def _eq(actual, expected, what):
    assert actual == expected, "%s: %r, expected %r" % (what, actual, expected)


def e_configure(t0, t, b, w, ran=frozenset()):
    _eq(info(t).get("configured"), "no", "configured")


def e_maxlanport(t0, t, b, w, ran=frozenset()):
    _eq(info(t).get("maxlanport"), F.MAXLANPORT_FACTORY, "maxlanport")


def e_domain(t0, t, b, w, ran=frozenset()):
    _eq(info(t).get("domainjoined"), "no", "domainjoined")
    _eq(info(t).get("enableduserhome"), "yes", "enableduserhome (the model supports domains)")


def e_wifi(t0, t, b, w, ran=frozenset()):
    if w:
        for p in _wifi_files():
            assert content(t, p) == content(t0, p), p
        return
    for p in _wifi_files() - {IFCFG % "eth0"}:
        assert not exists(t, p), "%s is still there" % p
    eth0 = kv(content(t, IFCFG % "eth0"))
    assert "BRIDGE" not in eth0
    _eq(eth0, {k: v for k, v in kv(content(t0, IFCFG % "eth0")).items() if k != "BRIDGE"}, "ifcfg-eth0")


def e_sata(t0, t, b, w, ran=frozenset()):
    i = info(t)
    assert "sata_deep_sleep_en" not in i and "satadeepsleeptimer" not in i


def e_max_protocol(t0, t, b, w, ran=frozenset()):
    for p in (F.SMB_CONF, F.SMB_CONF_FACTORY):
        g = sections(content(t, p))["global"]
        assert "max protocol" not in g, p
        _eq(g.get("workgroup"), "WORKGROUP", p + " workgroup")
        _eq(g.get("include"), F.SHARE_CONF, p + " include")


def e_register_nic(t0, t, b, w, ran=frozenset()):
    g = sections(content(t, F.SMBINFO))["global"]
    # The sandbox has no network interface but lo: none of the listed ones exists.
    _eq(g.get("register nic"), "", "register nic")
    _eq(g.get("winbind expand groups"), "2", "winbind expand groups")
    _eq(g.get("server signing"), "no", "server signing")


def e_dpkg(t0, t, b, w, ran=frozenset()):
    _eq(content(t, "/var/lib/dpkg/status"), b"", "dpkg status")


def e_manutil(t0, t, b, w, ran=frozenset()):
    assert not exists(t, "/usr/vexo/etc/manutil.conf")


def e_php(t0, t, b, w, ran=frozenset()):
    assert not exists(t, "/usr/vexo/etc/php.ini")


def e_crond(t0, t, b, w, ran=frozenset()):
    lines = crontab_lines(t)
    assert not [l for l in lines if "vacuumdb" in l]
    assert not [l for l in lines if "/bin/rm -f /var/log/*.html" in l]
    assert any("/usr/vexo/bin/vexologrotate" in l for l in lines)
    assert sum("/usr/vexo/bin/housekeep --job" in l for l in lines) == F.REALISTIC.cron_lines


def e_timezone(t0, t, b, w, ran=frozenset()):
    _eq(content(t, "/etc/localtime"), content(t0, "/usr/share/zoneinfo/Timezone/" + F.TIMEZONE), "localtime")
    _eq(info(t).get("timezone"), F.TIMEZONE, "timezone")
    _eq((text(t, "/etc/TZ") or "").strip(), F.TIMEZONE_TZ, "/etc/TZ")
    _eq(kv(content(t, "/etc/sysconfig/clock")).get("UTC", "").lower(), "true", "clock UTC")


def e_ssl(t0, t, b, w, ran=frozenset()):
    assert not exists(t, "/usr/vexo/apache/conf/server-ca.crt")
    _eq(text(t, "/usr/vexo/etc/ssl/ssl.intercrt/server-ca.crt"), F.INTER_CERT, "intermediate certificate")


def e_bkpconf(t0, t, b, w, ran=frozenset()):
    shares = F.share_names(F.REALISTIC)
    for kind in ("local", "network", "cloud"):
        secs = sections(content(t, F.BACKUP_FILES[kind][0]))
        names = F.backup_tasks(kind, F.REALISTIC)
        _eq(list(secs), names, kind + " sections")
        for i, name in enumerate(names):
            folders = "" if i == 2 else "/%s:/%s" % (shares[i % len(shares)], shares[(i + 1) % len(shares)])
            _eq(secs[name].get("bkp_folders"), folders, "%s/%s bkp_folders" % (kind, name))
            assert "bkp_shares" not in secs[name]


def e_altport(t0, t, b, w, ran=frozenset()):
    for d in ("sites-available", "sites-enabled"):
        lines = text(t, "/usr/vexo/etc/%s/webman.alt_port.conf" % d).splitlines()
        i = lines.index("    RewriteEngine on")
        _eq(lines[i + 1], "RewriteOptions Inherit", d)
        _eq(sum(l == "RewriteOptions Inherit" for l in lines), 1, d + " Inherit lines")
    _eq(content(t, "/usr/vexo/etc/sites-available/webman.conf"),
        content(t0, "/usr/vexo/etc/sites-available/webman.conf"), "webman.conf")


def e_eventpass(t0, t, b, w, ran=frozenset()):
    i = info(t)
    assert "eventpass" not in i
    if "UpdateEventPassReEncrypt" in ran:
        _eq(i.get("eventpasscrypted"), F.crypt_stored(F.EVENT_PASSWORD), "eventpasscrypted")
    else:  # the form of the builds before 2205, terminating zero included
        _eq(i.get("eventpasscrypted"), F.crypt_stored_before_2205(F.EVENT_PASSWORD), "eventpasscrypted")


def e_eventpass_reencrypt(t0, t, b, w, ran=frozenset()):
    _eq(info(t).get("eventpasscrypted"), F.crypt_stored(F.EVENT_PASSWORD), "eventpasscrypted")


def e_sms_reencrypt(t0, t, b, w, ran=frozenset()):
    if "UpdateSmsProvider" in ran:
        return  # the retired provider's password is emptied later
    _eq(sections(content(t, "/usr/vexo/etc/vexosms.conf"))["vexosms"].get("passwd"),
        F.crypt_stored(F.SMS_PASSWORD), "vexosms passwd")


def e_smbpasswd(t0, t, b, w, ran=frozenset()):
    lines = text(t, "/usr/vexo/etc/private/smbpasswd").splitlines()
    names = [l.split(":")[0] for l in lines if l.count(":") > 2]
    _eq(names, [a[0] for a in F.USER_SMB_ACCOUNTS], "smbpasswd accounts")
    assert "# smbpasswd of the appliance" in lines and "" in lines and "badline-without-colon" in lines


def e_rc(t0, t, b, w, ran=frozenset()):
    for p in F.RC_PACKAGES:
        assert not exists(t, "/usr/local/etc/rc.d/%s.sh" % p)
    for p in F.RC_ORPHANS:
        assert exists(t, "/usr/local/etc/rc.d/%s.sh" % p)


def e_ntp_keys(t0, t, b, w, ran=frozenset()):
    """run_ntpdate -> run_ntpd (2520) -> run_ntp_client + run_ntp_server (2615)."""
    i = info(t)
    client = "UpdateNtpdToNtpClient" in ran
    to_ntpd = "UpdateNtpToNtpd" in ran
    if old(b, 2520):
        if to_ntpd and client:
            _eq((i.get("run_ntp_client"), i.get("run_ntp_server"), i.get("run_ntpd"), i.get("run_ntpdate")),
                ("yes", "no", None, None), "NTP keys")
        elif to_ntpd:
            _eq((i.get("run_ntpd"), i.get("run_ntpdate")), ("yes", None), "NTP keys")
    elif old(b, 2615) and client:
        _eq((i.get("run_ntp_client"), i.get("run_ntp_server"), i.get("run_ntpd")), ("yes", "no", None), "NTP keys")


def e_snmpd(t0, t, b, w, ran=frozenset()):
    # runsnmpd is yes: a line end and the local community line are appended.
    _eq(text(t, "/usr/vexo/etc/snmpd.conf"), text(t0, "/usr/vexo/etc/snmpd.conf") + "\nrocommunity qmtr localhost\n",
        "snmpd.conf")


def e_recycle(t0, t, b, w, ran=frozenset()):
    i = info(t)
    assert "cifs_recycle_bin_enabled" not in i
    _eq(i.get("enable_homeshare_recyclebin"), "yes", "enable_homeshare_recyclebin")
    for name, body in sections(content(t, F.SHARE_CONF)).items():
        assert int(body.get("vexo:flags", "0"), 0) & 0x100, name
        assert "recycle" in body.get("vfs objects", ""), name


def e_mail(t0, t, b, w, ran=frozenset()):
    for n, data in F.MAIL_FILES.items():
        _eq(text(t, "/usr/vexo/etc/packages/Postbox/OldConf/" + n), data, n)
        _eq(text(t, "/usr/vexo/maildepot/etc/" + n), data, n + " (source)")


def e_domain_dns(t0, t, b, w, ran=frozenset()):
    assert "domain_dns" not in info(t)
    _eq(text(t, "/etc/resolv.conf.static"), "nameserver\t%s\n" % F.DOMAIN_DNS, "resolv.conf.static")


def e_heartbeat(t0, t, b, w, ran=frozenset()):
    _eq(sections(content(t, "/etc/ddns.conf"))["Vexonic"].get("enable_heartbeat"), "yes", "enable_heartbeat")


def e_ntpconf(t0, t, b, w, ran=frozenset()):
    # The first server line becomes the preferred one, at the end; comments stay.
    _eq(text(t, "/etc/ntp.conf").splitlines(),
        ["# NTP client settings", "# server 0.old.example prefer", "restrict default nomodify notrap",
         "server %s prefer" % F.NTP_SERVERS[0]], "ntp.conf")
    assert not exists(t, "/etc/ntp.conf.pool")
    assert not [l for l in crontab_lines(t) if "/usr/sbin/ntpdate" in l]


def e_smart(t0, t, b, w, ran=frozenset()):
    assert not exists(t, "/usr/vexo/etc/smarttasks.info")
    assert not [l for l in crontab_lines(t) if "/usr/vexo/bin/smartctl" in l]
    tasks = [x for x in sched_tasks(t).values() if x.get("app") == "VEXO.XUI.TaskScheduler.SMART"]
    _eq(len(tasks), len(F.SMART_LINES), "SMART tasks")
    for (disks, style, mask, hour, minute), task in zip(F.SMART_LINES, sorted(tasks, key=lambda x: int(x["id"]))):
        _eq(task["cmd"], "/usr/vexo/bin/vexo_smart_test --type=%s --disk=sel %s" % (style, disks), "SMART cmd")
        # The quotes are part of the stored value; a reader trims them.
        action = '"#smart:smart_desc_%s_sel#"' % ("quick" if style == "quick" else "extend")
        _eq(task["action"], action[1:-1], "action")
        assert ("action=%s\n" % action) in text(t, F.SCHED_STORE)
        _eq(task["week"], F.week_string(mask), "week")
        _eq(task["type"], "daily" if mask == 0x7F else "weekly", "type")
        _eq((task["run hour"], task["run min"], task["last work hour"]), (str(hour), str(minute), str(hour)),
            "SMART time")
        _eq(task["app args"], '{"selected_disks":"%s","test_range":"sel","test_style":"%s"}' % (disks, style),
            "app args")
        _eq(task["app name"], "#smart:smart_toolbar_smart_test#", "app name")
        _eq(task["state"], "enabled", "state")
    _eq(content(t, F.SCHED_LIVE), content(t, F.SCHED_STORE), "live copy of the task store")


def e_guest(t0, t, b, w, ran=frozenset()):
    if not w:
        return
    g = F.guest_net(*F.LBR0)
    _eq(kv(content(t, "/etc/dhcpd/dhcpd-gbr-gbr.info")), {"enable": "no"}, "guest DHCP info")
    _eq(text(t, "/etc/dhcpd/dhcpd-gbr-gbr.conf"), F.guest_dhcp_conf(g), "guest DHCP conf")
    ifc = kv(content(t, IFCFG % "gbr"))
    for k, v in (("DEVICE", "gbr"), ("TYPE", "bridge"), ("PRIMARY", "gwlan"), ("LOCAL_LAN", "yes"),
                 ("ONBOOT", "no"), ("BOOTPROTO", "static"), ("IPADDR", g["address"]), ("NETMASK", g["netmask"])):
        _eq(ifc.get(k), v, "ifcfg-gbr " + k)


def e_nsswitch(t0, t, b, w, ran=frozenset()):
    # ldapbinded is yes: every database line lists ldap before winbind.
    for db in ("passwd", "shadow", "group"):
        line = [l for l in text(t, "/etc/nsswitch.conf").splitlines() if l.startswith(db + ":")]
        _eq(len(line), 1, db + " lines")
        words = line[0].split(":", 1)[1].split()
        _eq(words, ["files", "ldap", "winbind"], db + " sources")


def e_poweroff(t0, t, b, w, ran=frozenset()):
    lines = crontab_lines(t)
    assert not [l for l in lines if "/sbin/poweroff" in l.split("\t")[-1].split()[0:1]]
    got = sorted(l for l in lines if "/usr/vexo/bin/vexo_poweroff_feasible_check" in l)
    _eq(got, sorted(F.cron_line(m, str(h), mask, "/usr/vexo/bin/vexo_poweroff_feasible_check").rstrip("\n")
                    for mask, h, m in F.POWEROFF), "power-off lines")


def e_tftp(t0, t, b, w, ran=frozenset()):
    found = [(p, sections(content(t, p))) for p in t if p.startswith("/usr/vexo/etc/services.d/")
             and t[p][0] == "f"]
    assert any("TFTP" in (s or {}) for _, s in found), "no TFTP service under services.d"


def e_backup_tasks(t0, t, b, w, ran=frozenset()):
    tasks = sched_tasks(t)
    assert content(t, F.SCHED_LIVE) == content(t, F.SCHED_STORE)
    cron = crontab_lines(t)
    for kind, (path, program, pattern) in F.BACKUP_FILES.items():
        secs = sections(content(t, path))
        for i, name in enumerate(F.backup_tasks(kind, F.REALISTIC)):
            cmd = F.backup_command(kind, name)
            assert not [l for l in cron if l.endswith(cmd)], "crontab still runs " + cmd
            sid = int(secs[name]["schedule_id"])
            assert sid > 0, "%s/%s schedule_id %s" % (kind, name, sid)
            task = tasks[sid]
            mask, hour, minute, repeat, last = F.backup_schedule(kind, i)
            kno = ("local", "network", "cloud").index(kind) if kind != "lun" else (4 if F.lun_is_network(i) else 3)
            app, action = F.BACKUP_APPS[kno]
            _eq((task["cmd"], task["name"], task["app"], task["action"], task["app name"]),
                (cmd, name, app, action, "#backup:app_name#"), "task of " + name)
            _eq((task["week"], task["type"], task["run hour"], task["run min"]),
                (F.week_string(mask), "weekly", str(hour), str(minute)), "schedule of " + name)
            if repeat:
                _eq((task["repeat hour"], task["last work hour"]), (str(repeat), str(last)), "repeat of " + name)
            _eq((task["can run app same time"], task["can run task same time"], task["can run from ui"]),
                ("1", "1", "0"), "flags of " + name)
            if kind == "lun":
                _eq(secs[name].get("dest_type"), "1" if F.lun_is_network(i) else "0", "dest_type of " + name)
            assert any(l.endswith("/usr/vexo/bin/vexoschedtask --run id=%d" % sid) for l in cron), "no cron line of %d" % sid


def e_backup_sched(t0, t, b, w, ran=frozenset()):
    tasks = sched_tasks(t)
    for kind, (path, program, pattern) in F.BACKUP_FILES.items():
        secs = sections(content(t, path))
        for name in F.backup_tasks(kind, F.REALISTIC):
            sid = int(secs[name].get("schedule_id", "-1"))
            if sid > 0:
                task = tasks[sid]
                _eq(task["cmd"], pattern % (program, name), "cmd of " + name)
                _eq((task["can run app same time"], task["can run task same time"]), ("1", "1"), "flags of " + name)


def e_logs(t0, t, b, w, ran=frozenset()):
    for n, name in enumerate(F.RING_LOGS):
        assert not exists(t, "/var/log/%s.log" % name), name
        if name == "vexosur":
            assert not exists(t, "/var/log/vexolog/%s.log" % name)
            continue
        recs = F.log_records(name, F.REALISTIC.log_records, n)
        if n % 2:  # wrapped ring: the oldest third is stored after the newest part
            k = len(recs) // 3
            order = recs[k:] + recs[:k]
        else:
            order = recs
        _eq(text(t, "/var/log/vexolog/%s.log" % name), "".join(F.converted_lines(order, F.TIMEZONE_SOURCE)),
            name + " text log")


def e_hostname(t0, t, b, w, ran=frozenset()):
    _eq(text(t, "/etc/hostname"), F.HOSTNAME + "\n", "/etc/hostname")


def e_autoupdate(t0, t, b, w, ran=frozenset()):
    lines = crontab_lines(t)
    assert not [l for l in lines if "autoupdate.php" in l]
    mask, hour, minute = F.AUTOUPDATE
    _eq([l for l in lines if "vexoupgrade" in l],
        [F.cron_line(minute, str(hour), mask, "/usr/vexo/sbin/vexoupgrade --fetch-all").rstrip("\n")], "autoupdate")


def e_dnspod(t0, t, b, w, ran=frozenset()):
    s = sections(content(t, "/etc/ddns.conf"))
    assert "www.dnspod.com" not in s
    _eq(s["www.dnspod.cn"].get("provider"), "www.dnspod.cn", "DNSPod provider")
    _eq(s["www.dnspod.cn"].get("hostname"), "office.example.cn", "DNSPod hostname")


def e_sms_provider(t0, t, b, w, ran=frozenset()):
    s = sections(content(t, "/usr/vexo/etc/vexosms.conf"))
    assert "Orange" not in s
    v = s["vexosms"]
    _eq((v.get("sms_enable"), v.get("server"), v.get("user"), v.get("passwd")), ("no", "clickatell", "", ""),
        "vexosms after the Orange provider")
    assert "clickatell" in s


def e_folder_base(t0, t, b, w, ran=frozenset()):
    for p in ("/volume1/backup/NAS_bkp/docs/reports/.MetaUpdate",
              "/volume1/backup/NAS_bkp/docs/photos/2011/.MetaUpdate"):
        _eq(t.get(p), ("f", b"", 0o777), p)
    assert not exists(t, "/volume1/backup/NAS_bkp/video/.MetaUpdate")


def e_warning(t0, t, b, w, ran=frozenset()):
    i = info(t)
    for k, v in F.rotated_warning(F.WARNING).items():
        _eq(i.get(k), v, k)


def e_ipsec(t0, t, b, w, ran=frozenset()):
    for gone in ("/usr/local/sbin/ipsec", "/usr/local/lib/ipsec", "/usr/local/libexec/ipsec"):
        assert not exists(t, gone), gone
    _eq(text(t, "/usr/sbin/ipsec"), "#!/bin/sh\necho ipsec\n", "ipsec")
    _eq(text(t, "/usr/vexo/ipsec/lib/_updown"), "#!/bin/sh\n", "ipsec lib")
    _eq(text(t, "/usr/vexo/ipsec/libexec/pluto"), "\x7fELF-pluto\n", "ipsec libexec")


PLUGIN = "/lib/openvpn/openvpn-down-root.so /usr/vexo/etc.defaults/vexovpnclient/scripts/ip-down"


def e_openvpn(t0, t, b, w, ran=frozenset()):
    for i in range(1, F.REALISTIC.vpn_profiles + 1):
        c = kv(content(t, "%s/ovpn_%d.conf" % (VPN, i)))
        _eq(c.get("plugin"), PLUGIN, "ovpn_%d plugin" % i)
        _eq(c.get("user"), "vpnuser%d" % i, "ovpn_%d user" % i)
        lines = text(t, "%s/client_o%d" % (VPN, i)).splitlines()
        _eq([l for l in lines if "plugin" in l], ["plugin " + PLUGIN], "client_o%d plugin" % i)
        assert "remote vpn%d.example.net 1194" % i in lines
    _eq(content(t, VPN + "/ovpn_1.txt"), content(t0, VPN + "/ovpn_1.txt"), "ovpn_1.txt")


def e_nfs(t0, t, b, w, ran=frozenset()):
    c = kv(content(t, "/etc/nfs/vexo_nfs_conf"))
    _eq((c.get("nfsv4_enable"), c.get("nfs_enable")), ("yes", "yes"), "NFS keys")
    assert "nfsv4_enable=yes\n" in text(t, "/etc/nfs/vexo_nfs_conf")


def e_ddns_passwd(t0, t, b, w, ran=frozenset()):
    s = sections(content(t, "/etc/ddns.conf"))
    for prov, pw in F.DDNS_PASSWORDS.items():
        name = prov
        if prov == "www.dnspod.com" and prov not in s:
            name = "www.dnspod.cn"
        _eq(s[name].get("passwd"), F.crypt_stored(pw), name + " passwd")
    assert "passwd" not in s["Vexonic"]


EXPECT = {
    "MigrateSetConfigureToNo": e_configure, "MigrateCheckInfoMaxLanPort": e_maxlanport,
    "MigrateCheckDomainConf": e_domain, "MigrateRemoveWifiBridge": e_wifi, "MigrateSataDeepSleep": e_sata,
    "MigrateSmbMaxProtocol": e_max_protocol, "MigrateSmbRegisterNic": e_register_nic,
    "MigrateTruncateDpkgStatus": e_dpkg, "UpdateUnlinkManUtil": e_manutil, "UpdateUnlinkOldPHPConf": e_php,
    "UpdateCrondConf": e_crond, "UpdateTimeZone": e_timezone, "UpdateSSLInterCert": e_ssl,
    "UpdateBkpConf": e_bkpconf, "UpdateApacheAltPortConf": e_altport, "UpdateEventPassToCrypted": e_eventpass,
    "UpdateSmbPasswd": e_smbpasswd, "UpdatePkgRcScripts": e_rc, "UpdateEventPassReEncrypt": e_eventpass_reencrypt,
    "UpdateSmsPassReEncrypt": e_sms_reencrypt, "UpdateSnmpdConf": e_snmpd,
    "UpdateRecycleBinConf": e_recycle, "UpdateMailConfBackup": e_mail, "UpdateDomainDns": e_domain_dns,
    "UpdateDDNSHeartbeat": e_heartbeat, "UpdateNtpConf": e_ntpconf, "UpdateSmartTasks": e_smart,
    "UpdateGuestNetConf": e_guest, "UpdateNsswitchConf": e_nsswitch, "UpdatePowerOffTask": e_poweroff,
    "UpdateTftpService": e_tftp, "UpdateBackupTasks": e_backup_tasks, "UpdateBackupSched": e_backup_sched,
    "UpdateLogConvert": e_logs, "UpdateHostname": e_hostname, "UpdateAutoUpdateSched": e_autoupdate,
    "UpdateDDNSConfDNSPod": e_dnspod, "UpdateSmsProvider": e_sms_provider,
    "UpdateFolderBaseMetadata": e_folder_base, "UpdateWarningPercent": e_warning, "UpdateIpsecPath": e_ipsec,
    "UpdateOpenvpnPlugin": e_openvpn, "UpdateNfsV4Enable": e_nfs, "UpdateDDNSPasswd": e_ddns_passwd,
}
# Expectations that depend on which of several steps ran (the NTP keys pass
# through two steps).
JOINT = {("UpdateNtpToNtpd", "UpdateNtpdToNtpClient"): e_ntp_keys}
