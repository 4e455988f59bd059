"""The system-settings, time and housekeeping migration steps, run by the real
updater in migration mode inside the simulated appliance: which of them a
boot stage and a pre-upgrade build select, what they leave in the files, and
the time zone as real readers see it."""

import ctypes
import os
import re

import pytest

UPDATER = "/usr/sbin/updater"
VERSION_FILE = "/root/VERSION.old"
INFO = "/etc/vexoinfo.conf"
FACTORY = "/etc.defaults/vexoinfo.conf"
ZONEDIR = "/usr/share/zoneinfo/Timezone"
TZDATA = "/usr/share/zoneinfo"
ZONES = {"Taipei": "Asia/Taipei", "Kathmandu": "Asia/Kathmandu", "Fiji": "Pacific/Fiji",
         "Kwajalein": "Pacific/Kwajalein", "Honolulu": "Pacific/Honolulu"}

CRONTAB = ("SHELL=/bin/sh\n"
           "0 3 * * * root /usr/bin/vacuumdb -a\n"
           "0 0 * * * root /bin/rm -f /var/log/*.html\n"
           "0 1 * * * root /usr/sbin/synoservice --restart\n")
CRONTAB_AFTER = "SHELL=/bin/sh\n0 1 * * * root /usr/sbin/synoservice --restart\n"
LIVE = ('unique="vexo_88f6281_vs210"\nconfigured="yes"\nmaxlanport="1"\ntimezone="Kathmandu"\n'
        'sata_deep_sleep_en="yes"\nsatadeepsleeptimer="20"\nrun_ntpdate="yes"\n'
        'usb_disk_warning_percent="1"\nsdcard_warning_percent="2"\nesata_disk_warning_percent="3"\n'
        'usb_partition_warning_percent="4"\nsdcard_partition_warning_percent="5"\n'
        'esata_partition_warning_percent="6"\n')
NTP_CONF = "server a.pool\nserver b.pool prefer\ndriftfile /var/lib/ntp/drift\nrestrict default\n"
NTP_CONF_AFTER = "restrict default\nserver b.pool prefer\n"
FACTORY_TEXT = 'unique="vexo_88f6281_vs210"\nmaxlanport="2"\n'


def tzdata(zone):
    with open(os.path.join(TZDATA, zone), "rb") as f:
        return f.read()


def tz_footer(data):
    return data.rstrip(b"\n").rsplit(b"\n", 1)[1].decode()


@pytest.fixture
def zones():
    missing = [z for z in ZONES.values() if not os.path.exists(os.path.join(TZDATA, z))]
    if missing:
        pytest.skip("tzdata is not installed (%s missing)" % ", ".join(missing))
    files = {ZONEDIR + "/" + name: tzdata(z) for name, z in ZONES.items()}
    files[ZONEDIR + "/tzlist"] = "".join("%s=%s\n" % (name, tz_footer(tzdata(z))) for name, z in ZONES.items())
    return files


class _Tz(ctypes.Structure):
    _fields_ = [("minuteswest", ctypes.c_int), ("dsttime", ctypes.c_int)]


_libc = ctypes.CDLL(None, use_errno=True)


def kernel_zone():
    tz = _Tz()
    tv = ctypes.create_string_buffer(16)
    assert _libc.gettimeofday(tv, ctypes.byref(tz)) == 0
    return tz.minuteswest, tz.dsttime


@pytest.fixture
def keep_kernel_zone():
    """The kernel's time zone is one per machine: put it back as found."""
    before = kernel_zone()
    yield before
    tz = _Tz(*before)
    _libc.settimeofday(None, ctypes.byref(tz))
    assert kernel_zone() == before


def old_appliance(appliance, zones, extra=None):
    files = dict(zones)
    files.update({
        INFO: LIVE,
        FACTORY: FACTORY_TEXT,
        "/etc/crontab": CRONTAB,
        "/etc/localtime": tzdata("Asia/Taipei"),
        "/etc/sysconfig/clock": 'ZONE="Taipei"\nUTC="true"\n',
        "/usr/vexo/etc/manutil.conf": "old\n",
        "/usr/vexo/etc/php.ini": "old\n",
        "/usr/local/etc/rc.d/Pkg.sh": "#!/bin/sh\n",
        "/var/packages/Pkg": None,
        "/var/lib/dpkg/status": "Package: x\n",
        "/etc/ntp.conf": NTP_CONF,
    })
    files.update(extra or {})
    return appliance(boot="disk", md0_size=None, volumes=(), files=files)


def migrate(a, build, event="before_service_start"):
    a.write(VERSION_FILE, 'buildnumber="%d"\n' % build)
    return a.run([UPDATER, "-c", event, "-p", VERSION_FILE])


def info(a, path=INFO):
    out = {}
    for line in a.read_text(path).splitlines():
        k, _, v = line.partition("=")
        out[k] = v.strip('"')
    return out


def steps_seen(a):
    """The steps whose effect shows in the files."""
    i = info(a)
    seen = set()
    if not a.exists("/usr/vexo/etc/manutil.conf"):
        seen.add("UpdateUnlinkManUtil")
    if not a.exists("/usr/vexo/etc/php.ini"):
        seen.add("UpdateUnlinkOldPHPConf")
    if a.read_text("/etc/crontab") == CRONTAB_AFTER:
        seen.add("UpdateCrondConf")
    if a.read("/etc/localtime") == tzdata("Asia/Kathmandu"):
        seen.add("UpdateTimeZone")
    if not a.exists("/usr/local/etc/rc.d/Pkg.sh"):
        seen.add("UpdatePkgRcScripts")
    if "run_ntpdate" not in i:
        seen.add("UpdateNtpToNtpd")
    if i.get("run_ntp_server") == "no":
        seen.add("UpdateNtpdToNtpClient")
    if a.read_text("/etc/ntp.conf") == NTP_CONF_AFTER:
        seen.add("UpdateNtpConf")
    if i["usb_disk_warning_percent"] != "1":
        seen.add("UpdateWarningPercent")
    if i["configured"] == "no":
        seen.add("MigrateSetConfigureToNo")
    if i["maxlanport"] == "2":
        seen.add("MigrateCheckInfoMaxLanPort")
    if "sata_deep_sleep_en" not in i:
        seen.add("MigrateSataDeepSleep")
    if a.read_text("/var/lib/dpkg/status") == "":
        seen.add("MigrateTruncateDpkgStatus")
    return seen


EVERY_STAGE_4 = {"UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf", "UpdateCrondConf", "UpdateTimeZone",
                 "MigrateSataDeepSleep"}


ALL_VERSIONED = ["UpdatePkgRcScripts", "UpdateNtpToNtpd", "UpdateNtpdToNtpClient", "UpdateNtpConf",
                 "UpdateWarningPercent"]


@pytest.mark.parametrize("event,build,versioned", [
    ("before_service_start", 2200, set(ALL_VERSIONED)),
    ("before_service_start", 2201, set(ALL_VERSIONED)),
    ("before_service_start", 2202, set(ALL_VERSIONED[1:])),
    ("before_service_start", 2520, set(ALL_VERSIONED[1:])),
    ("before_service_start", 2521, set(ALL_VERSIONED[2:])),
    ("before_service_start", 2615, set(ALL_VERSIONED[2:])),
    ("before_service_start", 2616, set(ALL_VERSIONED[3:])),
    # 3199 stands before 3134 in the table: equal runs, the older entries after it do not.
    ("before_service_start", 3199, set(ALL_VERSIONED[3:])),
    ("before_service_start", 3200, set(ALL_VERSIONED[4:])),
    ("before_service_start", 3767, set(ALL_VERSIONED[4:])),
    ("before_service_start", 3768, set()),
])
def test_service_start_selects_by_build(appliance, zones, keep_kernel_zone, event, build, versioned):
    a = old_appliance(appliance, zones)
    migrate(a, build, event)
    assert steps_seen(a) == EVERY_STAGE_4 | versioned, a.syslog_messages()
    builds = {"UpdatePkgRcScripts": 2201, "UpdateNtpToNtpd": 2520, "UpdateNtpdToNtpClient": 2615,
              "UpdateNtpConf": 3199, "UpdateWarningPercent": 3767}
    for step, b in builds.items():
        assert a.syslog_contains("update config for version: %d" % b, 3) == (step in versioned), step
        assert not a.syslog_contains("failed to exec %d" % b), step
    # Rotated exactly once.
    if "UpdateWarningPercent" in versioned:
        i = info(a)
        assert [i[k] for k in ("usb_disk_warning_percent", "sdcard_warning_percent",
                               "esata_disk_warning_percent", "usb_partition_warning_percent",
                               "sdcard_partition_warning_percent", "esata_partition_warning_percent")] == \
            ["2", "3", "1", "5", "6", "4"]


@pytest.mark.parametrize("event,expected", [
    ("before_network_start", {"MigrateCheckInfoMaxLanPort", "MigrateTruncateDpkgStatus"}),
    ("before_space_assemble", {"MigrateSetConfigureToNo"}),
    ("before_deruv_start", set()),
])
def test_other_stages_run_only_their_steps(appliance, zones, keep_kernel_zone, event, expected):
    a = old_appliance(appliance, zones)
    migrate(a, 3799, event)
    assert steps_seen(a) == expected, a.syslog_messages()
    if "MigrateCheckInfoMaxLanPort" in expected:
        assert a.syslog_contains("[MigrateCheckInfoMaxLanPort] Success !", 3)
    if "MigrateSetConfigureToNo" in expected:
        assert a.syslog_contains("[MigrateSetConfigureToNo] Success to set 'configured' of /etc/vexoinfo.conf to no", 3)


def test_install_marker_keeps_configured(appliance, zones, keep_kernel_zone):
    a = old_appliance(appliance, zones, {"/.GRINST_OK": ""})
    r = migrate(a, 3799, "before_space_assemble")
    assert info(a)["configured"] == "yes"
    assert not a.syslog_contains("'configured'")


def test_time_zone_as_real_readers_see_it(appliance, zones, keep_kernel_zone):
    a = old_appliance(appliance, zones)
    migrate(a, 3799)
    data = tzdata("Asia/Kathmandu")
    assert a.read("/etc/localtime") == data
    assert a.read_text("/etc/TZ") == tz_footer(data) + "\n"
    assert a.read_text("/etc/sysconfig/clock") == 'ZONE="Kathmandu"\nUTC="true"\n'
    assert any(r.message == "update zoneinfo: Kathmandu" for r in a.syslog(4)), a.syslog_messages()
    # A program started without TZ reads /etc/localtime: Kathmandu has no
    # daylight saving time, +05:45 all year.
    r = a.sh("unset TZ; date +%z")
    assert r.stdout.strip() == "+0545", r
    # The kernel's zone: minutes west of UTC.
    assert kernel_zone() == (-345, 0)
    # The zone the appliance dropped is applied as Fiji, with Fiji's offset.
    a.write(INFO, a.read_text(INFO).replace('timezone="Kathmandu"', 'timezone="Kwajalein"'))
    migrate(a, 3799)
    assert a.read("/etc/localtime") == tzdata("Pacific/Fiji")
    assert info(a)["timezone"] == "Fiji"
    r = a.sh("unset TZ; date +%z")
    assert r.stdout.strip() == "+1200", r


def test_second_run_changes_nothing(appliance, zones, keep_kernel_zone):
    a = old_appliance(appliance, zones)
    paths = [INFO, "/etc/crontab", "/etc/localtime", "/etc/TZ", "/etc/sysconfig/clock", "/etc/ntp.conf"]
    migrate(a, 3199)
    first = {p: a.read(p) for p in paths}
    assert first["/etc/ntp.conf"] == NTP_CONF_AFTER.encode()
    inodes = {p: os.stat(a.path(p)).st_ino for p in ("/etc/crontab",)}
    # The every-boot and unversioned steps again (a later boot with the same
    # old version file, above every versioned step).
    migrate(a, 3799)
    assert {p: a.read(p) for p in paths} == first
    assert os.stat(a.path("/etc/crontab")).st_ino == inodes["/etc/crontab"]
    # No temporary file of a rewrite is left, and no scratch file in /tmp.
    leftovers = [n for n in os.listdir(a.path("/etc")) if re.search(r"\.[A-Za-z0-9]{6}$", n)]
    assert leftovers == []
    assert "crontab_tmp" not in os.listdir(a.path("/tmp"))


def _lines(text):
    return text.splitlines(keepends=True)


def test_killed_midway_every_file_is_whole(appliance, zones, keep_kernel_zone):
    """The updater killed at random moments of a migration run: every file is
    the old one, the new one or one of the whole states between (each line
    an old or new line, the last one ended), never cut."""
    import random
    import time
    a = old_appliance(appliance, zones)
    a.write(VERSION_FILE, 'buildnumber="2200"\n')
    start = time.monotonic()
    migrate(a, 2200)
    full = time.monotonic() - start
    new = {p: a.read_text(p) for p in (INFO, "/etc/crontab", "/etc/ntp.conf")}
    old = {INFO: LIVE, "/etc/crontab": CRONTAB, "/etc/ntp.conf": NTP_CONF}
    zones_seen = {tzdata("Asia/Taipei"), tzdata("Asia/Kathmandu")}
    rng = random.Random(1)
    for i in range(25):
        for p, text in old.items():
            a.write(p, text)
        a.write("/etc/localtime", tzdata("Asia/Taipei"))
        p = a.popen([UPDATER, "-c", "before_service_start", "-p", VERSION_FILE],
                    stdout=open(os.devnull, "wb"), stderr=open(os.devnull, "wb"))
        time.sleep(rng.uniform(0, full))
        a.kill_programs()
        p.kill()
        p.wait()
        for path in old:
            text = a.read_text(path)
            allowed = set(_lines(old[path])) | set(_lines(new[path]))
            if path == INFO:
                # Values on their way along a chain of steps.
                allowed |= {'run_ntpd="yes"\n', 'usb_disk_warning_percent="2"\n', 'sdcard_warning_percent="3"\n',
                            'usb_partition_warning_percent="5"\n', 'sdcard_partition_warning_percent="6"\n'}
            assert text.endswith("\n"), (i, path, text)
            assert set(_lines(text)) <= allowed, (i, path, text)
        assert a.read("/etc/localtime") in zones_seen, i
