#!/usr/bin/python3
"""armvm: the appliance's own armhf binaries on a real ARM kernel.

  armvm.py [--build DIR] [--armhf-build DIR] [--case NAME]... [--keep]

Each case (demo: the demo's flash update) is laid out once by the simulated
appliance of tests/system on this machine and run there by the x86_64
build; the same appliance, taken before that run, becomes the initramfs and
disks of a qemu-system-arm "virt" machine with Debian's armmp kernel, where
the armhf build (updater, flash simulator, fault launcher, cksum,
get_key_value, busybox-static:armhf) runs the same case. The results come
out over a virtio disk and are compared item by item.

Exit status 0 when every item of every case is identical, or when the VM
cannot be had here (qemu-system-arm or the kernel package cannot be
installed: the reason is printed); 1 on a difference or a failed run.
Needs root.
"""

import argparse
import hashlib
import io
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import types

HERE = os.path.dirname(os.path.realpath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import appliance as appl  # noqa: E402

QEMU = "qemu-system-arm"
MODULES = ("fuse", "loop", "crc16", "mbcache", "crc32c_generic", "jbd2", "ext4", "virtio_mmio", "virtio_blk")
# A hung guest is ended after this long; a healthy run takes a few seconds.
VM_TIME_LIMIT = 240
COLLECT = ("mkdir -p {o} && tar cf {o}/volume1.tar -C /volume1 . && "
           "if [ -b /dev/md0 ] && mount /dev/md0 /tmpRoot; then tar cf {o}/md0.tar -C /tmpRoot .; umount /tmpRoot; fi; "
           "if [ -b /dev/vexoboot2 ] && mkdir -p /mnt/vexoboot && mount /dev/vexoboot2 /mnt/vexoboot; then "
           "tar cf {o}/vexoboot2.tar -C /mnt/vexoboot .; umount /mnt/vexoboot; fi")


class Skip(Exception):
    pass


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


# ------------------------------------------------------------ what the VM needs

def ensure_qemu():
    if shutil.which(QEMU):
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    r = run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "qemu-system-arm"], env=env)
    if r.returncode != 0:
        run(["apt-get", "update", "-qq"], env=env)
        r = run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "qemu-system-arm"], env=env)
    if r.returncode != 0 or not shutil.which(QEMU):
        raise Skip("qemu-system-arm cannot be installed: %s" % (r.stderr.strip().splitlines() or ["?"])[-1])


def fetch_deb(cache, package):
    """Downloads a Debian package with apt-get into `cache`; returns its path."""
    os.makedirs(cache, exist_ok=True)
    r = run(["apt-get", "download", "-qq", package], cwd=cache)
    if r.returncode != 0:
        run(["apt-get", "update", "-qq"])
        r = run(["apt-get", "download", "-qq", package], cwd=cache)
    name = package.split(":")[0]
    debs = sorted(f for f in os.listdir(cache) if f.startswith(name + "_") and f.endswith(".deb"))
    if r.returncode != 0 or not debs:
        raise Skip("%s cannot be downloaded: %s" % (package, (r.stderr.strip().splitlines() or ["?"])[-1]))
    return os.path.join(cache, debs[-1])


def kernel_tree(cache):
    """Unpacks Debian's armmp kernel (the versioned package the
    linux-image-armmp package depends on); returns (vmlinuz, modules dir)."""
    root = os.path.join(cache, "kernel")
    done = os.path.join(root, ".unpacked")
    if not os.path.exists(done):
        meta = fetch_deb(os.path.join(cache, "debs"), "linux-image-armmp:armhf")
        deps = run(["dpkg-deb", "-f", meta, "Depends"]).stdout
        m = re.search(r"(linux-image-[0-9][^\s,(]*-armmp)\b", deps)
        if not m:
            raise Skip("linux-image-armmp names no kernel package: %r" % deps.strip())
        deb = fetch_deb(os.path.join(cache, "debs"), m.group(1) + ":armhf")
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        open(done, "w").close()
    vmlinuz = sorted(f for f in os.listdir(os.path.join(root, "boot")) if f.startswith("vmlinuz-"))[-1]
    mods = {}
    for dirpath, _, files in os.walk(os.path.join(root, "lib", "modules")):
        for f in files:
            if f.endswith(".ko"):
                mods[f[:-3]] = os.path.join(dirpath, f)
    missing = [m for m in MODULES if m not in mods]
    if missing:
        raise Skip("the kernel package lacks the modules %s" % ", ".join(missing))
    return os.path.join(root, "boot", vmlinuz), mods


def busybox_armhf(cache):
    path = os.path.join(cache, "busybox", "bin", "busybox")
    if not os.path.exists(path):
        deb = fetch_deb(os.path.join(cache, "debs"), "busybox-static:armhf")
        subprocess.run(["dpkg-deb", "-x", deb, os.path.join(cache, "busybox")], check=True)
    return path


# ------------------------------------------------------------------- initramfs

def cpio_newc(stage, out_path):
    """Writes the tree `stage` as an uncompressed newc archive, everything
    owned by root."""
    ino = [1]

    def entry(f, name, st, data=b""):
        mode = st.st_mode
        hdr = "070701" + "".join("%08X" % v for v in (
            ino[0], mode, 0, 0, 1 if not stat.S_ISDIR(mode) else 2, 0, len(data), 0, 0, 0, 0,
            len(name) + 1, 0))
        ino[0] += 1
        f.write(hdr.encode() + name.encode() + b"\0")
        f.write(b"\0" * ((4 - (110 + len(name) + 1) % 4) % 4))
        f.write(data)
        f.write(b"\0" * ((4 - len(data) % 4) % 4))

    with open(out_path, "wb") as f:
        for dirpath, dirs, files in os.walk(stage):
            dirs.sort()
            rel = os.path.relpath(dirpath, stage)
            if rel != ".":
                entry(f, rel, os.lstat(dirpath))
            for name in sorted(files) + sorted(d for d in dirs if os.path.islink(os.path.join(dirpath, d))):
                p = os.path.join(dirpath, name)
                st = os.lstat(p)
                r = os.path.normpath(os.path.join(rel, name))
                if stat.S_ISLNK(st.st_mode):
                    entry(f, r, st, os.readlink(p).encode())
                elif stat.S_ISREG(st.st_mode):
                    with open(p, "rb") as g:
                        entry(f, r, st, g.read())
        trailer = os.stat_result((0,) * 10)
        entry(f, "TRAILER!!!", trailer)


# ------------------------------------------------------------------- the cases

class Case:
    def __init__(self, name, boot="flash", fault=None):
        self.name = name
        self.boot = boot
        self.fault = fault


CASES = {
    "demo": Case("demo"),
    "retry": Case("retry", fault="retry"),
    "rollback": Case("rollback", fault="rollback"),
    "disk": Case("disk", boot="disk"),
}


def demo_args(va, case):
    """The options `vexo-appliance demo` would use for the case."""
    faults = []
    if case.fault == "retry":
        faults.append("corrupt:1")
    elif case.fault == "rollback":
        faults += ["erase:2:EIO", "erase:3:EIO", "erase:4:EIO"]
    return argparse.Namespace(build=None, boot=case.boot, model=va.DEMO_MODEL, supportraid="yes",
                              system_version="4.1.0.2668", volume=[], md0_size="512M",
                              network_install=False, erase_size=0x20000, flash_fault=faults,
                              keep=False, bare=False)


def manifest(tar_bytes, own_updater):
    """{path: (type, mode, uid, gid, size, digest or link)} of a tar, without
    times. A copy of the running build's own updater (the package ships the
    build's program, which the update stages) stands as one name on both
    machines."""
    out = {}
    if tar_bytes is None:
        return None
    with tarfile.open(fileobj=io.BytesIO(tar_bytes)) as t:
        for m in t.getmembers():
            digest, size = "", m.size
            if m.isfile():
                digest = hashlib.sha256(t.extractfile(m).read()).hexdigest()
                if digest == own_updater:
                    digest, size = "the build's own updater", 0
            elif m.issym() or m.islnk():
                digest = m.linkname
            out[os.path.normpath(m.name)] = (m.type, m.mode, m.uid, m.gid, size, digest)
    return out


_BUSYBOX_LINE = re.compile(r"\w{3} [ \d]\d \d\d:\d\d:\d\d (\S+) (\w+)\.(\w+) (.*)$")
_LEVELS = {"emerg": 0, "alert": 1, "crit": 2, "err": 3, "warn": 4, "warning": 4, "notice": 5, "info": 6, "debug": 7}


def vm_syslog(text):
    """(priority, ident, message) of busybox syslogd's lines, clock and pid dropped."""
    out = []
    for line in text.splitlines():
        m = _BUSYBOX_LINE.match(line)
        if not m:
            out.append((-1, "", line))
            continue
        rest = m.group(4)
        m2 = appl._IDENT_RE.fullmatch(rest)
        ident, msg = (m2.group(1), m2.group(3)) if m2 else ("", rest)
        # syslogd's own lines and the end marker of stage2.sh.
        if ident == "armvm" or m.group(2) == "syslog":
            continue
        out.append((_LEVELS.get(m.group(3), -1), ident, msg))
    return out


def results(rc, progress, message_text, log, syslog, chip, flash_log, tars, updater, install_flag):
    """The items compared between the two machines."""
    msg = {}
    for line in (message_text or "").splitlines():
        k, _, v = line.partition("=")
        if k:
            msg[k.strip()] = v.strip().strip('"')
    items = {
        "exit status": rc,
        "result key": appl.result_key(rc),
        # The records written while the unpack runs depend on the machine's
        # speed; the record the run ends with does not.
        "progress records": appl.parse_progress(progress),
        "message file": msg,
        "update log": re.sub(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t", "", log or "", flags=re.M),
        "syslog": syslog,
        "install flag": install_flag,
    }
    if chip is not None:
        items["chip"] = hashlib.sha256(chip).hexdigest()
        items["flash operations"] = flash_log
    for name, data in sorted(tars.items()):
        items["tree " + name] = manifest(data, sha256_file(updater))
    return items


def x86_case(va, case, work, pkg):
    """Runs the case on this machine's simulated appliance. Returns (the
    appliance's state before the run, as files in `work`, and the items)."""
    a = demo_args(va, case)
    app = va.make_appliance(a)
    app.workdir = os.path.join(work, "x86")
    os.makedirs(app.workdir)
    state = os.path.join(work, "state")
    with app:
        app.install_package(pkg)
        # The tree as it stands before the run, less what the VM makes itself.
        binds = {os.path.relpath(dst, app.root) for _, dst in app._lib_binds}
        skip_top = {"proc", "sys", "dev", "lib", "lib64"} | {v[0] for v in app.volumes}

        def ignore(d, names):
            rel = os.path.relpath(d, app.root)
            out = set()
            for n in names:
                r = os.path.normpath(os.path.join(rel, n))
                if (rel == "." and n in skip_top) or r in binds:
                    out.add(n)
            return out
        shutil.copytree(app.root, os.path.join(state, "appl"), symlinks=True, ignore=ignore)
        for d in ("proc", "sys", "dev") + tuple(v[0] for v in app.volumes):
            os.makedirs(os.path.join(state, "appl", d), exist_ok=True)
        os.makedirs(os.path.join(state, "appl", "proc", "sys", "kernel"), exist_ok=True)
        for v in app.volumes:
            shutil.copytree(app.path("/" + v[0]), os.path.join(state, "volumes", v[0]), symlinks=True)
        with open(os.path.join(app.workdir, "init.json")) as f:
            cfg = json.load(f)
        kdir = os.path.join(state, "kernel-files")
        for name, text in cfg["kernel_files"].items():
            p = os.path.join(kdir, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(text)
        for img in ("md0.img", "hda.img", "vexoboot2.img", "flash.img"):
            src = os.path.join(app.workdir, img)
            if os.path.exists(src):
                subprocess.run(["cp", "--sparse=always", src, os.path.join(state, img)], check=True)
        env = {"volumes": " ".join("%s:%d" % (v["name"], v["size"]) for v in cfg["volumes"]),
               "boot": app.boot, "devices": len(app.flash_parts) if app.boot == "flash" else 0,
               "flash_faults": " ".join("--fault " + f for f in app.flash_faults)}

        faults = ["405=0"]
        r = app.run_updater([], faults=faults)
        out = "/tmp/.armvm"
        c = app.sh(COLLECT.format(o=out))
        if c.returncode != 0:
            raise RuntimeError("collecting the x86_64 results failed: %s" % c.stderr)
        tars = {}
        for name in ("volume1", "md0", "vexoboot2"):
            p = app.path("%s/%s.tar" % (out, name))
            if os.path.exists(p):
                with open(p, "rb") as f:
                    tars[name] = f.read()
        syslog = [(rec.priority, rec.ident, rec.message) for rec in app.syslog()]
        chip = app.flash_bytes() if app.boot == "flash" else None
        flog = app.flash_log() if app.boot == "flash" else None
        items = results(r.returncode, app.read_text(appl.PROGRESS_FILE), app.read_text(appl.MESSAGE_FILE),
                        r.log, syslog, chip, flog, tars, appl.updater_binary(), app.install_flag())
    env["run"] = "/usr/libexec/vexo-faultexec " + " ".join("--fail " + f for f in faults) + \
        " -- " + appl.DEFAULT_PACKAGE_DIR + "/updater"
    env["cwd"] = appl.DEFAULT_PACKAGE_DIR
    return state, env, items


def vm_case(case, work, state, env, kernel, mods, busybox, armhf):
    """Boots the VM on the state the x86_64 run started from; returns the items."""
    stage = os.path.join(work, "initramfs")
    os.makedirs(stage)
    shutil.move(os.path.join(state, "appl"), os.path.join(stage, "appl"))
    for d in ("volumes", "kernel-files"):
        if os.path.isdir(os.path.join(state, d)):
            shutil.move(os.path.join(state, d), os.path.join(stage, d))
    A = os.path.join(stage, "appl")
    # The armhf programs replace the x86_64 ones, at the same paths.
    swaps = {"bin/busybox": busybox,
             "usr/bin/cksum": os.path.join(armhf, "tools/cksum/cksum"),
             "bin/get_key_value": os.path.join(armhf, "tools/get_key_value/get_key_value"),
             "usr/libexec/vexo-faultexec": os.path.join(armhf, "tools/faultexec/vexo-faultexec"),
             "usr/sbin/updater": os.path.join(armhf, "updater/updater")}
    for rel, src in swaps.items():
        dst = os.path.join(A, rel)
        if os.path.lexists(dst):
            os.unlink(dst)
        shutil.copyfile(src, dst)
        os.chmod(dst, 0o755)
    upd = os.path.join(stage, "volumes", "volume1", "upd@te", "updater")
    if os.path.exists(upd):
        os.unlink(upd)
        shutil.copyfile(os.path.join(armhf, "updater/updater"), upd)
        os.chmod(upd, 0o755)
    for d in ("bin", "modules", "tools", "work"):
        os.makedirs(os.path.join(stage, d), exist_ok=True)
    shutil.copyfile(busybox, os.path.join(stage, "bin/busybox"))
    os.chmod(os.path.join(stage, "bin/busybox"), 0o755)
    for m in MODULES:
        shutil.copyfile(mods[m], os.path.join(stage, "modules", m + ".ko"))
    shutil.copyfile(os.path.join(armhf, "tools/flashsim/vexo-flashsim"), os.path.join(stage, "tools/vexo-flashsim"))
    os.chmod(os.path.join(stage, "tools/vexo-flashsim"), 0o755)
    if os.path.exists(os.path.join(state, "flash.img")):
        shutil.move(os.path.join(state, "flash.img"), os.path.join(stage, "work/flash.img"))
    for f in ("init.sh", "stage2.sh"):
        dst = os.path.join(stage, "init" if f == "init.sh" else f)
        shutil.copyfile(os.path.join(HERE, f), dst)
        os.chmod(dst, 0o755)

    def q(s):
        return "'" + s.replace("'", "'\\''") + "'"
    with open(os.path.join(stage, "case.env"), "w") as f:
        f.write("VOLUMES=%s\nBOOT=%s\nFLASH_DEVICES=%d\nFLASH_FAULTS=%s\nRUN=%s\nCWD=%s\nCOLLECT=%s\n" % (
            q(env["volumes"]), q(env["boot"]), env["devices"], q(env["flash_faults"]), q(env["run"]),
            q(env["cwd"]), q(COLLECT.format(o="/.armvm"))))
    initrd = os.path.join(work, "initramfs.cpio")
    cpio_newc(stage, initrd)
    outdisk = os.path.join(work, "out.img")
    with open(outdisk, "wb") as f:
        f.truncate(512 << 20)
    subprocess.run(["mkfs.ext2", "-q", "-F", "-L", "armvm-out", outdisk], check=True, capture_output=True)
    cmd = [QEMU, "-M", "virt", "-cpu", "cortex-a15", "-m", "512", "-nographic", "-no-reboot", "-net", "none",
           "-kernel", kernel, "-initrd", initrd,
           "-append", "console=ttyAMA0 panic=-1 quiet cryptomgr.notests rdinit=/init"]
    disks = [("out", outdisk)] + [(n, os.path.join(state, n + ".img")) for n in ("md0", "hda", "vexoboot2")
                                  if os.path.exists(os.path.join(state, n + ".img"))]
    for i, (serial, path) in enumerate(disks):
        cmd += ["-drive", "file=%s,format=raw,if=none,id=d%d,cache=unsafe" % (path, i),
                "-device", "virtio-blk-device,drive=d%d,serial=%s" % (i, serial)]
    with open(os.path.join(work, "console.log"), "wb") as con:
        try:
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=con, stderr=subprocess.STDOUT,
                           timeout=VM_TIME_LIMIT, check=False)
        except subprocess.TimeoutExpired:
            raise RuntimeError("the VM did not finish within %d s (console: %s)"
                               % (VM_TIME_LIMIT, os.path.join(work, "console.log")))
    outdir = os.path.join(work, "out")
    os.makedirs(outdir)
    r = run(["debugfs", "-R", "rdump / %s" % outdir, outdisk])
    got = {}
    for name in os.listdir(outdir):
        p = os.path.join(outdir, name)
        if os.path.isfile(p):
            with open(p, "rb") as f:
                got[name] = f.read()
    if not got:
        raise RuntimeError("the VM wrote no results (%s; console: %s)" % (r.stderr.strip(), os.path.join(work, "console.log")))
    if "fail" in got or "rc" not in got:
        raise RuntimeError("the VM run failed: %s\n%s" % (
            got.get("fail", b"no exit status").decode(errors="replace").strip(),
            got.get("stage2.log", b"").decode(errors="replace")[-2000:]))
    text = lambda n: got[n].decode(errors="replace") if n in got else None
    tars = {n[:-4]: got[n] for n in ("volume1.tar", "md0.tar", "vexoboot2.tar") if n in got}
    return results(int(got["rc"].decode().strip()), text("update.progress"), text("update.message"),
                   text("vexoupdate.log"), vm_syslog(text("syslog") or ""), got.get("flash.img"),
                   appl.Appliance.flash_log(types.SimpleNamespace(flash_log_path=os.path.join(outdir, "flash.log")))
                   if "flash.log" in got else None, tars,
                   os.path.join(armhf, "updater/updater"), text("vexo_install_flag"))


def compare(x86, arm):
    """[(item, identical, detail)]."""
    out = []
    for k in x86:
        a, b = x86[k], arm.get(k)
        detail = ""
        if a != b:
            if isinstance(a, dict) and isinstance(b, dict):
                diff = sorted(set(a) ^ set(b)) + sorted(p for p in set(a) & set(b) if a[p] != b[p])
                detail = "differ at %s" % ", ".join(map(str, diff[:6]))
            elif isinstance(a, list) and isinstance(b, list):
                n = next((i for i, (p, q) in enumerate(zip(a, b)) if p != q), min(len(a), len(b)))
                detail = "%d vs %d entries, first difference at %d: %r / %r" % (
                    len(a), len(b), n, a[n] if n < len(a) else None, b[n] if n < len(b) else None)
            else:
                detail = "%r / %r" % (a, b)
        out.append((k, a == b, detail))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--armhf-build", default=os.environ.get("VEXO_ARMHF_BUILD", os.path.join(TOP, "build-armhf")))
    ap.add_argument("--case", action="append", choices=sorted(CASES))
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    a = ap.parse_args()
    reason = appl.root_missing_reason()
    if reason:
        print("armvm: skipped: %s" % reason)
        return 0
    os.environ["VEXO_BUILD"] = os.path.abspath(a.build)
    os.environ.pop("VEXO_UPDATER", None)
    armhf = os.path.abspath(a.armhf_build)
    for rel in ("updater/updater", "tools/flashsim/vexo-flashsim", "tools/faultexec/vexo-faultexec",
                "tools/cksum/cksum", "tools/get_key_value/get_key_value"):
        if not os.path.exists(os.path.join(armhf, rel)):
            print("armvm: %s/%s is not built (tools/armhf.sh builds it)" % (armhf, rel))
            return 1
    cache = os.path.join(armhf, "armvm")
    try:
        ensure_qemu()
        kernel, mods = kernel_tree(cache)
        busybox = busybox_armhf(cache)
    except Skip as e:
        print("armvm: skipped: %s" % e)
        return 0
    va = appl.demo_tool()
    bad = 0
    for name in a.case or ["demo"]:
        case = CASES[name]
        work = tempfile.mkdtemp(prefix="vexo-armvm.%s." % name)
        try:
            pkgdir = os.path.join(work, "pkg")
            va.build_demo_package(pkgdir, case.boot, 0x20000)
            state, env, x86 = x86_case(va, case, work, pkgdir)
            arm = vm_case(case, work, state, env, kernel, mods, busybox, armhf)
            rows = compare(x86, arm)
            same = sum(1 for _, ok, _ in rows if ok)
            print("armvm: case %s: %d of %d items identical (x86_64 exit %s, ARM exit %s)"
                  % (name, same, len(rows), x86["exit status"], arm["exit status"]))
            for k, ok, detail in rows:
                print("  %-4s %-20s %s" % ("ok" if ok else "DIFF", k, detail))
            bad += same != len(rows)
        except (RuntimeError, appl.ApplianceError, subprocess.CalledProcessError) as e:
            print("armvm: case %s failed: %s" % (name, e))
            bad += 1
        finally:
            if a.keep:
                print("armvm: work directory %s" % work)
            else:
                shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(a.case or ["demo"]) - bad, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
