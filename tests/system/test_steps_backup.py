"""The schedule, backup and log conversion steps run by the real updater in
migration mode inside the simulated appliance: the old ring logs become text
logs through the event catalogue the appliance ships, and the crontab the
moving steps leave is one Debian's cron and python3-croniter accept."""

import os
import random

import pytest

import log_ring
import peers

UPDATER = "/usr/sbin/updater"
VERSION_FILE = "/root/VERSION.old"

CRONTAB = ("SHELL=/bin/sh\n"
           "0\t23\t*\t*\t1,3\troot\t/sbin/poweroff\n"
           "0\t3\t*\t*\t*\troot\t/usr/vexo/bin/autoupdate.php\n"
           "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/smartctl -t short /dev/sda\n"
           "15\t2-20/6\t*\t*\t1,3,5\troot\t/usr/vexo/bin/vexolocalbkp -a \"daily\"\n"
           "45\t1\t*\t*\t0\troot\t/usr/vexo/bin/vexolunbkp --eq \"lun1\"\n")


def migrate(a, build, event="before_service_start"):
    a.write(VERSION_FILE, 'buildnumber="%d"\n' % build)
    return a.run([UPDATER, "-c", event, "-p", VERSION_FILE])


@pytest.fixture
def built(need_root, updater_bin):
    return updater_bin


def test_ring_logs_become_text_logs(appliance, built):
    share = log_ring.record(1, 1700000000, 0x11100010, [b"src", b"admin", b"docs", b"admin"])
    crash = log_ring.record(3, 1700000061, 0x1110000B, [b"", b"system", b"volume1"])
    login = log_ring.record(2, 1700000062, 0x11200001, [b"", b"conn", b"bob", b"10.0.0.7"])
    unknown = log_ring.record(1, 1700000063, 0x111000FF, [b"", b"x"])
    files = {
        "/var/log/vexosys.log": log_ring.wrapped([share, unknown], [crash]),
        "/var/log/vexoconn.log": log_ring.plain([login], slack=64),
        "/var/log/vexosur.log": log_ring.header(16, 16 + len(share) + 2 + len(login)) + share + b"\x01\x00" + login,
        "/var/log/vexobackup.log": log_ring.plain([]),
    }
    a = appliance(boot="disk", md0_size=None, volumes=(), files=files)
    # Other steps of the same builds find a bare appliance and may fail;
    # only what the conversion left is judged here.
    migrate(a, 3716)
    assert a.read_text("/var/log/vexolog/vexosys.log") == (
        "info\t2023/11/14 22:13:20\tadmin:\tShare docs was created by admin.\n"
        "err\t2023/11/14 22:14:21\tsystem:\tVolume volume1 is crashed.\n")
    assert a.read_text("/var/log/vexolog/vexoconn.log") == (
        "warning\t2023/11/14 22:14:22\tconn:\tUser [bob] from [10.0.0.7] signed in.\n")
    assert a.read_text("/var/log/vexolog/vexobackup.log") == ""
    for name in ("vexosys", "vexoconn", "vexobackup"):
        assert not a.exists("/var/log/%s.log" % name)
    # Stopped by a length-1 record: converted as far as it went, ring kept.
    assert a.read_text("/var/log/vexolog/vexosur.log").count("\n") == 1
    assert a.read("/var/log/vexosur.log.unconverted") == files["/var/log/vexosur.log"]
    assert os.stat(a.path("/var/log/vexolog")).st_mode & 0o777 == 0o700
    assert a.syslog_contains("Log Convert /var/log/vexosys.log to /var/log/vexolog/vexosys.log")
    assert a.syslog_contains("event 111000FF not found in /usr/vexo/vexosdk/texts/enu/events")


def _mixed_records(rng, catalogue, count):
    """Records of the shipped events, some unknown, odd levels, texts with
    NUL bytes and placeholders of their own."""
    events = [int(k, 16) for sec in catalogue.values() for k in sec] + [0x111000FF, 0x7770000A]
    words = [b"admin", b"docs", b"10.0.0.7", b"", b"a\0hidden", b"@1 literal", b"x" * 300, "caf\u00e9".encode()]
    out = []
    for i in range(count):
        texts = [rng.choice(words) for _ in range(6)]
        out.append(log_ring.record(rng.choice([0, 1, 2, 3, 7]), 1700000000 + 37 * i, rng.choice(events), texts))
    return out


def test_wrapped_rings_with_cut_tails_match_an_independent_decoder(appliance, built):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "../../migration/data/texts/enu/events"), encoding="utf-8") as f:
        catalogue = log_ring.read_catalogue(f.read())
    rng = random.Random(22)
    older, newer = _mixed_records(rng, catalogue, 300), _mixed_records(rng, catalogue, 200)
    cut = _mixed_records(rng, catalogue, 1)[0]
    wrapped = log_ring.wrapped(older, newer, stale=b"\x5a" * 13)
    files = {
        # What the writer left after the last whole record of the older half.
        "/var/log/vexosys.log": wrapped + cut[:len(cut) // 2],
        "/var/log/vexoconn.log": wrapped + b"\x07",
        "/var/log/vexobackup.log": wrapped + b"\xff\xff" + b"\0" * 40,
        "/var/log/vexocopy.log": wrapped + b"\x30\x00",
        "/var/log/vexonetbkp.log": log_ring.plain(older + newer, slack=100),
        "/var/log/vexosur.log": log_ring.wrapped(older, [], stale=b"zz") + cut[:5],
    }
    a = appliance(boot="disk", md0_size=None, volumes=(), files=files)
    migrate(a, 3716)
    for old, ring in files.items():
        name = os.path.basename(old)
        want = log_ring.text_lines(ring, catalogue)
        got = a.read("/var/log/vexolog/" + name).splitlines(keepends=True)
        assert len(want) > 100, name
        for i, (w, g) in enumerate(zip(want, got)):
            assert g == w, "%s line %d" % (name, i + 1)
        assert len(got) == len(want), name
        assert not a.exists(old), name
        assert not a.exists(old + ".unconverted"), name


def test_crontab_after_the_moving_steps_is_accepted_by_cron(appliance, built):
    files = {
        "/etc/crontab": CRONTAB,
        "/usr/vexo/etc/smarttasks.info": "/dev/sda\tquick\t7f\t3:30\n/dev/eu1d2\textended\t41\t22:05\n",
        "/etc/vexolocalbkp.conf": '[daily]\n\tbkp_shares="docs,video"\n',
        "/usr/vexo/etc/lunbkp/lunbkptask.conf": '[lun1]\n\tbkp_server=""\n\tbkp_ip=""\n',
        "/tmp/lock": None,
    }
    a = appliance(boot="disk", md0_size=None, volumes=(), files=files)
    migrate(a, 2173)
    cron = a.read_text("/etc/crontab")
    for old in ("/sbin/poweroff", "autoupdate.php", "smartctl", "vexolocalbkp", "vexolunbkp"):
        assert old not in cron, cron
    assert "0\t23\t*\t*\t1,3\troot\t/usr/vexo/bin/vexo_poweroff_feasible_check\n" in cron
    assert "0\t3\t*\t*\t*\troot\t/usr/vexo/sbin/vexoupgrade --fetch-all\n" in cron
    assert cron.count("/usr/vexo/bin/vexoschedtask --run id=") == 4, cron
    tasks = a.read_text("/usr/vexo/etc/scheduled_tasks")
    assert tasks.count("app=VEXO.XUI.TaskScheduler.SMART") == 2
    conf = a.read_text("/etc/vexolocalbkp.conf")
    assert '\tbkp_folders="/docs:/video"\n' in conf and "bkp_shares" not in conf
    assert 'schedule_id="3"' in conf, conf
    assert 'dest_type="0"' in a.read_text("/usr/vexo/etc/lunbkp/lunbkptask.conf")
    verdicts = peers.croniter(a.root) + peers.cron_in_appliance(a)
    missing = [v for v in verdicts if v[2] is None]
    if missing:
        pytest.skip("; ".join(v[3] for v in missing))
    assert all(v[2] for v in verdicts), verdicts
