"""Root archives for the driver's staging tests and benchmark: an xz tar
whose unpack takes a measurable time (literal-heavy content decodes slowly),
built once with the host's xz and cached."""

import io
import os
import subprocess
import tarfile


def slow_archive(out_dir, random_mb, name="hda1.tgz", seed=1):
    """Writes <out_dir>/<name>: an xz-compressed tar holding `random_mb` MB
    of random bytes as hexadecimal text (twice as many bytes unpacked).
    Returns (archive path, size of the tar in bytes). Cached by name."""
    path = os.path.join(out_dir, name)
    tar_path = path + ".tar"
    if not (os.path.exists(path) and os.path.exists(tar_path + ".size")):
        rnd = __import__("random").Random(seed)
        with tarfile.open(tar_path, "w", format=tarfile.GNU_FORMAT) as tf:
            chunk_count = random_mb
            buf = io.BytesIO()
            for _ in range(chunk_count):
                buf.write(rnd.getrandbits(8 * 1024 * 1024).to_bytes(1024 * 1024, "little").hex().encode())
            data = buf.getvalue()
            info = tarfile.TarInfo("var/lib/blob.hex")
            info.size = len(data)
            info.mode = 0o644
            tf.addfile(info, io.BytesIO(data))
        tar_size = os.path.getsize(tar_path)
        subprocess.run(["xz", "-0", "-T2", "--check=crc32", "-c", tar_path],
                       stdout=open(path, "wb"), check=True)
        os.unlink(tar_path)
        with open(tar_path + ".size", "w") as f:
            f.write(str(tar_size))
    with open(tar_path + ".size") as f:
        return path, int(f.read())
