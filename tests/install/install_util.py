"""Firmware roots made by `cmake --install` from the x86_64 build and the
armhf cross build, shared by the install and Debian package tests."""

import os
import shutil
import subprocess

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARCHES = {
    # name: (build dir, library architecture, ELF machine, Debian architecture)
    "x86_64": (os.environ.get("VEXO_BUILD", os.path.join(TOP, "build")), "x86_64-linux-gnu", 62, "amd64"),
    "armhf": (os.environ.get("VEXO_ARMHF_BUILD", os.path.join(TOP, "build-armhf")), "arm-linux-gnueabihf", 40,
              "armhf"),
}
QEMU_ARM = "/usr/bin/qemu-arm-static"


def build_of(arch):
    build = ARCHES[arch][0]
    if not os.path.isfile(os.path.join(build, "updater", "updater")):
        pytest.skip("%s build not found in %s (tools/armhf.sh makes the armhf one)" % (arch, build))
    return build


def install_root(build, dest, component=None):
    """`cmake --install BUILD --prefix /usr` into DESTDIR=dest."""
    cmd = ["cmake", "--install", build, "--prefix", "/usr"]
    if component:
        cmd += ["--component", component]
    subprocess.run(cmd, env=dict(os.environ, DESTDIR=dest), check=True, stdout=subprocess.DEVNULL)


def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    assert head[:4] == b"\x7fELF", path
    return int.from_bytes(head[18:20], "little")


def runner(arch):
    """Prefix that runs a program of arch on this machine."""
    if arch == "armhf":
        if not os.access(QEMU_ARM, os.X_OK):
            pytest.skip("qemu-user-static is not installed")
        return [QEMU_ARM]
    return []


@pytest.fixture(scope="session", params=sorted(ARCHES))
def installed(request, tmp_path_factory):
    """(arch, root) of a firmware root installed from that arch's build."""
    arch = request.param
    build = build_of(arch)
    root = str(tmp_path_factory.mktemp("root-" + arch))
    install_root(build, root)
    yield arch, root
    shutil.rmtree(root, ignore_errors=True)
