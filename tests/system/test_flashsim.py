"""The flash simulator against plain expectations: chip images and their
FIS directory, NOR semantics, lock and erase rules, window moves, the FIS
entry request, every fault kind, the operation log, and teardown."""

import errno
import fcntl
import os
import random
import struct
import subprocess
import time
import zlib

import pytest

import flashsim as fs

# Images and dumps need only the binary; everything that mounts needs root
# and FUSE (fs.mounted skips by itself, direct mounts are marked).
pytestmark = pytest.mark.skipif(fs.binary_skip_reason() is not None, reason=str(fs.binary_skip_reason()))
needs_fuse = pytest.mark.skipif(fs.skip_reason() is not None, reason=str(fs.skip_reason()))

ES = 0x10000  # tests use 64 KiB erase blocks


@pytest.fixture
def chip(tmp_path):
    """A default-layout chip with a random kernel image in zImage."""
    kernel = tmp_path / "zImage.bin"
    kernel.write_bytes(random.Random(1).randbytes(3 * ES + 123))
    return fs.mkchip(str(tmp_path / "chip.img"), "--erase-size", hex(ES), "--image", "zImage=%s" % kernel)


@pytest.fixture
def sim(chip, tmp_path):
    with fs.mounted(chip, str(tmp_path)) as m:
        yield m


def fis_offset(chip):
    return fs.geometry(chip)["fis_offset"]


# ---------------------------------------------------------------- images

@pytest.mark.parametrize("erase_size,blocks", [(0x10000, 64), (0x20000, 64), (0x10000, 8), (0x20000, 100)])
def test_default_layout(tmp_path, erase_size, blocks):
    chip = fs.mkchip(str(tmp_path / "c.img"), "--erase-size", hex(erase_size), "--size", hex(erase_size * blocks))
    recs = fs.dump(chip)
    assert [r["name"] for r in recs] == fs.DEFAULT_NAMES
    assert os.path.getsize(chip) == erase_size * blocks
    at = fs.DEFAULT_BASE
    for r in recs:  # contiguous, whole blocks, from the base to the chip end
        assert r["flash_base"] == at and r["size"] % erase_size == 0 and r["size"] > 0
        assert r["data_length"] == 0
        at += r["size"]
    assert at == fs.DEFAULT_BASE + erase_size * blocks
    assert [r["size"] // erase_size for r in recs[3:]] == [1, 1, 1]
    assert recs[1]["size"] // erase_size == (blocks - 5) // 3
    geo = fs.geometry(chip)
    assert geo == {"base": fs.DEFAULT_BASE, "erase_size": erase_size, "chip_size": erase_size * blocks,
                   "fis_offset": recs[5]["flash_base"] - fs.DEFAULT_BASE}
    # Erased everywhere outside the directory records.
    data = open(chip, "rb").read()
    d = geo["fis_offset"]
    assert data[:d].count(0xFF) == d
    assert data[d + 7 * 256:].count(0xFF) == len(data) - d - 7 * 256


def test_default_chip_without_options(tmp_path):
    chip = fs.mkchip(str(tmp_path / "c.img"))
    geo = fs.geometry(chip)
    assert (geo["base"], geo["erase_size"], geo["chip_size"]) == (0x50000000, 0x20000, 64 * 0x20000)


def test_records_are_redboot_layout(chip):
    """Field by field, little-endian, 256 bytes each, 0xFF after the last."""
    recs = fs.dump(chip)
    off = fis_offset(chip)
    raw = fs.chip_bytes(chip, off, 257 * len(recs))
    for i, r in enumerate(recs):
        rec = raw[i * 256:(i + 1) * 256]
        assert rec[:16].rstrip(b"\0").decode() == r["name"]
        assert struct.unpack_from("<IIIII", rec, 16) == (r["flash_base"], 0, r["size"], 0, r["data_length"])
        assert rec[248:256] == bytes(8)
    assert raw[len(recs) * 256] == 0xFF


def test_custom_parts_with_images(tmp_path):
    img = tmp_path / "a.bin"
    img.write_bytes(b"hello flash" * 100)
    chip = fs.mkchip(str(tmp_path / "c.img"), "--base", "0x10000000", "--erase-size", "0x10000",
                     "--part", "boot:0:0x20000:%s" % img, "--part", "FIS Directory:0x30000:0x10000",
                     "--part", "data:0x40000:0x40000")
    recs = fs.dump(chip)
    assert [(r["name"], r["flash_base"], r["size"]) for r in recs] == [
        ("boot", 0x10000000, 0x20000), ("FIS Directory", 0x10030000, 0x10000), ("data", 0x10040000, 0x40000)]
    assert recs[0]["data_length"] == img.stat().st_size
    assert os.path.getsize(chip) == 0x80000
    part = fs.chip_bytes(chip, 0, 0x20000)
    assert part.startswith(img.read_bytes()) and set(part[img.stat().st_size:]) == {0xFF}
    assert int(recs[0]["crc32"], 16) == zlib.crc32(part)
    assert int(recs[0]["data_crc32"], 16) == zlib.crc32(img.read_bytes())
    # --base given to dump must agree with the chip; a wrong one finds nothing.
    assert fs.run("dump", chip, "--base", "0x50000000", check=False).returncode != 0


@pytest.mark.parametrize("args,why", [
    (["--part", "a:0:0x10000", "--part", "b:0x10000:0x10000"], "no FIS Directory"),
    (["--part", "a:0:0x20000", "--part", "FIS Directory:0x10000:0x10000"], "overlap"),
    (["--part", "a:0x8000:0x10000", "--part", "FIS Directory:0x20000:0x10000"], "misaligned offset"),
    (["--part", "a:0:0x18000", "--part", "FIS Directory:0x20000:0x10000"], "misaligned size"),
    (["--part", "sixteen-chars-xx:0:0x10000", "--part", "FIS Directory:0x10000:0x10000"], "name too long"),
    (["--part", "a:0:0x10000", "--part", "FIS Directory:0x10000:0x10000", "--size", "0x10000"], "outside chip"),
    (["--part", "a:0:0x10000:/nonexistent/file", "--part", "FIS Directory:0x10000:0x10000"], "missing image"),
    (["--part", "a:zero:0x10000"], "bad number"),
    (["--size", "0x70000"], "default layout too small"),
    (["--image", "nosuch=/dev/null"], "image for unknown partition"),
    (["--erase-size", "0x3000"], "erase size not a power of two"),
    (["--base", "0xFFFF0000"], "chip past 4 GiB"),
])
def test_mkchip_rejects(tmp_path, args, why):
    out = tmp_path / "c.img"
    res = fs.run("mkchip", out, "--erase-size", "0x10000", *args, check=False)
    assert res.returncode != 0, why
    assert res.stderr
    assert not out.exists()
    assert not list(tmp_path.glob("c.img.*")), "temporary file left behind"


def test_mkchip_rejects_oversized_image(tmp_path):
    big = tmp_path / "big"
    big.write_bytes(bytes(0x10001))
    res = fs.run("mkchip", tmp_path / "c.img", "--erase-size", "0x10000", "--part", "a:0:0x10000:%s" % big,
                 "--part", "FIS Directory:0x10000:0x10000", check=False)
    assert res.returncode != 0 and "does not fit" in res.stderr


# ---------------------------------------------------------------- devices

def test_devices_and_getinfo(chip, sim):
    recs = fs.dump(chip)
    assert sorted(os.listdir(sim.dir)) == ["mtd%d" % i for i in range(len(recs))]
    for i, r in enumerate(recs):
        assert os.stat(sim.dev(i)).st_size == r["size"]
        info = fs.getinfo(sim.dev(i))
        assert info == {"type": 3, "flags": 0xC00, "size": r["size"], "erasesize": ES,
                        "writesize": 1, "oobsize": 0}


def test_reads_are_the_chip(chip, sim):
    recs = fs.dump(chip)
    for i, r in enumerate(recs):
        data = open(sim.dev(i), "rb").read()
        assert len(data) == r["size"]
        assert data == fs.chip_bytes(chip, r["flash_base"] - fs.DEFAULT_BASE, r["size"])
    # The FIS device starts with the directory records.
    assert fs.pread(sim.dev(5), 16)[:7] == b"RedBoot"


def test_nor_write_clears_bits_only(chip, sim):
    dev = sim.dev(2)
    size = os.stat(dev).st_size
    fs.unlock(dev, 0, size)
    fs.erase(dev, 0, ES)
    rng = random.Random(7)
    a, b = rng.randbytes(4096), rng.randbytes(4096)
    assert fs.pwrite(dev, a, 100) == 4096
    assert fs.pread(dev, 4096, 100) == a
    # A second write without an erase ANDs into what is there.
    assert fs.pwrite(dev, b, 100) == 4096
    assert fs.pread(dev, 4096, 100) == bytes(x & y for x, y in zip(a, b))
    fs.erase(dev, 0, ES)
    assert fs.pread(dev, ES, 0) == b"\xff" * ES
    assert fs.pwrite(dev, b, 100) == 4096
    assert fs.pread(dev, 4096, 100) == b
    # The chip file has it too, at the partition's place.
    base = fs.dump(chip)[2]["flash_base"] - fs.DEFAULT_BASE
    assert fs.chip_bytes(chip, base + 100, 4096) == b


def test_window_end_like_mtdchar(sim):
    dev = sim.dev(3)
    size = os.stat(dev).st_size
    fs.unlock(dev, 0, size)
    assert len(fs.pread(dev, 64, size - 16)) == 16
    assert fs.pread(dev, 64, size) == b""
    assert fs.pread(dev, 64, size + ES) == b""
    assert fs.pwrite(dev, b"\0" * 64, size - 16) == 16
    for off in (size, size + 1):
        with pytest.raises(OSError) as e:
            fs.pwrite(dev, b"\0", off)
        assert e.value.errno == errno.ENOSPC
    # The neighbour behind the window is untouched.
    assert fs.pread(sim.dev(4), 16, 0) == b"\xff" * 16


def test_o_trunc_is_ignored(sim):
    dev = sim.dev(1)
    before = fs.pread(dev, 64)
    with open(dev, "wb"):
        pass
    assert os.stat(dev).st_size == os.stat(sim.dev(1)).st_size > 0
    assert fs.pread(dev, 64) == before


def test_dd_through_a_bind_mount_in_another_namespace(sim, tmp_path):
    """What the sandbox does: bind mtdK onto a /dev/mtdK in a private mount
    namespace and let busybox dd write it."""
    img = tmp_path / "img"
    img.write_bytes(random.Random(3).randbytes(5 * 16384 + 5))
    target = tmp_path / "devmtd2"
    target.touch()
    dev = sim.dev(2)
    size = os.stat(dev).st_size
    fs.unlock(dev, 0, size)
    fs.erase(dev, 0, size)
    script = ('mount --bind "$1" "$2" && busybox dd if="$3" of="$2" bs=16384 2>/dev/null && '
              'busybox dd if="$2" bs=131072 2>/dev/null | busybox head -c "$4" | busybox cmp - "$3"')
    subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", dev, str(target),
                    str(img), str(img.stat().st_size)], check=True, timeout=60)
    assert fs.pread(dev, img.stat().st_size) == img.read_bytes()


# ---------------------------------------------------------------- locks and erase

def test_partitions_start_locked(sim):
    for k in range(6):
        dev = sim.dev(k)
        before = fs.pread(dev, 32)
        with pytest.raises(OSError) as e:
            fs.pwrite(dev, b"\0" * 32)
        assert e.value.errno == errno.EROFS
        assert fs.ioctl_errno(fs.erase, dev, 0, ES) == errno.EROFS
        assert fs.pread(dev, 32) == before


def test_lock_is_per_erase_block(sim):
    dev = sim.dev(1)
    fs.unlock(dev, 0, ES)  # first block only
    assert fs.pwrite(dev, b"\0" * 16, ES - 16) == 16
    # A write into the next, locked block programs up to the boundary, then fails.
    with pytest.raises(OSError) as e:
        fs.pwrite(dev, b"\0" * 32, ES - 8)
    assert e.value.errno == errno.EROFS
    assert fs.pread(dev, 16, ES - 8)[:8] == b"\0" * 8
    second = fs.pread(dev, ES, ES)
    # An erase over both blocks erases the first and stops at the second.
    assert fs.ioctl_errno(fs.erase, dev, 0, 2 * ES) == errno.EROFS
    assert fs.pread(dev, ES, 0) == b"\xff" * ES
    assert fs.pread(dev, ES, ES) == second
    # Locking again protects the block again.
    fs.lock(dev, 0, ES)
    assert fs.ioctl_errno(fs.erase, dev, 0, ES) == errno.EROFS


def test_lock_bits_belong_to_the_chip(sim):
    """Unlocking through one window unlocks the same blocks for a window
    moved over them."""
    z, r = fs.dump(sim.chip)[1:3]
    fs.unlock(sim.dev(1), 0, z["size"])
    fs.partsize(sim.dev(2), z["flash_base"], ES)
    assert fs.ioctl_errno(fs.erase, sim.dev(2), 0, ES) == 0
    fs.partsize(sim.dev(2), r["flash_base"], r["size"])
    assert fs.ioctl_errno(fs.erase, sim.dev(2), 0, ES) == errno.EROFS


@pytest.mark.parametrize("start,length,expect", [
    (0, ES, 0),
    (ES, 2 * ES, 0),
    (0, 0, 0),
    (1, ES, errno.EINVAL),
    (0, ES + 1, errno.EINVAL),
    (0, ES // 2, errno.EINVAL),
    ("size", ES, errno.EINVAL),
    ("size-ES", 2 * ES, errno.EINVAL),
    (0, "size+ES", errno.EINVAL),
    (0xFFFF0000, 0x20000, errno.EINVAL),
])
@pytest.mark.parametrize("request_", ["erase", "lock", "unlock"])
def test_range_rules(sim, start, length, expect, request_):
    dev = sim.dev(2)
    size = os.stat(dev).st_size
    subst = {"size": size, "size-ES": size - ES, "size+ES": size + ES}
    start, length = subst.get(start, start), subst.get(length, length)
    fs.unlock(dev, 0, size)
    fs.pwrite(dev, b"\0" * 8, 0)
    fs.pwrite(dev, b"\0" * 8, ES)
    before = open(dev, "rb").read()
    fn = {"erase": fs.erase, "lock": fs.lock, "unlock": fs.unlock}[request_]
    assert fs.ioctl_errno(fn, dev, start, length) == expect
    after = open(dev, "rb").read()
    if request_ == "erase" and expect == 0:
        assert after[start:start + length] == b"\xff" * length
        assert after[:start] == before[:start] and after[start + length:] == before[start + length:]
    else:
        assert after == before


def test_requests_that_change_the_flash_want_a_writable_descriptor(chip, sim):
    dev = sim.dev(1)
    before = open(chip, "rb").read()
    fd = os.open(dev, os.O_RDONLY | os.O_CLOEXEC)
    try:
        for req, arg in [(fs.MEMERASE, struct.pack("<II", 0, ES)), (fs.MEMLOCK, struct.pack("<II", 0, ES)),
                         (fs.MEMUNLOCK, struct.pack("<II", 0, ES)), (fs.PARTSIZE, struct.pack("<II", 0x50000000, ES)),
                         (fs.FISENTRY, fs.fis_entry_request("zImage", 1, 2, 3))]:
            with pytest.raises(OSError) as e:
                fcntl.ioctl(fd, req, arg)
            assert e.value.errno == errno.EPERM, hex(req)
        assert len(fcntl.ioctl(fd, fs.MEMGETINFO, bytes(32))) == 32
    finally:
        os.close(fd)
    assert open(chip, "rb").read() == before
    assert fs.ioctl_errno(fs.erase, dev, 0, ES) == errno.EROFS  # still locked: the unlock was refused


def test_unknown_requests_fail_with_enotty(sim):
    dev = sim.dev(1)
    for req, arg in [(0x4D03, b""), (0x40084D03, bytes(8)), (0x80084D16, bytes(8)), (0x40104D17, bytes(16)),
                     (0x5401, b"")]:
        assert fs.ioctl_errno(fs._ioctl, dev, req, arg) == errno.ENOTTY, hex(req)


# ---------------------------------------------------------------- vendor requests

def test_window_move_and_resize(chip, sim):
    recs = fs.dump(chip)
    z, r = recs[1], recs[2]
    dev = sim.dev(2)
    # The updater's re-partitioning: rd.gz moves up one block and shrinks by one.
    new_base, new_size = r["flash_base"] + ES, r["size"] - ES
    fs.partsize(dev, new_base, new_size)
    assert os.stat(dev).st_size == new_size
    assert fs.getinfo(dev)["size"] == new_size
    assert open(dev, "rb").read() == fs.chip_bytes(chip, new_base - fs.DEFAULT_BASE, new_size)
    # The kernel partition grows over the block rd.gz gave up; windows may overlap meanwhile.
    fs.partsize(sim.dev(1), z["flash_base"], z["size"] + ES)
    fs.unlock(sim.dev(1), 0, z["size"] + ES)
    fs.erase(sim.dev(1), z["size"], ES)
    assert fs.pwrite(sim.dev(1), b"\x12" * 4, z["size"]) == 4
    assert fs.chip_bytes(chip, r["flash_base"] - fs.DEFAULT_BASE, 4) == b"\x12" * 4
    # The directory is not touched by window moves.
    fields = ("name", "flash_base", "size", "data_length")
    assert [[r[f] for f in fields] for r in fs.dump(chip)] == [[r[f] for f in fields] for r in recs]


@pytest.mark.parametrize("base_delta,size,why", [
    (ES // 2, ES, "base not on a block"),
    (0, ES + 1, "size not whole blocks"),
    (0, 0, "empty"),
    (-0x10000000, ES, "below the chip"),
    ("end", ES, "past the chip end"),
    (0, "chip", "longer than the chip"),
])
def test_window_move_rejects(chip, sim, base_delta, size, why):
    geo = fs.geometry(chip)
    base = geo["base"] + geo["chip_size"] if base_delta == "end" else geo["base"] + base_delta
    size = geo["chip_size"] + ES if size == "chip" else size
    before = os.stat(sim.dev(2)).st_size
    assert fs.ioctl_errno(fs.partsize, sim.dev(2), base & 0xFFFFFFFF, size) == errno.EINVAL, why
    assert os.stat(sim.dev(2)).st_size == before


def test_fis_entry_request(chip, sim):
    before = fs.dump(chip)
    z = before[1]
    fs.fisentry(sim.dev(5), "zImage", z["flash_base"], z["size"] + ES, 0x123456)
    fs.fisentry(sim.dev(5), "REDBOOT CONFIG", 0x50111000, 0x1000, 7)  # names match case-insensitively
    after = fs.dump(chip)
    assert after[1]["flash_base"] == z["flash_base"]
    assert (after[1]["size"], after[1]["data_length"]) == (z["size"] + ES, 0x123456)
    assert (after[4]["name"], after[4]["flash_base"], after[4]["size"], after[4]["data_length"]) == \
        ("RedBoot Config", 0x50111000, 0x1000, 7)
    for i in (0, 2, 3):
        assert after[i] == before[i]
    assert {**after[5], "crc32": None} == {**before[5], "crc32": None}  # only its bytes changed
    # The rest of each record (and the geometry tag) stays as it was.
    off = fis_offset(chip)
    rec = fs.chip_bytes(chip, off + 256, 256)
    assert rec[:16] == b"zImage".ljust(16, b"\0") and rec[36:248] == bytes(212)
    # The device sees the new record at once.
    assert struct.unpack_from("<I", fs.pread(sim.dev(5), 256, 256), 24)[0] == z["size"] + ES


def test_fis_entry_request_name_handling(chip, sim):
    """The request carries at most 15 characters; a name no record has
    fails with ENOENT and changes nothing."""
    before = fs.dump(chip)
    req = fs.fis_entry_request("FIS Directory plus more", 1, 2, 3)
    assert len(req) == 28 and req[:16] == b"FIS Directory pl"[:15] + b"\0"
    assert fs.ioctl_errno(fs.fisentry, sim.dev(5), "FIS Directory plus more", 1, 2, 3) == errno.ENOENT
    assert fs.ioctl_errno(fs.fisentry, sim.dev(5), "kernel", 1, 2, 3) == errno.ENOENT
    assert fs.dump(chip) == before


# ---------------------------------------------------------------- faults

def _prepare(m, k=2):
    dev = m.dev(k)
    fs.unlock(dev, 0, os.stat(dev).st_size)
    return dev


@pytest.mark.parametrize("kind,n,err", [
    ("write", 1, "EIO"), ("write", 3, "EROFS"), ("read", 2, "EBADMSG"), ("read", 1, "5"),
    ("erase", 2, "ETIMEDOUT"), ("ioctl", 2, "EPERM"), ("ioctl", 1, "EACCES"),
])
def test_nth_operation_fails(chip, tmp_path, kind, n, err):
    errnum = int(err) if err.isdigit() else getattr(errno, err)
    with fs.mounted(chip, str(tmp_path), faults=["%s:%d:%s" % (kind, n, err)]) as m:
        dev = m.dev(2)
        results = []
        data = [bytes([i]) * 512 for i in range(4)]

        def attempt(fn, *args):
            try:
                fn(*args)
                results.append(0)
            except OSError as e:
                results.append(e.errno)

        # Four operations of each kind, on erased flash.
        for i in range(4):
            attempt(fs.unlock, dev, i * ES, ES)  # ioctl
        for i in range(4):
            attempt(fs.erase, dev, i * ES, ES)
        for i in range(4):
            attempt(fs.pwrite, dev, data[i], i * ES)
        for i in range(4):
            attempt(fs.pread, dev, 16, i * ES)
        order = ["ioctl"] * 4 + ["erase"] * 4 + ["write"] * 4 + ["read"] * 4
        failed = [(order[i], i % 4 + 1) for i, r in enumerate(results) if r]
        # Only the chosen one fails, with the chosen errno, unless it takes an
        # unlock with it (then the erase and write of that block meet a lock).
        assert (kind, n) in failed and results[order.index(kind) + n - 1] == errnum
        if kind == "ioctl":
            assert set(failed) == {("ioctl", n), ("erase", n), ("write", n)}
        else:
            assert failed == [(kind, n)]
        log = m.log()
        assert len(log) == 16
        assert log[order.index(kind) + n - 1].endswith(" FAIL %s injected" % errno.errorcode[errnum])
        # A failed write or erase changed nothing.
        if kind == "write":
            assert fs.pread(dev, 512, (n - 1) * ES) == b"\xff" * 512


def test_corrupt_flips_one_bit(chip, tmp_path):
    with fs.mounted(chip, str(tmp_path), faults=["corrupt:2"]) as m:
        dev = _prepare(m)
        fs.erase(dev, 0, ES)
        a, b = random.Random(5).randbytes(4096), random.Random(6).randbytes(4096)
        assert fs.pwrite(dev, a, 0) == 4096
        assert fs.pwrite(dev, b, 8192) == 4096  # reports success
        assert fs.pread(dev, 4096, 0) == a
        got = fs.pread(dev, 4096, 8192)
        diff = [(i, x ^ y) for i, (x, y) in enumerate(zip(got, b)) if x != y]
        assert len(diff) == 1 and bin(diff[0][1]).count("1") == 1
        assert m.log()[-3:] == ["write mtd2 0x2000 0x1000 corrupt", "read mtd2 0x0 0x1000", "read mtd2 0x2000 0x1000"]


def test_part_fault_fails_every_operation_on_one_device(chip, tmp_path):
    with fs.mounted(chip, str(tmp_path), faults=["part:2:EIO"]) as m:
        bad = m.dev(2)
        for fn, args in [(fs.getinfo, ()), (fs.unlock, (0, ES)), (fs.erase, (0, ES)), (fs.pread, (16,)),
                         (fs.pwrite, (b"x",)), (fs.partsize, (0x50000000, ES))]:
            assert fs.ioctl_errno(fn, bad, *args) == errno.EIO, fn.__name__
        # The other devices work.
        good = _prepare(m, 1)
        fs.erase(good, 0, ES)
        assert fs.pwrite(good, b"ok", 0) == 2
        assert all(line.endswith("FAIL EIO injected") for line in m.log() if " mtd2 " in line)


def test_weak_block_erases_but_takes_no_program(chip, tmp_path):
    part = fs.dump(chip)[2]["flash_base"] - fs.DEFAULT_BASE
    # The second block of mtd2 is worn.
    with fs.mounted(chip, str(tmp_path), faults=["weak:%d" % (part + ES + 100)]) as m:
        dev = _prepare(m)
        fs.erase(dev, 0, 2 * ES)
        assert fs.pread(dev, 8, ES) == b"\xff" * 8
        # A write that reaches the worn block programs the bytes before it.
        assert fs.ioctl_errno(fs.pwrite, dev, b"\x00" * 32, ES - 16) == errno.EIO
        assert fs.pwrite(dev, b"\x00" * 16, 0) == 16
        assert fs.pread(dev, 32, ES - 16) == b"\x00" * 16 + b"\xff" * 16
        assert m.log()[-3].endswith(" FAIL EIO")
    assert fs.chip_bytes(chip, part, 16) == b"\x00" * 16


def test_powercut(chip, tmp_path):
    n = 5
    with fs.mounted(chip, str(tmp_path), faults=["powercut:%d" % n]) as m:
        dev = _prepare(m)  # 1: unlock
        fs.erase(dev, 0, ES)  # 2
        assert fs.pwrite(dev, b"\x01" * 100, 0) == 100  # 3
        assert fs.pwrite(dev, b"\x02" * 100, 200) == 100  # 4
        assert fs.pread(dev, 4, 0) == b"\x01" * 4  # 5
        for fn, args in [(fs.pwrite, (b"\x03" * 100, 400)), (fs.pread, (4,)), (fs.erase, (0, ES)),
                         (fs.getinfo, ())]:
            assert fs.ioctl_errno(fn, m.dev(1), *args) == errno.EIO
            assert fs.ioctl_errno(fn, dev, *args) == errno.EIO
        log = m.log()
        assert not any("FAIL" in line for line in log[:n])
        assert all(line.endswith("FAIL EIO injected") for line in log[n:]) and len(log) == n + 8
        part = fs.dump(chip)[2]["flash_base"] - fs.DEFAULT_BASE
    # After the daemon is gone the chip keeps what was written before the cut.
    got = fs.chip_bytes(chip, part, 500)
    assert got == b"\x01" * 100 + b"\xff" * 100 + b"\x02" * 100 + b"\xff" * 200


@needs_fuse
@pytest.mark.parametrize("spec", ["write:0:EIO", "write:1", "write:x:EIO", "write:1:ENOPE", "flip:1:EIO",
                                  "corrupt:1:EIO", "powercut:0", "part:9:EIO"])
def test_bad_fault_specs_refuse_to_mount(chip, tmp_path, spec):
    mnt = tmp_path / "m"
    mnt.mkdir()
    res = fs.run("mount", chip, mnt, "--fault", spec, check=False)
    assert res.returncode != 0 and res.stderr
    assert not fs._mounted(str(mnt))


# ---------------------------------------------------------------- log

def test_operation_log(chip, sim):
    d5, d1 = sim.dev(5), sim.dev(1)
    z = fs.dump(chip)[1]
    fs.getinfo(d5)
    fs.pread(d5, 256, 0)
    fs.unlock(d1, 0, z["size"])
    fs.erase(d1, 0, 2 * ES)
    fs.pwrite(d1, b"a" * 0x4000, 0)
    fs.partsize(d1, z["flash_base"], z["size"])
    fs.fisentry(d5, "RedBoot Config", 0x50000000, 0x1000, 0)
    fs.ioctl_errno(fs.erase, d1, 1, ES)
    fs.ioctl_errno(fs._ioctl, d1, 0x1234, b"")
    fs.lock(d1, 0, ES)
    assert sim.log() == [
        "ioctl mtd5 MEMGETINFO 0",
        "read mtd5 0x0 0x100",
        "ioctl mtd1 MEMUNLOCK 0x0,%s" % hex(z["size"]).upper().replace("0X", "0x"),
        "erase mtd1 0x0 0x20000",
        "write mtd1 0x0 0x4000",
        "ioctl mtd1 PARTSIZE 0x%08X,%s" % (z["flash_base"], hex(z["size"]).upper().replace("0X", "0x")),
        "ioctl mtd5 FISENTRY RedBoot\\x20Config,0x50000000,0x1000,0x0",
        "erase mtd1 0x1 0x10000 FAIL EINVAL",
        "ioctl mtd1 0x00001234 0 FAIL ENOTTY",
        "ioctl mtd1 MEMLOCK 0x0,0x10000",
    ]


def test_one_log_line_per_read_call(chip, sim):
    """dd's block size is the operation size, up to the 1 MiB of a request."""
    dev = sim.dev(2)
    size = os.stat(dev).st_size
    subprocess.run(["dd", "if=" + dev, "of=/dev/null", "bs=64k"], check=True, capture_output=True)
    reads = [line for line in sim.log() if line.startswith("read ")]
    assert len(reads) == size // 0x10000 + 1  # the last one meets the end
    assert reads[0] == "read mtd2 0x0 0x10000"


# ---------------------------------------------------------------- lifecycle

def test_unmount_ends_the_daemon(chip, tmp_path):
    with fs.mounted(chip, str(tmp_path)) as m:
        pid = m.pid
        assert fs._pid_alive(pid) and fs._mounted(m.dir)
    assert not fs._mounted(m.dir)
    assert not fs._pid_alive(pid)
    assert not os.path.exists(str(tmp_path / "mnt.pid"))


def test_teardown_after_a_failing_test_with_a_busy_mount(chip, tmp_path):
    fd = None
    with pytest.raises(ZeroDivisionError):
        with fs.mounted(chip, str(tmp_path)) as m:
            pid = m.pid
            fd = os.open(m.dev(0), os.O_RDONLY)  # keeps the mount busy
            1 / 0
    try:
        assert not fs._mounted(m.dir)
        assert not fs._pid_alive(pid)
    finally:
        os.close(fd)


def test_sigterm_unmounts(chip, tmp_path):
    with fs.mounted(chip, str(tmp_path)) as m:
        os.kill(m.pid, 15)
        for _ in range(250):
            if not fs._mounted(m.dir):
                break
            time.sleep(0.02)
        assert not fs._mounted(m.dir)


@needs_fuse
def test_daemon_follows_a_killed_harness(chip, tmp_path):
    """A harness killed with SIGKILL runs no teardown; the daemon it watched
    unmounts and ends by itself."""
    harness = subprocess.Popen(["sleep", "60"])
    mnt = tmp_path / "m"
    mnt.mkdir()
    pidfile = tmp_path / "pid"
    try:
        fs.run("mount", chip, mnt, "--pidfile", pidfile, "--watch-pid", harness.pid)
        daemon = int(pidfile.read_text())
        assert fs._mounted(str(mnt))
        harness.kill()
        harness.wait()
        for _ in range(250):
            if not fs._mounted(str(mnt)) and not fs._pid_alive(daemon):
                break
            time.sleep(0.02)
        assert not fs._mounted(str(mnt)) and not fs._pid_alive(daemon)
        # Watching a process that is already gone refuses to mount.
        res = fs.run("mount", chip, mnt, "--watch-pid", harness.pid, check=False)
        assert res.returncode != 0 and not fs._mounted(str(mnt))
    finally:
        harness.kill()
        harness.wait()
        fs._teardown(str(mnt), int(pidfile.read_text()) if pidfile.exists() else None)


@needs_fuse
@pytest.mark.parametrize("what", ["no directory", "record outside chip", "missing chip"])
def test_mount_refuses_broken_chips(tmp_path, what):
    chip = tmp_path / "c.img"
    if what == "no directory":
        chip.write_bytes(b"\xff" * 0x40000)
    elif what == "record outside chip":
        fs.mkchip(str(chip), "--erase-size", "0x10000", "--part", "a:0:0x10000",
                  "--part", "FIS Directory:0x10000:0x10000")
        raw = bytearray(chip.read_bytes())
        struct.pack_into("<I", raw, 0x10000 + 24, 0x100000)  # "a" now runs far past the end
        chip.write_bytes(bytes(raw))
    mnt = tmp_path / "m"
    mnt.mkdir()
    res = fs.run("mount", chip, mnt, check=False)
    assert res.returncode != 0 and res.stderr
    assert not fs._mounted(str(mnt))


def test_fis_offset_option_for_directories_without_their_own_record(tmp_path):
    chip = tmp_path / "c.img"
    fs.mkchip(str(chip), "--erase-size", "0x10000", "--part", "a:0:0x10000", "--part", "FIS Directory:0x10000:0x10000")
    raw = bytearray(chip.read_bytes())
    raw[0x10100:0x10110] = b"vendor".ljust(16, b"\0")  # the directory no longer names itself
    chip.write_bytes(bytes(raw))
    assert fs.run("dump", chip, check=False).returncode != 0
    recs = fs.dump(str(chip), "--fis-offset", "0x10000", "--erase-size", "0x10000")
    assert [r["name"] for r in recs] == ["a", "vendor"]
    with fs.mounted(str(chip), str(tmp_path), "--fis-offset", "0x10000", "--erase-size", "0x10000") as m:
        assert sorted(os.listdir(m.dir)) == ["mtd0", "mtd1"]
        assert fs.getinfo(m.dev(1))["erasesize"] == 0x10000
