"""The simulated appliance itself: isolation, teardown, real storage, syslog,
the seccomp fault launcher, the cksum tool and the package builder."""

import gzip
import io
import lzma
import os
import signal
import random
import re
import struct
import subprocess
import sys
import tarfile
import textwrap
import time
import uuid
import zlib

import pytest

import appliance as appl
import vexopkg

HERE = os.path.dirname(os.path.abspath(__file__))


def host_mounts():
    with open("/proc/self/mountinfo") as f:
        return f.read()


def loop_backings():
    out = {}
    for d in os.listdir("/sys/block"):
        if d.startswith("loop"):
            try:
                with open("/sys/block/%s/loop/backing_file" % d) as f:
                    out[d] = f.read().strip()
            except OSError:
                pass
    return out


# ------------------------------------------------------------------ isolation

def test_program_sees_the_appliance_not_the_host(appliance):
    a = appliance(boot="disk", model="vexo_test_model", version={"buildnumber": 2999})
    r = a.sh("cat /etc.defaults/VERSION /etc.defaults/vexoinfo.conf; ls /; "
             "cat /proc/sys/kernel/vexo_dyn_module; echo pid=$$; cat /proc/mounts")
    assert r.returncode == 0, r.stderr
    assert 'buildnumber="2999"' in r.stdout
    assert 'unique="vexo_test_model"' in r.stdout
    top = set(a.listdir("/"))
    assert {"bin", "etc.defaults", "volume1", "initrd", "tmp", "proc", "dev"} <= top
    # Nothing of this machine's tree: the repository, the host's home and
    # work directories are not there.
    assert "work" not in r.stdout.split() and "home" not in r.stdout.split()
    assert re.search(r"^1$", r.stdout, re.M)  # vexo_dyn_module of a disk-boot appliance
    # Its own PID namespace: the shell is a low pid there.
    pid = int(re.search(r"pid=(\d+)", r.stdout).group(1))
    assert pid < 100
    # Its own mount table, relative to its root.
    mounts = [l.split()[1] for l in r.stdout.splitlines() if l.count(" ") >= 5 and l.split()[1].startswith("/")]
    assert "/volume1" in mounts and "/proc" in mounts
    assert not any(m.startswith(a.workdir) for m in mounts)


def test_nothing_written_outside(appliance):
    before = host_mounts()
    name = "vexo-isolation-%s" % uuid.uuid4().hex
    a = appliance(boot="disk")
    r = a.sh("for d in /tmp /var/log /etc /root /volume1 /; do echo x > $d/%s; done; "
             "mkdir -p /tmp/bootmnt && mount /dev/vexoboot2 /tmp/bootmnt && "
             "echo y > /tmp/bootmnt/%s && sync" % (name, name))
    assert r.returncode == 0, r.stderr
    assert a.read_text("/tmp/" + name) == "x\n"
    for d in ("/tmp", "/var/log", "/etc", "/root", "/"):
        assert not os.path.exists(os.path.join(d, name))
    # The sandbox's mounts stay in its namespace.
    assert name not in host_mounts()
    assert host_mounts().count("\n") == before.count("\n")


def test_ipc_namespace_is_private(appliance):
    a = appliance(boot="disk")
    # A SysV semaphore made inside is not seen outside (the boot lock key).
    r = a.sh("ipcs -s 2>/dev/null; echo done")
    assert r.returncode == 0
    host = subprocess.run(["ipcs", "-s"], capture_output=True, text=True).stdout
    assert "0x66200763" not in host


# ------------------------------------------------------------------- teardown

FAILING_TEST = textwrap.dedent('''
    import json, os
    def test_fails(appliance):
        a = appliance(boot={boot!r})
        a.sh("sleep 600 >/dev/null 2>&1 &")
        a.sh("mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot")
        with open({info!r}, "w") as f:
            json.dump({{"pids": a.processes(), "loops": a.loops, "workdir": a.workdir}}, f)
        assert False, "deliberate failure"
''')

CONFTEST_SHIM = textwrap.dedent('''
    import importlib.util, sys
    sys.path.insert(0, {here!r})
    spec = importlib.util.spec_from_file_location("vexo_conftest", {conftest!r})
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    appliance = mod.appliance
    need_root = mod.need_root
    pytest_runtest_makereport = mod.pytest_runtest_makereport
''')


def assert_gone(info, timeout=10):
    import json
    with open(info) as f:
        state = json.load(f)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        alive = [p for p in state["pids"] if os.path.exists("/proc/%d" % p)]
        held = [n for n, b in loop_backings().items() if b.startswith(state["workdir"])]
        if not alive and not held:
            break
        time.sleep(0.05)
    assert not [p for p in state["pids"] if os.path.exists("/proc/%d" % p)]
    assert not [n for n, b in loop_backings().items() if b.startswith(state["workdir"])]
    assert state["workdir"] not in host_mounts()
    return state


@pytest.mark.parametrize("boot", ["disk", "flash"])
def test_teardown_after_failing_test(need_root, tmp_path, boot):
    if boot == "flash" and not appl.flashsim_binary():
        pytest.skip("vexo-flashsim is not built")
    info = str(tmp_path / "info.json")
    (tmp_path / "conftest.py").write_text(CONFTEST_SHIM.format(here=HERE, conftest=os.path.join(HERE, "conftest.py")))
    (tmp_path / "test_inner.py").write_text(FAILING_TEST.format(boot=boot, info=info))
    r = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
                       capture_output=True, text=True, cwd=str(tmp_path), timeout=300)
    assert r.returncode == 1, r.stdout + r.stderr
    assert "deliberate failure" in r.stdout
    state = assert_gone(info)
    assert len(state["pids"]) >= 2
    assert not os.path.exists(state["workdir"])


def test_teardown_when_harness_is_killed(need_root, tmp_path):
    info = str(tmp_path / "info.json")
    script = textwrap.dedent('''
        import json, sys, time
        sys.path.insert(0, {here!r})
        import appliance
        a = appliance.Appliance(boot="disk").start()
        a.sh("sleep 600 >/dev/null 2>&1 &")
        with open({info!r}, "w") as f:
            json.dump({{"pids": a.processes(), "loops": a.loops, "workdir": a.workdir}}, f)
        print("up", flush=True)
        time.sleep(600)
    ''').format(here=HERE, info=info)
    p = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "up"
    finally:
        p.kill()
        p.wait()
    state = assert_gone(info)
    # Killed outright, the harness could not remove its work directory.
    import shutil
    shutil.rmtree(state["workdir"], ignore_errors=True)


# -------------------------------------------------------------------- storage

@pytest.mark.parametrize("volumes,md0", [
    ([("volume1", "64M")], "96M"),
    ([("volume1", "8M"), ("volume2", "300M")], "2G"),
])
def test_storage_sizes_are_real(appliance, volumes, md0):
    a = appliance(boot="disk", volumes=volumes, md0_size=md0)
    for name, size in volumes:
        st = a.statfs("/" + name)
        assert st.f_blocks * st.f_frsize == appl.parse_size(size)
        r = a.run(["/bin/stat", "-f", "-c", "%b %S", "/" + name])
        blocks, bsize = map(int, r.stdout.split())
        assert blocks * bsize == appl.parse_size(size)
    r = a.run(["/sbin/blockdev", "--getsize64", "/dev/md0"])
    assert r.returncode == 0, r.stderr
    assert int(r.stdout) == appl.parse_size(md0)


def test_readonly_volume(appliance):
    a = appliance(boot="disk", volumes=[("volume1", "16M"), ("volume2", "16M", "ro")])
    r = a.sh("touch /volume2/x")
    assert r.returncode != 0
    assert " /volume2 tmpfs ro," in a.sh("cat /proc/mounts").stdout
    assert ("volume2", "/volume2", "tmpfs") == a.mounts()[[m[1] for m in a.mounts()].index("/volume2")][:3]
    assert a.read_text("/proc/mounts") == a.sh("cat /proc/mounts").stdout


@pytest.mark.parametrize("parts", [
    [(2048, 530082), (534528, 262144), (1333332, 204800)],
    [(63, 273042), (273105, 1000), (1333331, 2048)],
])
def test_disk_has_a_real_mbr(appliance, parts):
    a = appliance(boot="disk", hda=parts)
    r = a.sh("dd if=/dev/hda bs=512 count=1 2>/dev/null | od -An -v -tx1")
    mbr = bytes(int(x, 16) for x in r.stdout.split())
    assert mbr[510:512] == b"\x55\xaa"
    for i, (start, count) in enumerate(parts):
        entry = mbr[446 + 16 * i: 446 + 16 * (i + 1)]
        assert struct.unpack_from("<II", entry, 8) == (start, count)
        size = a.run(["/sbin/blockdev", "--getsize64", "/dev/hda%d" % (i + 1)])
        assert int(size.stdout) == count * 512
    assert a.exists("/dev/sda1")


def test_installed_system_on_md0(appliance):
    a = appliance(boot="disk", network_install=True,
                  md0_files={"/etc.defaults/VERSION": 'buildnumber="1234"\n', "/.vexo": None},
                  files={"/volume1/upd@te/VERSION": "x\n", "/etc/extra": "e\n", "/volume1/empty": None})
    assert not a.exists("/initrd")
    r = a.sh("mount /dev/md0 /tmpRoot && cat /tmpRoot/etc.defaults/VERSION")
    assert r.returncode == 0, r.stderr
    assert 'buildnumber="1234"' in r.stdout
    assert a.is_mounted("/tmpRoot") and a.sh("umount /tmpRoot").returncode == 0
    assert not a.is_mounted("/tmpRoot")
    # Files given for a volume land on its tmpfs, the others in the root.
    assert a.read_text("/volume1/upd@te/VERSION") == "x\n" and a.read_text("/etc/extra") == "e\n"
    assert a.listdir("/volume1/empty") == []


@pytest.mark.parametrize("fs", ["ext2", "vfat"])
def test_disk_boot_partition(appliance, cksum_bin, fs):
    if not appl.kernel_has_fs(fs):
        pytest.skip("this kernel cannot mount %s" % fs)
    a = appliance(boot="disk", boot_fs=fs)
    r = a.sh("mkdir -p /tmp/bootmnt && mount -t %s /dev/vexoboot2 /tmp/bootmnt && "
             "cd /tmp/bootmnt && ls && cat checksum.vexo && /usr/bin/cksum -o 3 zImage rd.bin vendor" % fs)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert {"zImage", "rd.bin", "vendor", "checksum.vexo"} <= set(lines)
    records = [l.split() for l in lines if len(l.split()) == 5]
    sums = {l.split()[2]: l.split()[:2] for l in lines if len(l.split()) == 3}
    assert [r[2] for r in records] == ["zImage", "rd.bin", "vendor"]
    for rec in records:
        assert rec[:2] == sums[rec[2]]


def test_kernel_files(appliance):
    a = appliance(boot="disk")
    assert a.read_text("/proc/sys/kernel/vexo_dyn_module") == "1\n"
    r = a.sh("echo -n 1 > /proc/sys/kernel/vexo_install_flag && cat /proc/sys/kernel/ostype")
    assert r.returncode == 0 and r.stdout.strip() == "Linux"
    assert a.install_flag().startswith("1")


# --------------------------------------------------------------------- syslog

def test_syslog_capture_with_priorities(appliance):
    a = appliance(boot="disk")
    r = a.sh("logger -t updater -p user.err 'updater.c:12 error line'; "
             "logger -t updater -p daemon.info 'an info line'; "
             "logger -p local0.warning 'warn'")
    assert r.returncode == 0, r.stderr
    recs = a.syslog()
    by_msg = {x.message: x for x in recs}
    assert by_msg["updater.c:12 error line"].priority == 3
    assert by_msg["updater.c:12 error line"].ident == "updater"
    assert by_msg["an info line"].priority == 6 and by_msg["an info line"].facility == 3
    assert by_msg["warn"].priority == 4 and by_msg["warn"].facility == 16
    assert a.syslog_messages(3) == ["updater.c:12 error line"]


# --------------------------------------------------------------------- faults

SYSCALL_PROBE = (
    "import ctypes, os, sys\n"
    "libc = ctypes.CDLL(None, use_errno=True)\n"
    "more = (0, 0, 0, 0, 0) if len(sys.argv) > 1 else (7, 7, 7, 7, 7)\n"
    "for arg in (1, 0):\n"
    "    r = libc.syscall(*(ctypes.c_long(v) for v in (405, arg) + more))\n"
    "    print(arg, r, ctypes.get_errno() if r < 0 else 0)\n"
)


@pytest.mark.parametrize("faults,expect", [
    ([], {1: (-1, 38), 0: (-1, 38)}),                               # no such call here: ENOSYS
    (["405:1=ENOMEM"], {1: (-1, 12), 0: (-1, 38)}),                 # only argument 1
    (["405:1=ENOMEM", "405:0=EIO"], {1: (-1, 12), 0: (-1, 5)}),
    (["405=0"], {1: (0, 0), 0: (0, 0)}),                            # the vendor call "succeeds"
    (["405:0=0"], {1: (-1, 38), 0: (0, 0)}),
    # Every argument compared: the probe's other five are 7 unless "zeros".
    (["405:1:0:0:0:0:0=ENOMEM"], {1: (-1, 38), 0: (-1, 38)}),
    (["405:1:0:0:0:0:0=ENOMEM", "zeros"], {1: (-1, 12), 0: (-1, 38)}),
    (["405:0:7=EIO"], {1: (-1, 38), 0: (-1, 5)}),
])
def test_faultexec_raw_call_with_argument(faultexec_bin, faults, expect):
    cmd = [faultexec_bin]
    probe_args = []
    for f in faults:
        if f == "zeros":
            probe_args.append(f)
        else:
            cmd += ["--fail", f]
    r = subprocess.run(cmd + ["--", sys.executable, "-c", SYSCALL_PROBE] + probe_args, capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    got = {int(a): (int(b), int(c)) for a, b, c in (l.split() for l in r.stdout.splitlines())}
    assert got == expect


@pytest.mark.parametrize("opts", [["--fail", s] for s in (
    "bogus=EIO", "mount=EWHAT", "405:x=EIO", "mount", "=EIO", "405:1:0:0:0:0:0:0=EIO", "405:1:=EIO")] +
    [["--ignore", "BOGUS"], ["--ignore", "9"], ["--ignore"]])
def test_faultexec_refuses_bad_specs(faultexec_bin, opts):
    r = subprocess.run([faultexec_bin] + opts + ["--", "/bin/true"], capture_output=True, text=True)
    assert r.returncode == 125
    assert "vexo-faultexec" in r.stderr


@pytest.mark.parametrize("opts,ignored", [([], set()), (["--ignore", "CHLD"], {signal.SIGCHLD}),
                                          (["--ignore", "PIPE", "--ignore", "17"], {signal.SIGPIPE, 17})])
def test_faultexec_starts_the_program_with_signals_ignored(faultexec_bin, opts, ignored):
    def as_a_background_job():
        # What a caller may pass on: a shell's background job ignores INT
        # and QUIT, nohup HUP; a blocked signal survives exec too.
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

    for preexec in (None, as_a_background_job):
        r = subprocess.run([faultexec_bin] + opts + ["--", "/bin/grep", "^Sig\\(Ign\\|Blk\\)", "/proc/self/status"],
                           capture_output=True, text=True, preexec_fn=preexec)
        assert r.returncode == 0, r.stderr
        masks = dict(line.split() for line in r.stdout.splitlines())
        ign = int(masks["SigIgn:"], 16)
        assert {n for n in range(1, 65) if ign & (1 << (n - 1))} == set(int(s) for s in ignored), preexec
        assert int(masks["SigBlk:"], 16) == 0, preexec


def test_faultexec_inside_the_appliance(appliance, faultexec_bin):
    a = appliance(boot="disk")
    ok = a.sh("mount -t tmpfs t /mnt && echo mounted")
    assert ok.returncode == 0 and "mounted" in ok.stdout
    bad = a.sh("mount -t tmpfs t /tmpRoot", faults=["mount=EROFS"])
    assert bad.returncode != 0
    assert "Read-only file system" in bad.stderr
    # Children inherit the filter: the fault reaches a shell's child.
    bad2 = a.sh("/bin/sh -c 'mkdir /tmp/x'", faults=["mkdir=EACCES", "mkdirat=EACCES"])
    assert bad2.returncode != 0 and "Permission denied" in bad2.stderr
    assert not a.exists("/tmp/x")


# ---------------------------------------------------------------------- cksum

@pytest.mark.parametrize("data,option,expected", [
    # Published check values: CRC-32 (ISO/IEC 8802-3) of "123456789" is
    # 0xCBF43926; POSIX cksum of it is 930766865.
    (b"123456789", ["-o", "3"], "3421780262 9"),
    (b"123456789", [], "930766865 9"),
    (b"The quick brown fox jumps over the lazy dog", ["-o", "3"], "1095738169 43"),
    (b"", ["-o", "3"], "0 0"),
    (b"", [], "4294967295 0"),
    (b"123456789", ["-o", "1"], "53615 1"),
    (b"123456789", ["-o", "2"], "477 1"),
])
def test_cksum_known_values(cksum_bin, tmp_path, data, option, expected):
    f = tmp_path / "in.bin"
    f.write_bytes(data)
    r = subprocess.run([cksum_bin] + option + [str(f)], capture_output=True, text=True)
    assert r.returncode == 0
    assert r.stdout == "%s %s\n" % (expected, f)
    r = subprocess.run([cksum_bin] + option, input=data, capture_output=True)
    assert r.stdout.decode() == expected + "\n"


def test_cksum_matches_zlib_over_sizes(cksum_bin, tmp_path):
    rng = random.Random(5)
    for size in (1, 3, 4, 65535, 65536, 65537, 1 << 20 | 3):
        data = rng.randbytes(size)
        f = tmp_path / ("f%d" % size)
        f.write_bytes(data)
        r = subprocess.run([cksum_bin, "-o", "3", str(f)], capture_output=True, text=True)
        assert r.stdout.split() == [str(zlib.crc32(data)), str(size), str(f)]


def test_cksum_errors(cksum_bin, tmp_path):
    good = tmp_path / "good"
    good.write_bytes(b"abc")
    r = subprocess.run([cksum_bin, "-o", "3", str(tmp_path / "missing"), str(good)], capture_output=True, text=True)
    assert r.returncode == 1
    assert "missing" in r.stderr
    assert r.stdout.split()[0] == str(zlib.crc32(b"abc"))
    r = subprocess.run([cksum_bin, "-o", "9"], capture_output=True, text=True, input="")
    assert r.returncode == 1


# ----------------------------------------------------------- package builder

def _sample_reference(data, position):
    # Independent reading of the sample rule: a window of 4 bytes at
    # position - size, pulled back inside the file when it runs past the end.
    size = len(data)
    off = position - size
    if off + 4 > size:
        off = off - 4 if off > 3 else max(size - 4, 0)
    return sum(data[off:off + min(4, size)])


def _build(tmp_path, **kw):
    tree = tmp_path / "rootfs"
    (tree / "etc").mkdir(parents=True)
    (tree / "etc" / "hello").write_text("hello\n")
    (tree / "bin").mkdir()
    (tree / "bin" / "big").write_bytes(random.Random(1).randbytes(300000))
    pk = tmp_path / "addons"
    pk.mkdir()
    (pk / "plain.bin").write_bytes(b"x" * 5000)
    (pk / "addon.tgz").write_bytes(gzip.compress(b"y" * 100000))
    idx = tmp_path / "idx"
    idx.mkdir()
    (idx / "index.db").write_bytes(b"i" * 20000)
    images = {"zImage": random.Random(2).randbytes(70001), "rd.bin": random.Random(3).randbytes(2),
              "vendor": b""}
    out = str(tmp_path / "pkg")
    keys = vexopkg.build_package(out, unique="vexo_model_x", major=4, minor=2, buildphase=1,
                                 buildnumber=3211, images=images, rootfs=str(tree), packages=str(pk),
                                 indexdb=str(idx), uboot_script="#!/bin/sh\nexit 0\n", **kw)
    return out, keys, images


def test_package_version_sizes(tmp_path):
    out, keys, _ = _build(tmp_path)
    version = vexopkg.read_key_values(os.path.join(out, "VERSION"))
    assert version["unique"] == "vexo_model_x"
    assert (version["majorversion"], version["minorversion"], version["buildphase"],
            version["buildnumber"]) == ("4", "2", "1", "3211")
    with open(os.path.join(out, "hda1.tgz"), "rb") as f:
        packed = f.read()
    assert packed[:6] == b"\xfd7zXZ\x00"
    tar_bytes = lzma.decompress(packed)
    assert int(version["extractsize"]) == (len(tar_bytes) + 1023) // 1024
    with tarfile.open(fileobj=io.BytesIO(tar_bytes)) as t:
        assert {"etc/hello", "bin/big"} <= set(t.getnames())
        assert all(m.uid == 0 and m.gid == 0 for m in t.getmembers())
    assert int(version["packageextractsize"]) == (5000 + 100000 + 1023) // 1024
    with gzip.open(os.path.join(out, "indexdb.tgz")) as f:
        idx_len = len(f.read())
    assert int(version["indexdbextractsize"]) == (idx_len + 1023) // 1024
    assert os.access(os.path.join(out, "uboot_do_upd.sh"), os.X_OK)
    assert sorted(os.listdir(os.path.join(out, "packages"))) == ["addon.tgz", "plain.bin"]


def test_package_checksum_file(tmp_path, cksum_bin):
    out, _, images = _build(tmp_path)
    with open(os.path.join(out, "checksum.vexo")) as f:
        lines = f.read().splitlines()
    with open(vexopkg.SAMPLE_HEADER) as f:
        header = f.read()
    empty_sum = int(re.search(r"VEXO_CKSUM_SAMPLE_EMPTY\w*\s*=?\s*(\d+)", header).group(1))
    records = [l.split() for l in lines[:-1]]
    assert [r[2] for r in records] == ["zImage", "rd.bin", "vendor"]
    for crc, size, name, pos, ssum in records:
        data = images[name]
        r = subprocess.run([cksum_bin, "-o", "3", name], cwd=out, capture_output=True, text=True)
        assert r.stdout.split()[:2] == [crc, size]
        assert int(size) == len(data)
        if data:
            assert len(data) <= int(pos) <= 2 * len(data)
            assert int(ssum) == _sample_reference(data, int(pos))
        else:
            assert int(ssum) == empty_sum
    trailer = lines[-1].split()
    assert trailer[0] == "#Vexocksum"
    assert [int(x) for x in trailer[1:]] == [sum(int(r[i]) for r in records) for i in (1, 3, 4)]


def test_package_xz_unpacks_inside_the_appliance(appliance, tmp_path):
    out, keys, _ = _build(tmp_path)
    a = appliance(boot="disk")
    a.install_package(out)
    r = a.sh("/usr/bin/xz -cd /volume1/upd@te/hda1.tgz > /volume1/VexoUpgrade.tar && "
             "/bin/tar -tf /volume1/VexoUpgrade.tar && ls -l /volume1/VexoUpgrade.tar")
    assert r.returncode == 0, r.stderr
    assert "etc/hello" in r.stdout
    size = int(r.stdout.splitlines()[-1].split()[4])
    assert (size + 1023) // 1024 == int(keys["extractsize"])


def test_mkpkg_command(tmp_path, cksum_bin):
    z = tmp_path / "zImage"
    z.write_bytes(b"z" * 1000)
    rd = tmp_path / "rd.bin"
    rd.write_bytes(b"r" * 3000)
    out = tmp_path / "pkg"
    tool = os.path.join(appl.TOP, "tools", "mkpkg", "vexo-mkpkg")
    r = subprocess.run([sys.executable, tool, "--out", str(out), "--unique", "vexo_m", "--version", "4.2.0.3300",
                        "--image", "zImage=%s" % z, "--image", "rd.bin=%s" % rd], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    v = vexopkg.read_key_values(str(out / "VERSION"))
    assert (v["majorversion"], v["minorversion"], v["buildphase"], v["buildnumber"]) == ("4", "2", "0", "3300")
    assert v["extractsize"] == "0"
    assert [l.split()[2] for l in (out / "checksum.vexo").read_text().splitlines()[:-1]] == ["zImage", "rd.bin"]


def test_run_timeout_kills_the_programs_inside(appliance):
    a = appliance(boot="disk")
    with pytest.raises(subprocess.TimeoutExpired):
        a.run(["/bin/sh", "-c", "sleep 300 & sleep 300"], timeout=1)
    deadline = time.monotonic() + 30  # a loaded machine reaps slowly
    while len(a.processes()) > 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    # Only the init and its own idle sleep are left.
    r = a.sh("ps -o comm | grep -c sleep")
    assert r.stdout.strip() == "1"


def test_works_from_a_nodev_noexec_temporary_directory(need_root, tmp_path):
    base = str(tmp_path / "nodev")
    os.makedirs(base)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "nodev,noexec,nosuid,size=2g", "vexo-test", base], check=True)
    try:
        a = appl.Appliance(boot="disk", workdir=os.path.join(base, "appliance"))
        try:
            a.start()
            r = a.sh("echo x > /dev/null && /sbin/blockdev --getsize64 /dev/md0")
            assert r.returncode == 0, r.stderr
            assert int(r.stdout) == appl.parse_size("512M")
        finally:
            a.teardown()
    finally:
        subprocess.run(["umount", "-l", base], check=False)


def test_flash_restart_after_a_power_cut(appliance, flashsim_bin):
    a = appliance(boot="flash", flash_faults=["powercut:1"])
    assert a.sh("dd if=/dev/mtd1 of=/dev/null bs=4096 count=1").returncode == 0
    r = a.sh("dd if=/dev/mtd1 of=/dev/null bs=4096 count=1 skip=8")
    assert r.returncode != 0           # every operation after the first fails
    a.restart_flash()
    r = a.sh("dd if=/dev/mtd1 bs=4096 count=1 2>/dev/null | /usr/bin/cksum -o 3")
    assert r.returncode == 0, r.stderr
    expected = a.flash_partition("zImage")[:4096]
    assert r.stdout.split() == [str(zlib.crc32(expected)), "4096"]
    assert len(a._flashsim_pids()) == 1
    a.restart_flash(["read:1:EIO"])
    assert a.sh("dd if=/dev/mtd0 of=/dev/null bs=4096 count=1").returncode != 0
    assert a.sh("dd if=/dev/mtd0 of=/dev/null bs=4096 count=1").returncode == 0


@pytest.mark.parametrize("data,position,expected", [
    (b"\x01\x02", 2, 3),                         # 2-byte file at offset 0: both bytes
    (bytes(range(10)), 10 + 3, 3 + 4 + 5 + 6),  # window inside the file
    (bytes(range(10)), 10 + 9, 5 + 6 + 7 + 8),  # runs past the end: 4 bytes back
    (bytes(range(10)), 10 + 2, 2 + 3 + 4 + 5),
    (bytes(range(6)), 6 + 3, 2 + 3 + 4 + 5),    # offset 3, not above 3: size - 4
    (b"\x05\x06\x07", 3 + 2, 18),                # 3 bytes: offset 0, all of them
    (bytes(range(10)), 5, None),                 # before the start
])
def test_sample_sum_rules(data, position, expected):
    assert vexopkg.sample_sum(data, position) == expected
