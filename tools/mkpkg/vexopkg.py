"""Update package builder and the disk boot partition's checksum list.

An update package is a directory: "VERSION" (key="value" lines), the boot
images, "hda1.tgz" (an xz-compressed tar of the root file system, despite its
name: the updater unpacks it with "xz -cd"), "packages" (add-on archives),
"indexdb.tgz" (gzip tar), an optional "uboot_do_upd.sh", the "updater"
program itself and "checksum.vexo".

"checksum.vexo" holds one record per file: CRC word and size as printed by
"cksum -o 3" (the ISO/IEC 8802-3 CRC-32, decimal), the file name, the sample
position (file size plus the offset of a 4-byte sample) and the sample sum,
then a "#Vexocksum" trailer with the totals of fields 2, 4 and 5. The fixed
sample sums for entries without bytes come from include/vexo_cksum_sample.h
so that this writer and the verifier in the updater can never disagree.
"""

import gzip
import hashlib
import io
import lzma
import os
import random
import re
import shutil
import stat
import subprocess
import tarfile
import zlib

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_HEADER = os.path.join(TOP, "include", "vexo_cksum_sample.h")
CHECKSUM_FILE = "checksum.vexo"
TRAILER_KEYWORD = "Vexocksum"

# The boot images a package may carry, by their package file names: the disk
# boot partition's three and the flash plan's extra ones.
DISK_IMAGES = ("zImage", "rd.bin", "vendor")
FLASH_IMAGES = ("RedBoot.msys", "zImage", "rd.bin", "vendor", "RedBoot Config", "FIS Directory")


class PackageError(Exception):
    pass


def sample_constants(header=SAMPLE_HEADER):
    """The four fixed sample sums, read from the shared C header.

    Accepts either "#define NAME value" or enumerator "NAME = value," forms.
    Returns a dict with the keys "chrdev", "blkdev", "fifo" and "empty".
    """
    with open(header, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for name, value in re.findall(r"\b(VEXO_CKSUM_SAMPLE_[A-Z_]+)\b\s*(?:=\s*)?(-?(?:0[xX][0-9a-fA-F]+|\d+))", text):
        found[name] = int(value, 0)
    out = {}
    for key, suffixes in (("chrdev", ("CHRDEV", "CHR")), ("blkdev", ("BLKDEV", "BLK")),
                          ("fifo", ("FIFO",)), ("empty", ("EMPTY", "EMPTY_FILE"))):
        for suffix in suffixes:
            if "VEXO_CKSUM_SAMPLE_" + suffix in found:
                out[key] = found["VEXO_CKSUM_SAMPLE_" + suffix]
                break
        else:
            raise PackageError("%s does not define the %s sample sum" % (header, key))
    return out


def crc32_iso(data):
    """CRC word of "cksum -o 3": the ISO/IEC 8802-3 CRC-32 (zlib's crc32)."""
    return zlib.crc32(data) & 0xFFFFFFFF


def sample_sum(data, position):
    """Sample sum for file contents `data` at a checksum-file position.

    Mirrors the verifier: offset = position - size; an offset whose 4-byte
    window runs past the end moves 4 bytes back when above 3, else to
    size - 4 (0 for files of 3 bytes or fewer); min(size, 4) bytes are summed.
    Returns None when the verifier would refuse the position.
    """
    size = len(data)
    offset = position - size
    if offset < 0:
        return None
    if offset + 4 > size:
        if offset > 3:
            offset -= 4
        else:
            offset = size - 4 if size > 3 else 0
    chunk = data[offset:offset + min(size, 4)]
    if len(chunk) < min(size, 4):
        return None
    return sum(chunk)


def checksum_record(path, name, rng, constants=None):
    """(crc, size, name, position, sum) of one file for "checksum.vexo"."""
    constants = constants or sample_constants()
    st = os.lstat(path)
    if stat.S_ISCHR(st.st_mode):
        return ("0", 0, name, 0, constants["chrdev"])
    if stat.S_ISBLK(st.st_mode):
        return ("0", 0, name, 0, constants["blkdev"])
    if stat.S_ISFIFO(st.st_mode):
        return ("0", 0, name, 0, constants["fifo"])
    if stat.S_ISLNK(st.st_mode):
        # The verifier's checksum words for a link are "0 <length of target>",
        # and its sample sum is the offset itself.
        length = len(os.readlink(path))
        offset = rng.randrange(0, length) if length > 0 else 0
        return ("0", length, name, length + offset, offset)
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    if size == 0:
        return (str(crc32_iso(b"")), 0, name, 0, constants["empty"])
    offset = rng.randrange(0, size - 3) if size > 4 else 0
    position = size + offset
    return (str(crc32_iso(data)), size, name, position, sample_sum(data, position))


def format_checksum_file(records, trailer=True):
    lines = ["%s %d %s %d %d\n" % r for r in records]
    if trailer:
        lines.append("#%s %d %d %d\n" % (TRAILER_KEYWORD, sum(r[1] for r in records),
                                         sum(r[3] for r in records), sum(r[4] for r in records)))
    return "".join(lines)


def write_checksum_file(directory, names, seed=0, trailer=True, constants=None):
    """Writes "checksum.vexo" in `directory` for the listed files there."""
    rng = random.Random(seed)
    constants = constants or sample_constants()
    records = [checksum_record(os.path.join(directory, n), n, rng, constants) for n in names]
    text = format_checksum_file(records, trailer)
    with open(os.path.join(directory, CHECKSUM_FILE), "w", encoding="utf-8") as f:
        f.write(text)
    return records


def kb_up(nbytes):
    return (nbytes + 1023) // 1024


def _tar_tree(tree, out):
    """Writes a tar of the tree with root ownership and sorted, stable order."""
    def owner(ti):
        ti.uid = ti.gid = 0
        ti.uname = ti.gname = "root"
        return ti
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for dirpath, dirnames, filenames in os.walk(tree):
            dirnames.sort()
            rel = os.path.relpath(dirpath, tree)
            if rel != ".":
                tar.add(dirpath, arcname=rel, recursive=False, filter=owner)
            for fn in sorted(filenames):
                full = os.path.join(dirpath, fn)
                tar.add(full, arcname=os.path.normpath(os.path.join(rel, fn)), recursive=False, filter=owner)


def _unpacked_size(path):
    """Bytes of a file once decompressed (gzip or xz), else its own size."""
    with open(path, "rb") as f:
        magic = f.read(6)
    opener = None
    if magic[:2] == b"\x1f\x8b":
        opener = gzip.open
    elif magic == b"\xfd7zXZ\x00":
        opener = lzma.open
    if opener is None:
        return os.path.getsize(path)
    total = 0
    with opener(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return total
            total += len(chunk)


def build_package(out, unique, major=4, minor=2, buildphase=0, buildnumber=3211,
                  images=None, rootfs=None, packages=None, indexdb=None,
                  uboot_script=None, updater=None, extra=None, seed=0,
                  checksum_names=None, trailer=True, version_extra=None, sign=None):
    """Builds an update package directory `out` (created; must not exist).

    images: {package file name: host path or bytes} ("zImage", "rd.bin",
    "vendor", "RedBoot.msys", "RedBoot Config", "FIS Directory").
    rootfs: a directory tree or a tar file -> "hda1.tgz" (xz tar).
    packages: a directory of add-on archives -> "packages".
    indexdb: a directory (packed as gzip tar) or a ready .tgz -> "indexdb.tgz".
    uboot_script: path or text of "uboot_do_upd.sh".
    updater: path of the updater program to ship (copied as "updater").
    extra: {name: path or bytes} copied verbatim.
    sign: an Ed25519 private key file: the package gets manifest.vexo and
    manifest.vexo.sig (None: unsigned, as before).
    Returns a dict of the VERSION keys written.
    """
    if os.path.exists(out):
        raise PackageError("%s already exists" % out)
    os.makedirs(out)

    def put(name, src, mode=0o644):
        dst = os.path.join(out, name)
        if isinstance(src, (bytes, bytearray)):
            with open(dst, "wb") as f:
                f.write(src)
            os.chmod(dst, mode)
        elif isinstance(src, str) and not os.path.exists(src) and name.endswith(".sh"):
            with open(dst, "w", encoding="utf-8") as f:
                f.write(src)
            os.chmod(dst, 0o755)
        else:
            shutil.copyfile(src, dst)
            os.chmod(dst, mode)
        return dst

    for name, src in (images or {}).items():
        put(name, src)

    extractsize = 0
    if rootfs is not None:
        raw = io.BytesIO()
        if os.path.isdir(rootfs):
            _tar_tree(rootfs, raw)
        else:
            with open(rootfs, "rb") as f:
                shutil.copyfileobj(f, raw)
        data = raw.getvalue()
        extractsize = kb_up(len(data))
        # CRC32 integrity check: busybox's unxz on the appliance always knows it.
        with open(os.path.join(out, "hda1.tgz"), "wb") as f:
            f.write(lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, preset=6))

    packageextractsize = 0
    if packages is not None:
        dst = os.path.join(out, "packages")
        shutil.copytree(packages, dst)
        total = 0
        for dirpath, _, filenames in os.walk(dst):
            for fn in filenames:
                total += _unpacked_size(os.path.join(dirpath, fn))
        packageextractsize = kb_up(total)

    indexdbextractsize = 0
    if indexdb is not None:
        dst = os.path.join(out, "indexdb.tgz")
        if os.path.isdir(indexdb):
            raw = io.BytesIO()
            _tar_tree(indexdb, raw)
            with open(dst, "wb") as f:
                f.write(gzip.compress(raw.getvalue(), mtime=0))
        else:
            shutil.copyfile(indexdb, dst)
        indexdbextractsize = kb_up(_unpacked_size(dst))

    if uboot_script is not None:
        put("uboot_do_upd.sh", uboot_script, 0o755)
    if updater is not None:
        put("updater", updater, 0o755)
    for name, src in (extra or {}).items():
        put(name, src)

    keys = {
        "unique": unique,
        "majorversion": str(major),
        "minorversion": str(minor),
        "buildphase": str(buildphase),
        "buildnumber": str(buildnumber),
        "extractsize": str(extractsize),
        "packageextractsize": str(packageextractsize),
        "indexdbextractsize": str(indexdbextractsize),
    }
    keys.update(version_extra or {})
    with open(os.path.join(out, "VERSION"), "w", encoding="utf-8") as f:
        for k, v in keys.items():
            f.write('%s="%s"\n' % (k, v))

    if checksum_names is None:
        checksum_names = [n for n in DISK_IMAGES if os.path.exists(os.path.join(out, n))]
    if checksum_names:
        write_checksum_file(out, checksum_names, seed=seed, trailer=trailer)
    if sign is not None:
        sign_package(out, sign, keys["unique"], "%s.%s.%s.%s" % (
            keys["majorversion"], keys["minorversion"], keys["buildphase"], keys["buildnumber"]))
    return keys


MANIFEST_FILE = "manifest.vexo"
SIGNATURE_FILE = "manifest.vexo.sig"


def _sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def manifest_bytes(directory, unique, version):
    """The manifest of a package directory: every entry (one directory level
    deep at most, as "packages" is) with size and SHA-256, by name in byte
    order, after the VERSION fields. version: "MAJOR.MINOR.PHASE.BUILD"."""
    records = []
    for name in os.listdir(directory):
        if name in (MANIFEST_FILE, SIGNATURE_FILE):
            continue
        path = os.path.join(directory, name)
        st = os.lstat(path)
        if stat.S_ISDIR(st.st_mode):
            records.append((name.encode(), "dir %s\n" % name))
            for sub in os.listdir(path):
                sp = os.path.join(path, sub)
                if not stat.S_ISREG(os.lstat(sp).st_mode):
                    raise PackageError("only plain files can be signed in %s: %s" % (name, sub))
                full = name + "/" + sub
                records.append((full.encode(), "file %d %s %s\n" % (os.path.getsize(sp), _sha256_file(sp), full)))
        elif stat.S_ISREG(st.st_mode):
            records.append((name.encode(), "file %d %s %s\n" % (st.st_size, _sha256_file(path), name)))
        else:
            raise PackageError("only plain files and directories can be signed: %s" % name)
    records.sort()
    text = "vexo-manifest 1\nversion %s %s\n" % (unique, version) + "".join(r for _, r in records)
    return text.encode()


def sign_package(directory, key, unique=None, version=None):
    """Writes manifest.vexo and its detached Ed25519 signature
    manifest.vexo.sig (made with openssl from the private key file `key`).
    unique and version default to the package's VERSION."""
    if unique is None or version is None:
        kv = read_key_values(os.path.join(directory, "VERSION"))
        unique = kv.get("unique", "")
        version = ".".join(kv.get(k, "0") for k in ("majorversion", "minorversion", "buildphase", "buildnumber"))
    data = manifest_bytes(directory, unique, version)
    mpath = os.path.join(directory, MANIFEST_FILE)
    with open(mpath, "wb") as f:
        f.write(data)
    spath = os.path.join(directory, SIGNATURE_FILE)
    r = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", mpath, "-out", spath],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if r.returncode != 0 or os.path.getsize(spath) != 64:
        raise PackageError("signing with %s failed: %s" % (key, r.stderr.decode(errors="replace").strip()))
    return data


def read_key_values(path):
    """Key-value file -> dict (first key line wins, values unquoted)."""
    out = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line[:1] in ("#", ";") or "=" not in line:
                continue
            k, v = line.rstrip("\n").split("=", 1)
            k, v = k.strip(" \t\r"), v.strip(" \t\r")
            if len(v) >= 2 and v[0] == '"' and v[-1] == '"':
                v = v[1:-1]
            out.setdefault(k, v)
    return out
