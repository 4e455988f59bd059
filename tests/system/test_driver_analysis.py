"""The analysis of update mode through the real updater: version files, the
version rules with their messages, the model check, the room checks against
real tmpfs volumes, a real /dev/md0 and a real MBR disk, and the analysis of a
network install."""

import os

import pytest


def fails_in_analysis(r, code):
    assert r.returncode == code
    assert r.progress == ("A", -code)
    assert r.log.endswith("\tFailed to accomplish the update! (errno = %d)\n" % code)
    assert "Congratulation" not in r.log


def completes(r):
    assert r.returncode == 0, r.stderr
    assert r.progress == ("R", 0)
    assert r.log.endswith("\tCongratulation!! The update has been completed!!\n")


def update(a, pkg, args=()):
    a.install_package(pkg)
    return a.run_updater(list(args))


def test_upgrade_line_for_41_to_42(appliance, package):
    a = appliance(version={"majorversion": 4, "minorversion": 1, "buildnumber": 2668})
    r = update(a, package(major=4, minor=2, buildnumber=3211))
    completes(r)
    assert "\tUpgrade from version 4.1.0.2668 to version 4.2.0.3211\n" in r.log


@pytest.mark.parametrize("sysver,pkg,code,extramsg,logged", [
    ({"buildnumber": 3211}, {"buildnumber": 3211}, 10, None, "orgBuildNumber = 3211, newBuildNumber=3211"),
    ({"buildnumber": 3300}, {"buildnumber": 3211}, 10, None, "orgBuildNumber = 3300, newBuildNumber=3211"),
    ({"majorversion": 3, "minorversion": 10}, {}, 20, "Please upgrade to VXOS 4.0 first.", "orgVXOSVersion=310"),
    ({"majorversion": 2, "minorversion": 1}, {}, 20, "Please upgrade to VXOS 4.0 first.", "orgVXOSVersion=201"),
    ({"majorversion": 2, "minorversion": 0}, {}, 20, "Please upgrade to VXOS 2.2 first.", "orgVXOSVersion=200"),
    ({"majorversion": 1, "minorversion": 9}, {}, 13, None, "orgMajorVersion=1, patch version: 4"),
    ({}, {"major": 1, "minor": 5}, 13, None, "orgMajorVersion=4, patch version: 1"),
])
def test_version_rules(appliance, package, sysver, pkg, code, extramsg, logged):
    a = appliance(version=sysver)
    r = update(a, package(**pkg))
    fails_in_analysis(r, code)
    assert r.message.get("extramsg") == extramsg
    assert a.syslog_contains(logged)
    assert a.syslog_contains("fail to analyze, error = %d" % code)


def test_model_identifiers(appliance, package):
    a = appliance(model="VEXO_88F6281_vs210")
    completes(update(a, package(unique="vexo_88f6281_VS210")))
    b = appliance(model="vexo_88f6282_vs210")
    r = update(b, package(unique="vexo_88f6281_vs210"))
    fails_in_analysis(r, 12)
    assert b.syslog_contains("Org Unique = [vexo_88f6282_vs210], New Unique=[vexo_88f6281_vs210]")


VERSION_GOOD = ('unique="vexo_88f6281_vs210"\nmajorversion="4"\nminorversion="2"\nbuildphase="0"\n'
                'buildnumber="3211"\nextractsize="0"\npackageextractsize="0"\nindexdbextractsize="0"\n')


def without(key):
    return "".join(l + "\n" for l in VERSION_GOOD.splitlines() if not l.startswith(key + "="))


@pytest.mark.parametrize("content,code,logged", [
    (b"", 7, "the file [/volume1/upd@te/VERSION]"),
    (without("unique"), 9, None),
    (b"\x7fELF\x01\x01\x01\x00\x00\xff\xfe\x00binary", 9, None),
    (without("indexdbextractsize"), 7, "Fail to get indexdb size"),
    (without("extractsize"), 7, "Fail to get patch size"),
    (without("buildphase"), 7, "Fail to read new build phase"),
    (VERSION_GOOD.replace('"3211"', '"0"'), 7, "bad buildnumber or version of patch in [/volume1/upd@te/VERSION]: 0, 4, 2"),
    (VERSION_GOOD.replace('majorversion="4"', 'majorversion="44444"'), 7, "Fail to read new major version"),
    (VERSION_GOOD.replace('extractsize="0"', 'extractsize="' + "9" * 100 + '"', 1), 7, "Fail to get patch size"),
    (None, 7, "the file [/volume1/upd@te/VERSION]"),      # a directory in its place
    ("mode0200", 7, "the file [/volume1/upd@te/VERSION]"),  # no owner read permission
])
def test_patch_version_file_faults(appliance, package, content, code, logged):
    a = appliance()
    a.install_package(package())
    a.remove("/volume1/upd@te/VERSION")
    if content is None:
        a.sh("mkdir /volume1/upd@te/VERSION")
    elif content == "mode0200":
        a.write("/volume1/upd@te/VERSION", VERSION_GOOD, mode=0o200)
    else:
        a.write("/volume1/upd@te/VERSION", content)
    r = a.run_updater([])
    fails_in_analysis(r, code)
    if logged:
        assert a.syslog_contains(logged)
    else:
        assert not any("VERSION" in m or "Fail to" in m for m in a.syslog_messages(3))


@pytest.mark.parametrize("drop,code", [("buildnumber", 6), ("majorversion", 6)])
def test_system_version_faults(appliance, package, drop, code):
    a = appliance()
    text = a.read_text("/etc.defaults/VERSION")
    a.write("/etc.defaults/VERSION", "".join(l + "\n" for l in text.splitlines() if not l.startswith(drop)))
    fails_in_analysis(update(a, package()), code)


def test_system_model_missing(appliance, package):
    a = appliance()
    a.write("/etc.defaults/vexoinfo.conf", 'supportraid="yes"\n')
    fails_in_analysis(update(a, package()), 8)
    assert a.syslog_contains("fail to read company in ///etc.defaults/vexoinfo.conf")


# ------------------------------------------------------------------ room

SYSTEM_MSG = ("System volume is insufficient to extract upgrade patch, please backup all files and restore "
              "to factory default.")


@pytest.mark.parametrize("extract,ok", [(2086912, True), (2086913, False)])
def test_raid_system_partition_of_2gib(appliance, package, extract, ok):
    a = appliance(md0_size="2G")
    r = update(a, package(version_extra={"extractsize": extract}))
    if ok:
        completes(r)
    else:
        fails_in_analysis(r, 16)
        assert r.message["extramsg"] == SYSTEM_MSG
        assert a.syslog_contains("System Partition is not sufficient. (2097152 < 2097153)")


@pytest.mark.parametrize("part3,capacity", [(1333332, 361431), (1333331, 136521)])
def test_disk_system_partition_from_mbr(appliance, package, part3, capacity):
    hda = [(2048, 273042), (275090, 262144), (part3, 204800)]
    for extract, ok in ((capacity - 10240, True), (capacity - 10239, False)):
        a = appliance(supportraid="no", hda=hda)
        r = update(a, package(version_extra={"extractsize": extract}))
        if ok:
            completes(r)
        else:
            fails_in_analysis(r, 16)
            assert r.message["extramsg"] == SYSTEM_MSG
            assert a.syslog_contains("System Partition is not sufficient. (%d < %d)" % (capacity, capacity + 1))
        assert a.syslog_contains("System Partition is not resizeable. (1333331)") == (part3 == 1333331)
        a.teardown()


def test_volume_room_for_packages(appliance, package):
    # 1000 KB of packages need more than 2000 KB on an internal volume.
    pkg = package(version_extra={"packageextractsize": 1000})
    # The volume holds the package (whose updater's size depends on the
    # build) with about 1 MB to spare.
    held = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(pkg) for f in fs)
    a = appliance(volumes=[("volume1", held + (1 << 20)), ("volume2", "64M", "ro")])
    r = update(a, pkg)
    fails_in_analysis(r, 16)
    assert r.message["extramsg"] == ("Insufficient capacity for update. Please make sure the volume has at least "
                                     "2.00 MB available.")
    # The read-only volume is not listed.
    assert a.syslog_contains("[CheckPackageSize] Find [1] internal volume, external volume count= [0]")


@pytest.mark.parametrize("volumes", [
    [("volume1", "256M"), ("volumeUSB1", "1M")],
])
def test_volume_room_found_on_second_volume(appliance, package, volumes):
    a = appliance(volumes=[("volume1", "1M"), ("volume2", "64M")])
    a.install_package(package(version_extra={"packageextractsize": 1000}), dest="/volume2/upd@te")
    r = a.run_updater(["-v", "/volume2"], package="/volume2/upd@te")
    completes(r)
    assert a.syslog_contains("[CheckPackageSize] Find [2] internal volume, external volume count= [0]")


def test_only_external_volumes_pass(appliance, package):
    a = appliance(volumes=[("volumeUSB1", "64M"), ("volumeSATA1", "1M")])
    a.install_package(package(version_extra={"packageextractsize": 100000}), dest="/volumeUSB1/upd@te")
    r = a.run_updater(["-v", "/volumeUSB1"], package="/volumeUSB1/upd@te")
    completes(r)
    assert not a.syslog_contains("CheckPackageSize")


# --------------------------------------------------------- network install

def installed(build):
    return {"/etc.defaults/VERSION": 'majorversion="4"\nminorversion="2"\nbuildphase="0"\nbuildnumber="%d"\n' % build,
            "/etc.defaults/vexoinfo.conf": 'unique="vexo_88f6281_vs210"\n'}


def mounted(a, path):
    table = a.sh("cat /proc/mounts").stdout
    return any(line.split()[1] == path for line in table.splitlines() if line.strip())


@pytest.mark.parametrize("disk,code", [(None, 0), (3211, 0), (3300, 10)])
def test_network_install_compares_disk_system(appliance, package, disk, code):
    a = appliance(network_install=True, version={"majorversion": 3, "minorversion": 10}, md0_size="64M",
                  md0_files=installed(disk) if disk else {})
    r = update(a, package(buildnumber=3211))
    if code:
        fails_in_analysis(r, code)
    else:
        completes(r)
        # No end-of-update migration during a network install.
        assert not a.syslog_contains("Original info before upgrade")
    assert not mounted(a, "/tmpRoot")


def test_network_install_unmounts_after_early_failure(appliance, package):
    a = appliance(network_install=True, md0_size="64M", md0_files=installed(3000))
    a.install_package(package())
    a.remove("/volume1/upd@te/VERSION")
    a.sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot")  # left mounted by someone
    r = a.run_updater([])
    fails_in_analysis(r, 7)
    assert not mounted(a, "/tmpRoot")


def test_network_install_mount_failure(appliance, package):
    a = appliance(network_install=True, md0_size="64M")
    a.install_package(package())
    r = a.run_updater([], faults=["mount=EPERM"])
    fails_in_analysis(r, 5)
    assert a.syslog_contains("fail to mount root partition at /tmpRoot")
