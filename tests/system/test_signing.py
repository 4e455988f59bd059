"""Signed update packages: vexo-verify in front of the package's updater on
the simulated appliance. A package its trusted keys accept updates; an
unsigned, tampered or wrongly signed one is refused before anything from it
runs, with nothing written to the boot flash or the volume; with no key
installed every package runs as it always did."""

import ctypes
import os
import shutil
import subprocess

import pytest

import appliance as appl
import boot_flash_util as bfu
import fshold
import vexopkg

PKG = "/volume1/upd@te"
VERIFY = "/usr/sbin/vexo-verify"
KEYDIR = "/usr/vexo/etc/update-keys"
EVIL_MARK = "/tmp/evil-ran"
EVIL = b"#!/bin/sh\n/bin/echo ran > %s\n" % EVIL_MARK.encode()
USER = 1000


def verify_binary():
    return appl.built("tools/verify/vexo-verify")


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """Three Ed25519 key pairs: {name: (private key file, public PEM bytes)}."""
    d = tmp_path_factory.mktemp("keys")
    out = {}
    for name in ("k1", "k2", "k3"):
        priv = str(d / (name + ".pem"))
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", priv], check=True)
        pub = subprocess.run(["openssl", "pkey", "-in", priv, "-pubout"], check=True, capture_output=True).stdout
        out[name] = (priv, pub)
    return out


@pytest.fixture
def signed(appliance, package, tmp_path, keys):
    """Factory: signed(trusted=("k1",), sign="k1", version=None, key_files=None)
    -> (appliance with vexo-verify and the trusted public keys, host path of
    the package built for its flash, signed with `sign` or unsigned)."""
    vb = verify_binary()
    if not vb:
        pytest.skip("vexo-verify is not built in %s" % appl.build_dir())

    def make(trusted=("k1",), sign="k1", version=None, key_files=None):
        parts = bfu.small_parts(bfu.EB)
        files = {KEYDIR + "/" + n + ".pem": keys[n][1] for n in trusted} if key_files is None else key_files
        a = appliance(boot="flash", flash_parts=parts, flash_erase_size=bfu.EB, files=files)
        a._copy_program(vb, VERIFY)
        opts = {}
        if version is not None:
            opts = dict(zip(("major", "minor", "buildphase", "buildnumber"), version))
        addons = tmp_path / ("addons%d" % len(os.listdir(tmp_path)))
        addons.mkdir()
        (addons / "extra.spk").write_bytes(b"add-on archive\n")
        pkg = package(images=bfu.new_images(bfu.EB, parts), rootfs=bfu.rootfs(tmp_path), packages=str(addons),
                      sign=keys[sign][0] if sign else None, **opts)
        return a, pkg

    return make


def run_verified(a, args=(), timeout=300):
    p = a.popen([VERIFY, PKG] + list(args), cwd=PKG, binfmt="global", stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return a.finish_updater(p, list(args), timeout=timeout)


def completes(r):
    assert r.returncode == 0, r.stderr
    assert r.progress == ("R", 0)
    assert r.log.endswith("\tCongratulation!! The update has been completed!!\n")


def refused(a, r, flash_before, why):
    """Refused before anything from the package ran: the result and message
    the user interface shows, the reason in syslog, the package's updater
    never started (it would have logged the start), flash and volume as they
    were, and nothing of the package's own run."""
    assert r.returncode == 13, (r.returncode, r.stderr)
    assert r.result_key == "error_patch"
    assert r.progress == ("A", -13)
    assert "signed by a trusted key" in r.message.get("extramsg", "")
    assert a.syslog_contains("update package refused: " + why), [m for m in a.syslog_messages() if "refused" in m]
    assert "Start of the update" not in r.log
    assert r.log.endswith("\tFailed to accomplish the update! (errno = 13)\n")
    assert a.flash_bytes() == flash_before
    assert not [n for n in a.listdir("/volume1") if n.startswith("VexoUpgrade")]
    assert not a.exists(EVIL_MARK)


def flip(path, offset=0):
    with open(path, "r+b") as f:
        f.seek(offset)
        b = f.read(1)
        f.seek(offset)
        f.write(bytes([b[0] ^ 0x01]))


# ------------------------------------------------------------- accepted


@pytest.mark.parametrize("trusted,sign", [
    (("k1",), "k1"),
    (("k1", "k2"), "k1"),   # key rotation: the old key still accepted
    (("k1", "k2"), "k2"),   # ... and the new one
])
def test_package_signed_by_a_trusted_key_updates(signed, trusted, sign):
    a, pkg = signed(trusted=trusted, sign=sign)
    a.install_package(pkg)
    before = a.flash_bytes()
    r = run_verified(a)
    completes(r)
    assert a.flash_bytes() != before
    assert a.syslog_contains("update package verified: vexo_88f6281_vs210 4.2.0.3211")


@pytest.mark.parametrize("key_files", [None, {KEYDIR: None}], ids=["no-key-directory", "empty-key-directory"])
def test_without_a_trusted_key_an_unsigned_package_runs_as_before(signed, key_files):
    a, pkg = signed(sign=None, key_files=key_files or {})
    a.install_package(pkg)
    completes(run_verified(a))


# -------------------------------------------------------------- refused


def _add_boot_script(d):
    with open(os.path.join(d, "uboot_do_upd.sh"), "wb") as f:
        f.write(EVIL)
    os.chmod(os.path.join(d, "uboot_do_upd.sh"), 0o755)


def _replace_with_link(d):
    os.rename(os.path.join(d, "zImage"), os.path.join(os.path.dirname(d), "zImage.real"))
    os.symlink("../zImage.real", os.path.join(d, "zImage"))


def _replace_with_fifo(d):
    os.unlink(os.path.join(d, "zImage"))
    os.mkfifo(os.path.join(d, "zImage"))


def _updater_replaced(d):
    os.unlink(os.path.join(d, "updater"))
    with open(os.path.join(d, "updater"), "wb") as f:
        f.write(EVIL)
    os.chmod(os.path.join(d, "updater"), 0o755)


# (name, change to the package directory on the appliance after signing,
# reason in syslog)
CHANGES = [
    ("boot-script-added", _add_boot_script, 'file not in the manifest: "uboot_do_upd.sh"'),
    ("addon-added", lambda d: open(os.path.join(d, "packages", "more.spk"), "wb").close(),
     'file not in the manifest: "packages/more.spk"'),
    ("image-removed", lambda d: os.unlink(os.path.join(d, "rd.bin")), 'cannot open "rd.bin"'),
    ("manifest-removed", lambda d: os.unlink(os.path.join(d, vexopkg.MANIFEST_FILE)), "unsigned package"),
    ("signature-removed", lambda d: os.unlink(os.path.join(d, vexopkg.SIGNATURE_FILE)), "unsigned package"),
    ("image-made-a-link", _replace_with_link, 'cannot open "zImage"'),
    ("image-made-a-fifo", _replace_with_fifo, 'cannot open "zImage"'),
    ("updater-replaced", _updater_replaced, 'size differs from the manifest: "updater"'),
    ("image-grown", lambda d: open(os.path.join(d, "zImage"), "ab").write(b"\0"),
     'size differs from the manifest: "zImage"'),
]


@pytest.mark.parametrize("name,change,why", CHANGES, ids=[c[0] for c in CHANGES])
def test_package_changed_after_signing_is_refused(signed, name, change, why):
    a, pkg = signed()
    a.install_package(pkg)
    change(a.path(PKG))
    refused(a, run_verified(a, timeout=120), a.flash_bytes(), why)


def test_a_flipped_byte_in_any_file_is_refused(signed):
    """One appliance, one file at a time: each listed file, the manifest and
    the signature with one bit changed in its middle."""
    a, pkg = signed()
    names = [l.split(" ", 3)[3] for l in open(os.path.join(pkg, vexopkg.MANIFEST_FILE)).read().splitlines()
             if l.startswith("file ")]
    assert {"VERSION", "updater", "zImage", "rd.bin", "hda1.tgz", "checksum.vexo", "packages/extra.spk"} <= set(names)
    before = a.flash_bytes()
    for name in names + [vexopkg.MANIFEST_FILE, vexopkg.SIGNATURE_FILE]:
        a.install_package(pkg)
        target = a.path(PKG + "/" + name)
        flip(target, os.path.getsize(target) // 2)
        if name in (vexopkg.MANIFEST_FILE, vexopkg.SIGNATURE_FILE):
            why = "signature not made by a trusted key"
        else:
            why = 'SHA-256 differs from the manifest: "%s"' % name
        refused(a, run_verified(a), before, why)


@pytest.mark.parametrize("trusted,sign", [(("k1",), "k2"), (("k1", "k2"), "k3"), (("k1",), None)],
                         ids=["other-key", "key-not-in-the-set", "unsigned"])
def test_package_not_signed_by_a_trusted_key_is_refused(signed, trusted, sign):
    a, pkg = signed(trusted=trusted, sign=sign)
    a.install_package(pkg)
    refused(a, run_verified(a), a.flash_bytes(),
            "signature not made by a trusted key" if sign else "unsigned package")


def test_manifest_of_an_older_signed_package_is_refused(signed, package, keys, tmp_path):
    """An older signed package: its manifest and signature laid over the new
    files are refused by the hashes; the older package whole passes the
    check, and the updater's version rule refuses the downgrade."""
    a, new = signed(version=(4, 2, 0, 3211))
    old = str(tmp_path / "old")
    vexopkg.build_package(old, "vexo_88f6281_vs210", 4, 1, 0, 2000, updater=appl.updater_binary(),
                          rootfs=bfu.rootfs(tmp_path), sign=keys["k1"][0])
    for n in (vexopkg.MANIFEST_FILE, vexopkg.SIGNATURE_FILE):
        shutil.copyfile(os.path.join(old, n), os.path.join(new, n))
    a.install_package(new)
    before = a.flash_bytes()
    refused(a, run_verified(a), before, "file not in the manifest")
    a.install_package(old)
    r = run_verified(a)
    assert a.syslog_contains("update package verified: vexo_88f6281_vs210 4.1.0.2000")
    assert r.returncode == 10 and r.result_key == "error_version", r.returncode
    assert a.flash_bytes() == before


@pytest.mark.parametrize("setup,why", [
    ("chmod 0775 " + KEYDIR, "key directory not root's own"),
    ("chown %d %s/k1.pem" % (USER, KEYDIR), "key file not a small regular file"),
    ("chmod 0666 %s/k1.pem" % KEYDIR, "key file not a small regular file"),
    ("mv %s/k1.pem /tmp/k1.pem && ln -s /tmp/k1.pem %s/k1.pem" % (KEYDIR, KEYDIR), 'cannot open the key "k1.pem"'),
    ("echo not-a-key > %s/k2.pem" % KEYDIR, 'not an Ed25519 public key: "k2.pem"'),
], ids=["directory-group-writable", "key-of-a-user", "key-world-writable", "key-a-link", "key-not-a-key"])
def test_unsafe_key_directory_refuses_every_package(signed, setup, why):
    """A key set that others could have changed trusts nothing: even the
    package signed by the installed key is refused."""
    a, pkg = signed()
    assert a.sh(setup).returncode == 0
    a.install_package(pkg)
    refused(a, run_verified(a), a.flash_bytes(), why)


# ------------------------------------------------------------- the race


def _exchange(p1, p2):
    libc = ctypes.CDLL(None, use_errno=True)
    rename_exchange = 2
    if libc.renameat2(-100, os.fsencode(p1), -100, os.fsencode(p2), rename_exchange) != 0:
        raise OSError(ctypes.get_errno(), "renameat2 RENAME_EXCHANGE")


def test_updater_swapped_after_the_check_is_never_started(signed):
    """The check is held as it opens "zImage", which comes after "updater"
    (the files are checked by name): then the verified updater is exchanged
    for another program beside the package and the check let go. What runs
    is the copy that was verified; the program swapped in never starts."""
    a, pkg = signed()
    a.install_package(pkg)
    a.write("/volume1/evil", EVIL, mode=0o755)
    opens = []

    def first_open(req):
        opens.append(req)
        return len(opens) == 1
    try:
        h = fshold.Hold(a.path(PKG + "/zImage"), first_open)
    except fshold.Unavailable as e:
        pytest.skip("cannot hold the check at a file access: %s" % e)
    with h:
        p = a.popen([VERIFY, PKG], cwd=PKG, binfmt="global", stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
        h.wait(60)
        _exchange(a.path(PKG + "/updater"), a.path("/volume1/evil"))
        assert a.read(PKG + "/updater") == EVIL
        h.release()
        r = a.finish_updater(p, [])
    completes(r)
    assert not a.exists(EVIL_MARK)
