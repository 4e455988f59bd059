"""What `cmake --install` puts into a firmware root, and a program from
outside the tree built against that root through pkg-config and through
find_package, run (armhf under qemu-arm)."""

import glob
import os
import subprocess

import pytest

from install_util import ARCHES, TOP, elf_machine, runner

CONSUMER = os.path.join(TOP, "tests", "install", "consumer")


def test_firmware_root_layout(installed):
    arch, root = installed
    triplet, machine = ARCHES[arch][1], ARCHES[arch][2]
    # The updater starts cksum and get_key_value by these absolute paths.
    # The crontab lines of the scheduled tasks start their runner by its path too.
    for prog in ("usr/sbin/updater", "usr/bin/cksum", "bin/get_key_value", "usr/bin/vexo-pkginfo",
                 "usr/vexo/bin/vexoschedtask"):
        path = os.path.join(root, prog)
        assert os.access(path, os.X_OK), prog
        assert elf_machine(path) == machine, prog
    with open(os.path.join(TOP, "migration/data/texts/enu/events"), "rb") as f:
        events = f.read()
    with open(os.path.join(root, "usr/vexo/vexosdk/texts/enu/events"), "rb") as f:
        assert f.read() == events
    libdir = os.path.join(root, "usr/lib", triplet)
    for lib in ("core", "platform", "storage", "sdk", "sched"):
        path = os.path.join(libdir, "vexo", "lib%s.a" % lib)
        with open(path, "rb") as f:
            assert f.read(8) == b"!<arch>\n", path
    headers = sorted(os.path.basename(p) for p in glob.glob(os.path.join(root, "usr/include/vexo/*.h")))
    wanted = sorted(os.path.basename(p) for p in glob.glob(os.path.join(TOP, "include", "*.h"))
                    if not os.path.basename(p).startswith("updt_"))
    assert headers == wanted
    for f in ("pkgconfig/vexo.pc", "cmake/Vexo/VexoConfig.cmake", "cmake/Vexo/VexoConfigVersion.cmake"):
        assert os.path.isfile(os.path.join(libdir, f)), f
    for page in ("man8/updater.8", "man1/vexo-pkginfo.1", "man1/vexo-mkpkg.1", "man1/vexo-appliance.1"):
        assert os.path.isfile(os.path.join(root, "usr/share/man", page)), page
    # Nothing of the build tree or of the simulated appliance is installed.
    found = [os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names]
    assert not [p for p in found if "flashsim" in p or "faultexec" in p or "test" in os.path.basename(p)], found


def cross_env(arch):
    env = dict(os.environ)
    if arch == "armhf":
        env["PKG_CONFIG_LIBDIR"] = "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig"
    return env


def run_consumer(arch, exe, tmp_path):
    data = tmp_path / "settings.conf"
    data.write_text("# written by hand\nmodel=\"old\"\n")
    r = subprocess.run(runner(arch) + [str(exe), str(data)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "unique=vexo_consumer (" in r.stdout
    assert "sorted=Alpha,beta,zeta (0)" in r.stdout
    assert "fis=zImage 0x50040000 0x200000 raw[16]=0x00" in r.stdout
    text = data.read_text()
    assert text.startswith("# written by hand\nmodel=\"old\"\n") and 'unique="vexo_consumer"' in text


def test_consumer_through_pkg_config(installed, tmp_path):
    arch, root = installed
    triplet = ARCHES[arch][1]
    env = cross_env(arch)
    pcdir = os.path.join(root, "usr/lib", triplet, "pkgconfig")
    env["PKG_CONFIG_PATH"] = pcdir
    if arch == "armhf":
        env["PKG_CONFIG_LIBDIR"] = pcdir + ":" + env["PKG_CONFIG_LIBDIR"]
    static = ["--static"] if arch == "armhf" else []
    flags = subprocess.run(["pkg-config"] + static + ["--cflags", "--libs", "vexo"], env=env, check=True,
                           capture_output=True, text=True).stdout.split()
    # The prefix comes from where the file lies: the root, not the real /usr.
    includes = [os.path.normpath(f[2:]) for f in flags if f.startswith("-I")]
    assert os.path.join(root, "usr/include/vexo") in includes, flags
    exe = tmp_path / "consumer"
    cxx = ["g++"]
    extra = []
    if arch == "armhf":
        dbroot = os.path.join(ARCHES[arch][0], "libdb-armhf", "usr/lib", triplet)
        cxx = ["arm-linux-gnueabihf-g++", "-static"]
        extra = ["-L" + dbroot]
    subprocess.run(cxx + ["-std=c++20", "-o", str(exe), os.path.join(CONSUMER, "main.cpp")] + extra + flags,
                   check=True, capture_output=True, text=True)
    assert elf_machine(exe) == ARCHES[arch][2]
    run_consumer(arch, exe, tmp_path)


def test_consumer_through_find_package(installed, tmp_path):
    arch, root = installed
    triplet = ARCHES[arch][1]
    args = ["-DVexo_DIR=%s" % os.path.join(root, "usr/lib", triplet, "cmake", "Vexo")]
    if arch == "armhf":
        args += ["-DCMAKE_TOOLCHAIN_FILE=%s" % os.path.join(TOP, "cmake", "armhf.cmake"),
                 "-DVEXO_ARMHF_DB_ROOT=%s" % os.path.join(ARCHES[arch][0], "libdb-armhf"),
                 "-DCONSUMER_STATIC=ON"]
    build = tmp_path / "build"
    r = subprocess.run(["cmake", "-S", CONSUMER, "-B", str(build)] + args, capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    r = subprocess.run(["cmake", "--build", str(build)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    exe = build / "consumer"
    assert elf_machine(exe) == ARCHES[arch][2]
    run_consumer(arch, exe, tmp_path)


def test_package_version_is_checked(installed, tmp_path):
    """find_package refuses a major version the installed package is not."""
    arch, root = installed
    if arch == "armhf":
        pytest.skip("the version check is the same file on both")
    src = tmp_path / "src"
    src.mkdir()
    (src / "CMakeLists.txt").write_text("cmake_minimum_required(VERSION 3.25)\nproject(p LANGUAGES CXX)\n"
                                        "find_package(Vexo 99 REQUIRED)\n")
    r = subprocess.run(["cmake", "-S", str(src), "-B", str(tmp_path / "b"),
                        "-DVexo_DIR=%s" % os.path.join(root, "usr/lib", ARCHES[arch][1], "cmake", "Vexo")],
                       capture_output=True, text=True)
    assert r.returncode != 0 and "version: %s" % "4.2.0" in r.stdout + r.stderr
