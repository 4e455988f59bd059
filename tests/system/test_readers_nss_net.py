"""The name-service switch as glibc reads it, and the network files as a
sourcing shell reads them, after the migration steps that edit them; the
inputs are written by hand."""

import os
import shutil
import subprocess

import pytest

from test_steps_sharing import INFO, NSS, failed_builds, make, migrate


def glibc_sources(tmp_path, text, database="passwd"):
    """The modules glibc loads, in order, to look up a name no source has
    under the nsswitch.conf `text` (bound over /etc/nsswitch.conf in a
    mount namespace of getent's own); "files" is built into glibc and
    loads nothing, so it is not listed."""
    if not shutil.which("getent") or not shutil.which("unshare"):
        pytest.skip("getent or unshare is not installed")
    conf = tmp_path / "nsswitch.conf"
    conf.write_text(text)
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                        'mount --bind "$1" /etc/nsswitch.conf && LD_DEBUG=libs exec getent "$2" no-such-name-x',
                        "sh", str(conf), database], capture_output=True, text=True, timeout=60)
    out = []
    for line in r.stderr.splitlines():
        if "find library=libnss_" in line:
            name = line.split("find library=libnss_", 1)[1].split(".so", 1)[0]
            if name not in out:
                out.append(name)
    return out


@pytest.mark.parametrize("info,before,after,loads", [
    # Criteria with blanks inside their brackets, a removed source takes
    # them along; glued criteria are read as glibc reads them.
    ({"ldapbinded": "yes"},
     "passwd:  files winbind [ UNAVAIL = return ] ldap\n"
     "shadow:  files winbind[NOTFOUND=return] ldap\n"
     "group:   files ldap  winbind\n",
     "passwd:  files ldap winbind\n"
     "shadow:  files ldap winbind\n"
     "group:   files ldap winbind\n",
     {"passwd": ["ldap", "winbind"], "shadow": ["ldap", "winbind"], "group": ["ldap", "winbind"]}),
    ({"domainjoined": "yes"},
     "passwd:\tfiles ldap[UNAVAIL=return] winbind\n"
     "shadow:\tfiles  \r\n"
     "group:\tfiles ldap\n",
     "passwd:\tfiles winbind ldap\n"
     "shadow:\tfiles winbind ldap  \r\n"
     "group:\tfiles winbind ldap\n",
     {"passwd": ["winbind", "ldap"], "shadow": ["winbind", "ldap"], "group": ["winbind", "ldap"]}),
], ids=["ldap_bound", "domain_joined"])
def test_nsswitch_read_by_glibc(appliance, tmp_path, info, before, after, loads):
    a = make(appliance, {NSS: "# by hand\n" + before + "hosts: files dns\n"}, info)
    for _ in range(2):
        migrate(a, 3157)
        assert 3157 not in failed_builds(a)
        text = a.read_text(NSS)
        assert text == "# by hand\n" + after + "hosts: files dns\n"
    for db, modules in loads.items():
        assert glibc_sources(tmp_path, text, db) == modules, db


@pytest.mark.parametrize("before", [
    "passwd: files winbind\ngroup: files winbind\n",
    "passwd: files winbind\n",
], ids=["no_shadow", "no_shadow_no_group"])
def test_nsswitch_without_database_lines(appliance, tmp_path, before):
    # glibc reads a missing shadow line as the passwd line.
    assert glibc_sources(tmp_path, before, "shadow") == ["winbind"]
    a = make(appliance, {NSS: before}, {"ldapbinded": "yes"})
    migrate(a, 3157)
    assert 3157 not in failed_builds(a)
    text = a.read_text(NSS)
    assert {db: glibc_sources(tmp_path, text, db) for db in ("passwd", "shadow", "group")} == {
        "passwd": ["ldap", "winbind"], "shadow": ["ldap", "winbind"], "group": ["ldap", "winbind"]}


# ------------------------------------------------------------ network files

IFCFG = "/etc/sysconfig/network-scripts/ifcfg-%s"


def sourced(host_path, names):
    """What a POSIX shell that sources the file ends up with."""
    script = '. "$1"; ' + "; ".join('printf "%%s\\n" "${%s-<unset>}"' % n for n in names)
    r = subprocess.run(["/bin/sh", "-c", script, "sh", host_path], capture_output=True, text=True, timeout=30,
                       env={"PATH": "/usr/bin:/bin"})
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return dict(zip(names, r.stdout.split("\n")))


def test_guest_bridge_file_sourced_by_a_shell(appliance):
    gbr = ("# guest bridge, edited by hand\nDEVICE=gbr\nIPADDR=192.168.9.1\nNETMASK=255.255.255.0\n"
           "ONBOOT=no\nIPADDR=192.168.9.1\n  NETMASK = 255.255.0.0\n")
    a = make(appliance, {IFCFG % "lbr0": "DEVICE=lbr0\nIPADDR=10.0.0.1\nNETMASK=255.255.255.0\n",
                         IFCFG % "gbr": gbr}, {"support_pci_wifi": "yes"})
    # The step's default information file of the factory settings.
    a.write("/etc.defaults/vexoinfo.conf", a.read_text("/etc.defaults/vexoinfo.conf") + 'support_pci_wifi="yes"\n')
    migrate(a, 3142)
    assert 3142 not in failed_builds(a)
    got = sourced(a.path(IFCFG % "gbr"), ["DEVICE", "IPADDR", "NETMASK", "ONBOOT"])
    assert got == {"DEVICE": "gbr", "IPADDR": "10.0.1.1", "NETMASK": "255.255.255.0", "ONBOOT": "no"}
    conf = a.read_text("/etc/dhcpd/dhcpd-gbr-gbr.conf")
    assert "dhcp-range=set:gbr,10.0.1.2,10.0.1.254,255.255.255.0,86400\n" in conf
    assert a.read_text(IFCFG % "gbr").startswith("# guest bridge, edited by hand\n")


# --------------------------------------------------------------- domain DNS

@pytest.mark.parametrize("value,ok,server", [
    ("2001:0db8:85a3:0000:0000:8a2e:0370:7334", True, "2001:0db8:85a3:0000:0000:8a2e:0370:7334"),
    ("10.0.0.53", True, "10.0.0.53"),
    ("x" * 80, False, None),
], ids=["ipv6_39_chars", "ipv4", "too_long"])
def test_domain_dns(appliance, value, ok, server):
    a = make(appliance, {"/etc/resolv.conf.static": "nameserver\t192.168.1.1\n"}, {"domain_dns": value})
    migrate(a, 2615)
    assert (2615 not in failed_builds(a)) == ok
    resolv = a.read_text("/etc/resolv.conf.static")
    if ok:
        assert resolv == "nameserver\t%s\n" % server
        assert "domain_dns" not in a.read_text(INFO)
    else:
        # Nothing is lost: the value stays for a firmware that can read it.
        assert resolv == "nameserver\t192.168.1.1\n"
        assert 'domain_dns="%s"\n' % value in a.read_text(INFO)
