"""The updater's command line and its two short modes (disk version check,
configuration migration), through the real binary in the appliance."""

import pytest

import fixture_tree as F

USAGE = [
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VexoUpgrade.tar, default to mv hda1.tgz to VexoUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
]

UPDATER = "/usr/sbin/updater"


def run(a, args, **kw):
    return a.run([UPDATER] + list(args), **kw)


def mounted(a, path):
    table = a.sh("cat /proc/mounts").stdout
    return any(line.split()[1] == path for line in table.splitlines() if line.strip())


def test_help_prints_usage_after_start_records(appliance):
    a = appliance(boot="disk")
    r = run(a, ["-h", "-z"])  # nothing after -h is read
    assert r.returncode == 0
    lines = r.stdout.splitlines()
    assert len(lines) == 8 and lines[1:] == USAGE
    assert lines[0].strip() and lines[0] not in USAGE
    assert a.progress() == ("A", 0)
    assert a.update_log().endswith("\tStart of the update...\n")
    assert a.syslog_contains("Start of the updater...")


@pytest.mark.parametrize("args,char", [(["-z"], "?"), (["-v"], "?"), (["-g", "-q"], "?"), (["-d"], "?")])
def test_bad_option_exits_255(appliance, args, char):
    a = appliance(boot="disk")
    r = run(a, args)
    assert r.returncode == 255
    assert a.syslog_contains("updater: invalid option [%s]" % char)
    assert a.progress() == ("A", 0)
    assert not a.syslog_contains("Failed to accomplish")


def test_overlong_arguments(appliance):
    a = appliance(boot="disk")
    # -r, -c and -p are not cut: they are refused.
    for opt in ("-r", "-c", "-p"):
        r = run(a, [opt, "/volume1/" + "x" * 200])
        assert r.returncode == 255, opt
        assert a.syslog_contains("argument of %s is too long" % opt)
    # -d is cut to 31 characters, and the cut path is the one used and logged.
    long_dir = "/volume1/pkgdir_with_a_long_name_beyond"
    cut = long_dir[:31]
    a.sh("mkdir -p '%s'" % cut)
    r = run(a, ["-d", long_dir])
    assert r.returncode == 255  # not a network install
    assert a.syslog_contains("cut to 31 characters: [%s]" % cut)


def test_disk_check_outside_network_install_mounts_nothing(appliance):
    a = appliance(boot="disk")
    r = run(a, ["-d", "/volume1/upd@te", "-c", "all"])
    assert r.returncode == 255
    assert a.syslog_contains("Bad parameters: is network install: 0")
    assert mounted(a, "/volume1") and not mounted(a, "/tmpRoot")
    assert not a.syslog_contains("Original info before upgrade")


def installed(build, major=4, minor=2):
    return {"/etc.defaults/VERSION": 'majorversion="%d"\nminorversion="%d"\nbuildphase="0"\nbuildnumber="%d"\n'
            % (major, minor, build),
            "/etc.defaults/vexoinfo.conf": 'unique="vexo_88f6281_vs210"\n'}


@pytest.mark.parametrize("disk,pkg_build,expected", [
    (None, 3211, 0),       # disks without a system
    (3211, 3211, 0),       # equal build allowed
    (3300, 3211, 10),      # package older than the disk system
    (3000, 3211, 0),
])
def test_disk_check_in_network_install(appliance, package, disk, pkg_build, expected):
    a = appliance(boot="disk", network_install=True, md0_size="64M",
                  md0_files=installed(disk) if disk else {})
    a.install_package(package(buildnumber=pkg_build), dest="/volume1/netpkg")
    r = run(a, ["-c", "before_service_start", "-d", "/volume1/netpkg"])
    assert r.returncode == expected
    assert not mounted(a, "/tmpRoot")
    assert not a.syslog_contains("Original info before upgrade")  # -d wins over -c
    if disk:
        assert a.syslog_contains("orgBuildNumber = %d, newBuildNumber=%d" % (disk, pkg_build))


def test_disk_check_faults(appliance, package):
    a = appliance(boot="disk", network_install=True, md0_size="64M", md0_files=installed(3000))
    a.install_package(package(), dest="/volume1/netpkg")
    a.remove("/volume1/netpkg/VERSION")
    r = run(a, ["-d", "/volume1/netpkg"])
    assert r.returncode == 7
    assert a.syslog_contains("the file [/volume1/netpkg/VERSION]")
    assert not mounted(a, "/tmpRoot")
    # The root partition cannot be mounted.
    r = run(a, ["-d", "/volume1/netpkg"], faults=["mount=EPERM"])
    assert r.returncode == 5
    assert a.syslog_contains("fail to mount root partition at /tmpRoot")


VERSION_FILE = "/root/VERSION.old"


def migration_appliance(appliance, version_text):
    """An appliance holding the configuration that firmware 3211 left
    behind, so the steps a migration-mode call selects find their files and
    the exit status tells the runner's own outcome."""
    files = F.build_tree(3211)
    files[VERSION_FILE] = version_text.encode()
    return appliance(boot="disk", files=files)


def run_migration(a, args):
    # The kernel's time zone is the host's too: the time zone step's call is
    # made a no-op where the fault launcher is built.
    faults = ["settimeofday=0"] if a.exists("/usr/libexec/vexo-faultexec") else []
    return run(a, args, faults=faults)


@pytest.mark.parametrize("event", ["before_network_start", "before_space_assemble", "before_deruv_start",
                                   "before_service_start", "all"])
def test_migration_mode_events(appliance, event):
    a = migration_appliance(appliance, 'buildnumber="3211"\nsmallfixnumber="4"\n')
    r = run_migration(a, ["-c", event, "-p", VERSION_FILE])
    assert r.returncode == 0
    assert a.syslog_contains("Original info before upgrade, vxosversion: 3211, smallfixnumber: 4, event: %s" % event)
    assert a.progress() == ("A", 0)  # no final record in this mode
    assert not a.syslog_contains("Congratulation")


@pytest.mark.parametrize("content,args,message", [
    ('buildnumber="3211"\n', ["-c", "boot", "-p", VERSION_FILE], "bad parameters: boot"),
    ('buildnumber="3211"\n', ["-c", "before_service_start"], "failed to get buildnumber from "),
    ('buildnumber="0"\n', ["-c", "all", "-p", VERSION_FILE], "bad original version number: 0, event: all"),
    ('buildnumber="abc"\n', ["-c", "all", "-p", VERSION_FILE], "bad original version number: abc, event: all"),
    ('majorversion="4"\n', ["-c", "all", "-p", VERSION_FILE], "failed to get buildnumber from /root/VERSION.old"),
])
def test_migration_mode_refusals(appliance, content, args, message):
    a = appliance(boot="disk", files={VERSION_FILE: content})
    r = run(a, args)
    assert r.returncode == 255
    assert a.syslog_contains(message)
    assert not a.syslog_contains("Original info before upgrade")


def test_migration_mode_reads_leading_digits(appliance):
    a = migration_appliance(appliance, 'buildnumber="3211abc"\n')
    r = run_migration(a, ["-c", "before_network_start", "-p", VERSION_FILE])
    assert r.returncode == 0
    assert a.syslog_contains("vxosversion: 3211, smallfixnumber: -1, event: before_network_start")


@pytest.mark.parametrize("args,text,module", [
    (["-h"], "Start of the updater...", "updater"),
    (["-z"], "updater: invalid option [?]", "updater"),
    (["-c", "before_network_start", "-p", VERSION_FILE], "Original info before upgrade", "libconfigupdate"),
    (["-c", "boot", "-p", VERSION_FILE], "bad parameters: boot", "libconfigupdate"),
])
def test_messages_start_with_the_module_name_and_line(appliance, args, text, module):
    import re
    a = appliance(boot="disk", files={VERSION_FILE: 'buildnumber="3211"\n'})
    run(a, args)
    lines = [m for m in a.syslog_messages(3) if text in m]
    assert lines, text
    for m in lines:
        assert re.match(r"%s:\d+ %s" % (re.escape(module), re.escape(text)), m), m
