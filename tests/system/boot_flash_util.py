"""Shared pieces of the flash boot-media system tests: the package that
re-partitions the default chip, and the chip bytes a run must end with."""

import os
import struct

import appliance as appl

EB = 0x20000
BASE = 0x50000000


def small_parts(eb):
    """The default 64-block layout at erase size eb."""
    return appl.default_flash_parts(erase_size=eb)


def new_images(eb, parts, kernel_blocks=16):
    """Images of a package for the default layout: the boot loader unchanged,
    a kernel one byte more than its 16-block partition (one block short), a
    new ramdisk and vendor image."""
    by = {p.name: p for p in parts}
    return {
        "RedBoot.msys": by["RedBoot"].image,
        "zImage": appl._pseudo_image("new-zImage", kernel_blocks * eb + 1, 7),
        "rd.bin": appl._pseudo_image("new-rd", 20 * eb + 99, 7),
        "vendor": appl._pseudo_image("new-vendor", eb // 8, 7),
    }


def patch_fis(chip, fis_offset, eb, updates):
    """Stores {name: (flash_base, size, data_length)} in the FIS records."""
    for off in range(fis_offset, fis_offset + eb, 256):
        if chip[off] == 0xFF:
            break
        name = bytes(chip[off:off + 16]).split(b"\0")[0].decode("latin-1")
        for want, vals in updates.items():
            if name.lower() == want.lower():
                struct.pack_into("<I", chip, off + 16, vals[0])
                struct.pack_into("<I", chip, off + 24, vals[1])
                struct.pack_into("<I", chip, off + 32, vals[2])
    return chip


def expected_after_resize(original, eb, parts, images):
    """The chip after the update of new_images(): kernel grown by one block,
    ramdisk moved up by one block and one block smaller, vendor rewritten,
    boot loader and configuration untouched; erased flash after each image."""
    by = {p.name: p for p in parts}
    chip = bytearray(original)
    layout = [
        ("zImage", by["zImage"].offset, by["zImage"].size + eb, images["zImage"]),
        ("rd.gz", by["rd.gz"].offset + eb, by["rd.gz"].size - eb, images["rd.bin"]),
        ("vendor", by["vendor"].offset, by["vendor"].size, images["vendor"]),
    ]
    updates = {}
    for name, off, size, data in layout:
        chip[off:off + size] = data + b"\xff" * (size - len(data))
        updates[name] = (BASE + off, size, len(data))
    return bytes(patch_fis(chip, by["FIS Directory"].offset, eb, updates))


def rootfs(tmp_path):
    tree = os.path.join(str(tmp_path), "rootfs")
    os.makedirs(os.path.join(tree, "etc"), exist_ok=True)
    with open(os.path.join(tree, "etc", "hostname"), "w") as f:
        f.write("vexo\n")
    return tree


def first_diff(a, b):
    if len(a) != len(b):
        return "lengths %d != %d" % (len(a), len(b))
    for i in range(len(a)):
        if a[i] != b[i]:
            return "first difference at chip offset 0x%X" % i
    return None


def run_with_progress_tape(a, args=(), faults=(), timeout=600):
    """Runs the updater with "/tmp/update.progress" replaced by a FIFO that a
    reader drains, so every progress record the run writes is seen, however
    fast they come. Returns (returncode, [(stage, value), ...], stderr)."""
    import re
    import threading

    path = a.path("/tmp/update.progress")
    if os.path.lexists(path):
        os.remove(path)
    os.mkfifo(path, 0o644)
    fd = os.open(path, os.O_RDWR)  # never blocks; keeps the FIFO open for the writer
    chunks = []
    stop = threading.Event()

    def reader():
        import select
        while True:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                chunks.append(os.read(fd, 65536))
            elif stop.is_set():
                break

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    try:
        p = a.start_updater(list(args), faults=faults)
        out, err = p.communicate(timeout=timeout)
    finally:
        stop.set()
        t.join()
        os.close(fd)
        os.remove(path)
    text = b"".join(chunks).decode(errors="replace")
    records = [(m.group(1), int(m.group(2))) for m in re.finditer(r"([A-Z]):(-?\d+):", text)]
    return p.returncode, records, err.decode(errors="replace")


def expected_after(original, eb, parts, images, layout):
    """The chip after an update that wrote `layout` ({partition: (offset,
    size, image name)}): each written partition holds its image then erased
    flash, its FIS entry the new place, size and length; the rest as it was."""
    by = {p.name: p for p in parts}
    chip = bytearray(original)
    updates = {}
    for name, (off, size, image) in layout.items():
        data = images[image]
        chip[off:off + size] = data + b"\xff" * (size - len(data))
        updates[name] = (BASE + off, size, len(data))
    return bytes(patch_fis(chip, by["FIS Directory"].offset, eb, updates))


def fis_records(chip, fis_offset, eb):
    """{name: (flash_base, size, data_length)} of the directory in `chip`."""
    out = {}
    for off in range(fis_offset, fis_offset + eb, 256):
        if chip[off] == 0xFF:
            break
        name = bytes(chip[off:off + 16]).split(b"\0")[0].decode("latin-1")
        base, = struct.unpack_from("<I", chip, off + 16)
        size, = struct.unpack_from("<I", chip, off + 24)
        length, = struct.unpack_from("<I", chip, off + 32)
        out.setdefault(name, (base, size, length))
    return out


BOOT_SET = (("RedBoot", "RedBoot.msys"), ("zImage", "zImage"), ("rd.gz", "rd.bin"))


def boot_view(chip, parts, eb, images):
    """What the boot loader finds through the FIS directory as written: for
    the boot loader, the kernel and the ramdisk, "old", "new" or None (the
    bytes the entry names are neither whole image)."""
    by = {p.name: p for p in parts}
    recs = fis_records(chip, by["FIS Directory"].offset, eb)
    view = {}
    for part, image in BOOT_SET:
        r = recs.get(part)
        if r is None:
            view[part] = None
            continue
        data = bytes(chip[r[0] - BASE:r[0] - BASE + r[2]])
        old = by[part].image
        view[part] = "old" if data == old else "new" if data == images.get(image) else None
    return view


def bootable(view):
    """"old", "new" or None: the kernel and ramdisk of one version, both
    whole, under a whole boot loader."""
    if view["RedBoot"] is None or view["zImage"] is None or view["zImage"] != view["rd.gz"]:
        return None
    return view["zImage"]


def repair_from_backup(chip, backup, eb, parts):
    """The chip after a rescue that writes every file of the b@ckup
    directory ({file name: bytes}) back where the old directory (in its own
    backup) says the partition was. None when the backup is not complete."""
    by = {p.name: p for p in parts}
    fis = backup.get("mtd_FIS Directory")
    if fis is None:
        return None
    old = fis_records(fis, 0, eb)
    out = bytearray(chip)
    for name, (base, size, _) in old.items():
        data = backup.get("mtd_" + name)
        if data is None or len(data) != size:
            return None
        out[base - BASE:base - BASE + size] = data
    fo = by["FIS Directory"].offset
    out[fo:fo + len(fis)] = fis
    return bytes(out)
