"""vexo-pkginfo beside the real update: for the demo's package and a table
of others, what the inspection prints (verdict, exit status, the flash plan
and its requests) is what the updater then does to the same appliance: its
exit status and result key, the partitions its log says it wrote and
skipped, and the FIS directory it leaves on the chip. The inspection itself
writes nothing."""

import os
import re
import subprocess
import zlib

import pytest

import appliance as appl
import boot_flash_util as bfu

EB = bfu.EB


def pkginfo_binary():
    path = os.path.join(appl.build_dir(), "tools", "pkginfo", "vexo-pkginfo")
    if os.environ.get("VEXO_UPDATER"):
        pytest.skip("update runs need the native updater")
    if not os.access(path, os.X_OK):
        pytest.skip("vexo-pkginfo is not built in %s" % appl.build_dir())
    return path


PARTS = bfu.small_parts(EB)
BY = {p.name: p for p in PARTS}


def img(tag, nbytes):
    return appl._pseudo_image(tag, nbytes, 11)


# name: (package options, appliance options, expected exit status)
CASES = {
    "demo": (None, {}, 0),
    "kernel fits in place": ({"images": {"zImage": img("k", 10 * EB + 5)}}, {}, 0),
    "no boot image": ({"images": {}}, {}, 0),
    "boot loader unchanged, new vendor": (
        {"images": {"RedBoot.msys": BY["RedBoot"].image, "vendor": img("v", EB // 2)}}, {}, 0),
    "new boot loader, ramdisk shrinks": (
        {"images": {"RedBoot.msys": img("rb", EB + 10), "rd.bin": img("r", 10 * EB)}}, {}, 0),
    "kernel grows, ramdisk gives two blocks": (
        {"images": {"zImage": img("k", 18 * EB), "rd.bin": img("r", 35 * EB + 1)}}, {}, 0),
    "kernel grows, no block to spare": (
        {"images": {"zImage": img("k", 18 * EB), "rd.bin": img("r", 39 * EB + 1)}}, {}, 19),
    "kernel too big for the flash": ({"images": {"zImage": img("k", 60 * EB)}}, {}, 19),
    "other model": ({"unique": "vexo_other_model", "images": {"zImage": img("k", EB)}}, {}, 12),
    "build not newer": ({"buildnumber": 2668, "images": {"zImage": img("k", EB)}}, {}, 10),
    "system older than 4.0": ({"images": {"zImage": img("k", EB)}},
                              {"version": {"majorversion": 3, "minorversion": 10}}, 20),
}


def parse_plan(text):
    """{partition: (action, start, size, datalen, note)} from the printed plan."""
    plan = {}
    body = text.split("\nflash plan", 1)[1] if "\nflash plan" in text else ""
    for line in body.splitlines():
        m = re.match(r"  (.{16}) (skipped|rewritten|grown|shrunk|moved)\s+0x([0-9A-F]{8}) 0x([0-9A-F]{8}) "
                     r"0x([0-9A-F]{8}) ?(.*)$", line)
        if m:
            plan[m.group(1).strip()] = (m.group(2), int(m.group(3), 16), int(m.group(4), 16), int(m.group(5), 16),
                                      m.group(6))
    return plan


@pytest.mark.parametrize("case", list(CASES))
def test_printed_plan_is_the_executed_plan(appliance, package, tmp_path, case):
    tool = pkginfo_binary()
    options, app_options, expected = CASES[case]
    a = appliance(boot="flash", flash_parts=PARTS, flash_erase_size=EB, **app_options)
    if options is None:
        pkg = str(tmp_path / "upd@te")
        appl.demo_tool().build_demo_package(pkg, "flash", EB)
    else:
        pkg = package(rootfs=bfu.rootfs(tmp_path), **options)

    # What an inspection on a machine beside the appliance is given.
    files = {"fis": a.flash_partition("FIS Directory"), "redboot": a.flash_partition("RedBoot"),
             "version": a.read("/etc.defaults/VERSION"), "info": a.read("/etc.defaults/vexoinfo.conf")}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    before_pkg = {n: os.stat(os.path.join(pkg, n)).st_mtime_ns for n in os.listdir(pkg)}
    r = subprocess.run([tool, pkg, "--system-version", str(tmp_path / "version"), "--info", str(tmp_path / "info"),
                        "--fis", str(tmp_path / "fis"), "--redboot", str(tmp_path / "redboot"),
                        "--erase-size", hex(EB)], capture_output=True, text=True, timeout=60)
    assert r.returncode == expected, r.stdout + r.stderr
    assert {n: os.stat(os.path.join(pkg, n)).st_mtime_ns for n in os.listdir(pkg)} == before_pkg
    printed = parse_plan(r.stdout)
    key = appl.result_key(expected)
    verdict = r.stdout.strip().splitlines()[-1]
    assert verdict == ("verdict: the update would be accepted" if expected == 0 else
                       "verdict: the update would be refused with result %d %s" % (expected, key))

    a.install_package(pkg)
    u = a.run_updater([])
    assert u.returncode == expected, u.stderr
    assert u.result_key == key
    after = {f.name: f for f in a.fis_directory()}
    old = {f.name: f for f in a.flash_before}
    # The plan lines the updater logged are the ones the inspection gave.
    def plan_lines(lines):
        return [l[l.index("UPDTBuildPatchPlan("):] for l in lines if "UPDTBuildPatchPlan(" in l]
    logged = plan_lines(a.syslog_messages(3))
    assert plan_lines(r.stderr.splitlines()) == logged
    assert bool(logged) == (expected in (0, 19))
    if expected != 0:
        assert after == old   # refused before anything was written
        if expected == 20:
            assert 'extramsg: "%s"' % u.message["extramsg"] in r.stdout
        return

    assert set(printed) == {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"}
    for part, (action, start, size, datalen, note) in printed.items():
        if action == "skipped":
            assert a.syslog_contains("skip updating [%s]" % part), part
            assert after[part] == old[part], part
        else:
            assert a.syslog_contains("Finish updating [%s]" % part), part
            got = after[part]
            assert (got.flash_base, got.size, got.data_length) == (start, size, datalen), part
            # The action named is the change the chip shows.
            moved = got.flash_base != old[part].flash_base
            assert ("moved from 0x%08X" % old[part].flash_base in note) == moved, (part, note)
            assert (got.size > old[part].size) == (action == "grown"), part
            assert (got.size < old[part].size) == (action == "shrunk"), part
    written = [p for p, v in printed.items() if v[0] != "skipped"]
    # One request pair per written partition, in plan order.
    requests = re.findall(r"FIS entry \[([^\]]+)\]", r.stdout)
    assert requests == written
    if case == "demo":
        assert printed["zImage"][0] == "grown" and printed["rd.gz"][0] in ("moved", "shrunk")


def test_images_against_checksum_list_and_nothing_written(package, tmp_path):
    """An image changed after the package was made is named as differing
    from its checksum.vexo record; the others still match; system files
    given by name are read in place and left as they were."""
    tool = pkginfo_binary()
    pkg = package(images={"zImage": img("k", 3 * EB + 7), "rd.bin": img("r", 2 * EB), "vendor": img("v", 999)})
    with open(os.path.join(pkg, "rd.bin"), "r+b") as f:
        f.seek(EB)
        f.write(b"\x00\x01")
    version = tmp_path / "VERSION"
    version.write_text('# the running system\nmajorversion="4"\nminorversion="1"\nbuildphase="0"\n'
                       'buildnumber="2668"\n')
    info = tmp_path / "vexoinfo.conf"
    info.write_text('unique="VEXO_88F6281_VS210"\nsupportraid="yes"\n')
    snapshot = {p: p.read_bytes() for p in (version, info)}
    r = subprocess.run([tool, pkg, "--system-version", str(version), "--info", str(info)],
                       capture_output=True, text=True, timeout=60, env=dict(os.environ, TMPDIR=str(tmp_path)))
    assert r.returncode == 0, r.stdout + r.stderr
    lines = {l.split()[0]: l for l in r.stdout.splitlines() if l.startswith("  ") and "bytes" in l}
    assert "%d bytes  matches checksum.vexo" % (3 * EB + 7) in lines["zImage"]
    assert "DIFFERS from checksum.vexo" in lines["rd.bin"]
    assert "999 bytes  matches checksum.vexo" in lines["vendor"]
    assert "checksum.vexo as a whole: fails (0x3800)" in r.stdout
    assert "decision: accepted (build 2668 -> 3211, same model)" in r.stdout   # model case ignored
    assert {p: p.read_bytes() for p in (version, info)} == snapshot
    # Its scratch copy of the system files is gone.
    assert sorted(os.listdir(tmp_path)) == sorted(["VERSION", "vexoinfo.conf"] +
                                                  [n for n in os.listdir(tmp_path) if n.startswith("pkg")])


def corrupt(pkg, name):
    with open(os.path.join(pkg, name), "r+b") as f:
        f.seek(100)
        f.write(b"\xAA\x55")


# name: (images, names listed in checksum.vexo (None: every image), damaged image, expected)
DISK_CASES = {
    "all three images": ({"zImage": 900, "rd.bin": 1800, "vendor": 4}, None, None, 0),
    "no vendor: the partition keeps its own": ({"zImage": 900, "rd.bin": 1800}, None, None, 0),
    "no ramdisk": ({"zImage": 900, "vendor": 4}, None, None, 19),
    "kernel without a checksum record": ({"zImage": 900, "rd.bin": 1800}, ["rd.bin"], None, 16),
    "ramdisk changed after the list was made": ({"zImage": 900, "rd.bin": 1800}, None, "rd.bin", 21),
}


@pytest.mark.parametrize("case", list(DISK_CASES))
def test_disk_plan_is_what_the_update_does(appliance, package, tmp_path, case):
    tool = pkginfo_binary()
    sizes, listed, damaged, expected = DISK_CASES[case]
    images = {n: img(n, kb * 1024 + 3) for n, kb in sizes.items()}
    pkg = package(rootfs=bfu.rootfs(tmp_path), images=images, checksum_names=listed)
    if damaged:
        corrupt(pkg, damaged)
    a = appliance(boot="disk")

    def boot_partition():
        r = a.sh("mkdir -p /mnt/b && mount /dev/vexoboot2 /mnt/b && cd /mnt/b && "
                 "/usr/bin/cksum -o 3 zImage rd.bin vendor; cd /; umount /mnt/b")
        return {w[2]: w[0] for w in (l.split() for l in r.stdout.splitlines()) if len(w) == 3}

    old = boot_partition()
    (tmp_path / "version").write_bytes(a.read("/etc.defaults/VERSION"))
    (tmp_path / "info").write_bytes(a.read("/etc.defaults/vexoinfo.conf"))
    r = subprocess.run([tool, pkg, "--disk", "--system-version", str(tmp_path / "version"),
                        "--info", str(tmp_path / "info")], capture_output=True, text=True, timeout=60)
    assert r.returncode == expected, r.stdout + r.stderr

    a.install_package(pkg)
    u = a.run_updater([])
    assert u.returncode == expected, u.stderr
    assert u.result_key == appl.result_key(expected)
    new = boot_partition()
    plan = r.stdout.split("disk boot partition plan", 1)[1]
    for name in ("zImage", "rd.bin", "vendor"):
        said = re.search(r"^  %s +(installed|kept|missing)" % re.escape(name), plan, re.M).group(1)
        if expected == 0:
            # Installed images are the package's bytes on the partition, kept ones the old.
            with open(os.path.join(pkg, name), "rb") if name in images else open(os.devnull, "rb") as f:
                data = f.read()
            assert said == ("installed" if name in images else "kept"), (name, plan)
            assert new[name] == (str(zlib.crc32(data)) if said == "installed" else old[name]), name
    if expected == 19:
        assert new == old     # refused before the partition was touched
