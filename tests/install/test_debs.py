"""The Debian packages of both builds: lintian finds no error, the control
fields are right for the architecture, and each runtime package installs
with dpkg into a fresh root holding only the packages it depends on, where
its programs run (armhf under qemu-arm) and its removal puts back what it
diverted."""

import os
import re
import shutil
import subprocess
import zlib

import pytest

from install_util import ARCHES, TOP, build_of, runner

MKDEB = os.path.join(TOP, "tools", "debian", "vexo-mkdeb")
USAGE = "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]"


@pytest.fixture(scope="module", params=sorted(ARCHES))
def debs(request, tmp_path_factory):
    arch = request.param
    build = build_of(arch)
    out = tmp_path_factory.mktemp("debs-" + arch)
    r = subprocess.run([MKDEB, "--build", build, "--arch", ARCHES[arch][3], "--out", str(out)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    runtime, dev = r.stdout.split()
    return arch, build, runtime, dev


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True, text=True).stdout.strip()


def depends_names(text):
    return [re.split(r"[\s(:]", alt.strip())[0] for d in text.split(",") if d.strip() for alt in d.split("|")][::1]


def test_lintian_finds_no_error(debs):
    _, _, runtime, dev = debs
    if not shutil.which("lintian"):
        pytest.skip("lintian is not installed (tools/setup.sh installs it)")
    r = subprocess.run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", runtime, dev],
                       capture_output=True, text=True)
    errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
    assert r.returncode == 0 and not errors, r.stdout + r.stderr


def test_control_fields(debs):
    arch, _, runtime, dev = debs
    debarch = ARCHES[arch][3]
    assert field(runtime, "Package") == "vexo-updater" and field(dev, "Package") == "vexo-updater-dev"
    for deb in (runtime, dev):
        assert field(deb, "Architecture") == debarch
        assert field(deb, "Version") == field(runtime, "Version")
    names = depends_names(field(runtime, "Depends"))
    if arch == "armhf":
        assert names == []          # static programs
    else:
        # What the dynamic programs load, by package.
        assert {"libc6", "libstdc++6", "libicu72", "zlib1g"} <= set(names), names
    assert set(depends_names(field(dev, "Depends"))) == {"libicu-dev", "libdb5.3-dev"}
    listing = subprocess.run(["dpkg-deb", "-c", dev], check=True, capture_output=True, text=True).stdout
    triplet = ARCHES[arch][1]
    for path in ("usr/include/vexo/vlibc_file.h", "usr/lib/%s/vexo/libcore.a" % triplet,
                 "usr/lib/%s/pkgconfig/vexo.pc" % triplet, "usr/lib/%s/cmake/Vexo/VexoConfig.cmake" % triplet):
        assert "./" + path in listing, path


def dependency_debs(build, debarch, names):
    """The packages named, for debarch, downloaded once into the build tree."""
    cache = os.path.join(build, "deb-deps")
    os.makedirs(cache, exist_ok=True)
    paths = []
    for n in names:
        found = [f for f in os.listdir(cache) if f.startswith(n + "_") and f.endswith("_%s.deb" % debarch)]
        if not found:
            r = subprocess.run(["apt-get", "download", "-qq", "%s:%s" % (n, debarch)], cwd=cache,
                               capture_output=True, text=True)
            if r.returncode != 0:
                pytest.skip("cannot download %s:%s: %s" % (n, debarch, r.stderr.strip()))
            found = [f for f in os.listdir(cache) if f.startswith(n + "_") and f.endswith("_%s.deb" % debarch)]
        paths.append(os.path.join(cache, sorted(found)[-1]))
    return paths


def fresh_root(path, dep_debs):
    """A root with a dpkg database in which exactly dep_debs are unpacked
    and recorded as installed."""
    admin = os.path.join(path, "var/lib/dpkg")
    for d in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, d))
    for d in ("tmp", "var/log", "usr/bin"):
        os.makedirs(os.path.join(path, d), exist_ok=True)
    open(os.path.join(admin, "available"), "w").close()
    stanzas = []
    for deb in dep_debs:
        subprocess.run(["dpkg-deb", "-x", deb, path], check=True)
        control = subprocess.run(["dpkg-deb", "-f", deb], check=True, capture_output=True, text=True).stdout
        lines = [l for l in control.splitlines() if l]
        stanzas.append("\n".join(lines[:1] + ["Status: install ok installed"] + lines[1:]) + "\n")
    with open(os.path.join(admin, "status"), "w") as f:
        f.write("\n".join(stanzas))


def dpkg(root, *args):
    # The maintainer scripts run outside the root (it has no shell); dpkg
    # passes DPKG_ROOT, which dpkg-divert honours.
    return subprocess.run(["dpkg", "--root=%s" % root, "--force-script-chrootless", "--log=/dev/null"] + list(args),
                          capture_output=True, text=True)


def in_root(arch, root, argv):
    prefix = []
    if arch == "armhf":
        shutil.copy(runner(arch)[0], os.path.join(root, "usr/bin/qemu-arm-static"))
        prefix = ["/usr/bin/qemu-arm-static"]
    return subprocess.run(["chroot", root] + prefix + argv, capture_output=True, timeout=120)


def test_install_into_fresh_root_and_run(debs, tmp_path):
    arch, build, runtime, dev = debs
    if arch == "armhf":
        runner(arch)
    if os.geteuid() != 0:
        pytest.skip("needs root (chroot)")
    debarch = ARCHES[arch][3]
    root = str(tmp_path / "root")
    fresh_root(root, dependency_debs(build, debarch, depends_names(field(runtime, "Depends"))))
    if arch == "armhf":
        # dpkg itself is this machine's: the root takes armhf as an
        # architecture of its own.
        assert dpkg(root, "--add-architecture", "armhf").returncode == 0
    # A cksum of someone else's at the path: kept aside while ours is there.
    with open(os.path.join(root, "usr/bin/cksum"), "w") as f:
        f.write("#!/bin/sh\necho theirs\n")

    r = dpkg(root, "-i", runtime)
    assert r.returncode == 0, r.stdout + r.stderr
    r = dpkg(root, "--force-depends", "-i", dev)   # its Depends are build tools, not in this root
    assert r.returncode == 0, r.stdout + r.stderr
    status = dpkg(root, "-s", "vexo-updater", "vexo-updater-dev").stdout
    assert status.count("Status: install ok installed") == 2, status
    with open(os.path.join(root, "usr/bin/cksum.coreutils")) as f:
        assert "theirs" in f.read()

    r = in_root(arch, root, ["/usr/sbin/updater", "-h"])
    assert r.returncode == 0, r.stderr
    assert USAGE in r.stdout.decode()
    with open(os.path.join(root, "tmp/update.progress")) as f:
        assert f.read().startswith("A:0:")
    with open(os.path.join(root, "var/log/vexoupdate.log")) as f:
        assert f.read().endswith("\tStart of the update...\n")

    events = os.path.join(root, "usr/vexo/vexosdk/texts/enu/events")
    with open(events, "rb") as f:
        data = f.read()
    r = in_root(arch, root, ["/usr/bin/cksum", "-o", "3", "/usr/vexo/vexosdk/texts/enu/events"])
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode().split()[:2] == [str(zlib.crc32(data)), str(len(data))]
    with open(os.path.join(root, "tmp/info.conf"), "w") as f:
        f.write('unique="vexo_88f6281_vs210"\n')
    r = in_root(arch, root, ["/bin/get_key_value", "/tmp/info.conf", "unique"])
    assert r.returncode == 0 and r.stdout.decode().strip() == "vexo_88f6281_vs210", r.stdout + r.stderr

    # The task runner loads in the root too (no task given: its usage, 2).
    r = in_root(arch, root, ["/usr/vexo/bin/vexoschedtask"])
    assert r.returncode == 2 and b"--run" in r.stdout + r.stderr, r.stdout + r.stderr

    # The inspection tool reads a package there, and refuses one without VERSION.
    os.makedirs(os.path.join(root, "tmp/pkg"))
    r = in_root(arch, root, ["/usr/bin/vexo-pkginfo", "/tmp/pkg"])
    assert r.returncode == 7 and b"error_read_patch_ver" in r.stdout, r.stdout + r.stderr

    r = dpkg(root, "-r", "vexo-updater-dev", "vexo-updater")
    assert r.returncode == 0, r.stdout + r.stderr
    assert not os.path.exists(os.path.join(root, "usr/sbin/updater"))
    assert not os.path.exists(os.path.join(root, "usr/bin/cksum.coreutils"))
    with open(os.path.join(root, "usr/bin/cksum")) as f:
        assert "theirs" in f.read()
