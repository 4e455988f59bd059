"""The network and remote-access migration steps, run by the real updater in
migration mode inside the simulated appliance over small fixture trees."""

import os
import shutil
import subprocess

import pytest

UPDATER = "/usr/sbin/updater"
VERSION_FILE = "/root/VERSION.old"
NET = "/etc/sysconfig/network-scripts"
IFCFG_LBR0 = NET + "/ifcfg-lbr0"
IFCFG_GBR = NET + "/ifcfg-gbr"
DHCP_CONF = "/etc/dhcpd/dhcpd-gbr-gbr.conf"
DHCP_INFO = "/etc/dhcpd/dhcpd-gbr-gbr.info"
DDNS = "/etc/ddns.conf"
SERVICE_FILE = "/usr/vexo/etc/services.d/vexo_tftpsys.sc"
VPN_DIR = "/usr/vexo/etc/vexovpnclient/openvpn"
PLUGIN = "/lib/openvpn/openvpn-down-root.so /usr/vexo/etc.defaults/vexovpnclient/scripts/ip-down"
WIFI = {"support_pci_wifi": "yes"}


def make(appliance, files=None, vexoinfo=None):
    return appliance(boot="disk", md0_size=None, volumes=(), files=files or {}, vexoinfo=vexoinfo or {})


def migrate(a, build, event="before_service_start"):
    a.write(VERSION_FILE, 'buildnumber="%d"\n' % build)
    return a.run([UPDATER, "-c", event, "-p", VERSION_FILE])


def tree(a, top="/"):
    """{path: bytes or None (directory) or ('link', target)} below top."""
    out = {}
    base = a.path(top)
    for d, dirs, files in os.walk(base):
        for name in dirs + files:
            host = os.path.join(d, name)
            rel = "/" + os.path.relpath(host, a.path("/"))
            if rel.startswith(("/proc", "/dev", "/sys", "/tmp", "/lib", "/usr/lib", "/bin", "/sbin",
                               "/usr/bin", "/usr/sbin", "/var/log", "/root")):
                continue
            if os.path.islink(host):
                out[rel] = ("link", os.readlink(host))
            elif os.path.isdir(host):
                out[rel] = None
            else:
                with open(host, "rb") as f:
                    out[rel] = f.read()
    return out


def ran_versioned(a):
    """Builds of the versioned entries the runner announced."""
    prefix = "update config for version: "
    return [int(m.split(prefix, 1)[1]) for m in a.syslog_messages(3) if prefix in m]


# ------------------------------------------------------------ guest network

def gbr_ifcfg(ip, mask):
    # A new file holds the keys in the order of the string hash's slots.
    return ("DEVICE=gbr\nPRIMARY=gwlan\nTYPE=bridge\nLOCAL_LAN=yes\nIPADDR=%s\n"
            "BOOTPROTO=static\nNETMASK=%s\nONBOOT=no\n" % (ip, mask))


def gbr_dhcp(gw, start, end, mask):
    return ("interface=gbr\n"
            "dhcp-range=set:gbr,%s,%s,%s,86400\n"
            "dhcp-option=tag:gbr,option:router,%s\n"
            "dhcp-option=tag:gbr,option:dns-server,%s\n" % (start, end, mask, gw, gw))


GUEST_CASES = [
    # name, lbr0 file, other files, expected gbr address / range / mask
    ("slash24", "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n", {},
     ("10.0.1.1", "10.0.1.2", "10.0.1.254", "255.255.255.0")),
    ("slash16", "IPADDR=192.168.1.1\nNETMASK=255.255.0.0\n", {},
     ("192.169.0.1", "192.169.0.2", "192.169.255.254", "255.255.0.0")),
    # Automatic base: hexadecimal and octal numbers; the mask is written in
    # its canonical form.
    ("auto_base", "IPADDR=0xC0.0250.1.1\nNETMASK=0xff.0xff.0xff.0\n", {},
     ("192.168.2.1", "192.168.2.2", "192.168.2.254", "255.255.255.0")),
    ("slash30", "IPADDR=172.16.0.5\nNETMASK=255.255.255.252\n", {},
     ("172.16.0.9", "172.16.0.10", "172.16.0.10", "255.255.255.252")),
    # Only the DHCP configuration present: the step still runs and rewrites
    # both DHCP files.
    ("only_dhcp_conf", "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n", {DHCP_CONF: "stale\n"},
     ("10.0.1.1", "10.0.1.2", "10.0.1.254", "255.255.255.0")),
]


@pytest.mark.parametrize("name,lbr0,files,expected", GUEST_CASES, ids=[c[0] for c in GUEST_CASES])
def test_guest_net_creates_bridge_and_disabled_dhcp_server(appliance, name, lbr0, files, expected):
    gw, start, end, mask = expected
    a = make(appliance, dict({IFCFG_LBR0: lbr0}, **files), WIFI)
    r = migrate(a, 3142)
    assert r.returncode == 0, r
    assert a.read_text(DHCP_CONF) == gbr_dhcp(gw, start, end, mask)
    assert a.read_text(DHCP_INFO) == 'enable="no"\n'
    assert a.read_text(IFCFG_GBR) == gbr_ifcfg(gw, mask)
    assert a.read_text(IFCFG_LBR0) == lbr0
    assert 3142 in ran_versioned(a)
    # Safe to run again: nothing changes.
    before = tree(a)
    assert migrate(a, 3142).returncode == 0
    assert tree(a) == before


def test_guest_net_keeps_an_enabled_dhcp_server_on(appliance):
    a = make(appliance, {IFCFG_LBR0: "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n",
                         DHCP_INFO: 'enable="yes"\n'}, WIFI)
    assert migrate(a, 3142).returncode == 0
    assert a.read_text(DHCP_INFO) == 'enable="yes"\n'
    assert a.read_text(DHCP_CONF) == gbr_dhcp("10.0.1.1", "10.0.1.2", "10.0.1.254", "255.255.255.0")


def test_guest_net_updates_an_existing_bridge_file(appliance):
    old = "DEVICE=gbr\nIPADDR=1.2.3.4\nONBOOT=yes\n"
    a = make(appliance, {IFCFG_LBR0: "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n", IFCFG_GBR: old}, WIFI)
    assert migrate(a, 3142).returncode == 0
    assert a.read_text(IFCFG_GBR) == "DEVICE=gbr\nIPADDR=10.0.1.1\nONBOOT=yes\nNETMASK=255.255.255.0\n"
    assert not a.exists(IFCFG_GBR + ".saved")
    assert a.read_text(DHCP_INFO) == 'enable="no"\n'


NO_CHANGE_CASES = [
    # name, vexoinfo, lbr0 content (None: no file), other files, message
    ("loopback", WIFI, "IPADDR=127.0.0.1\nNETMASK=255.0.0.0\n", {}, None),
    ("no_ipaddr", WIFI, "NETMASK=255.255.255.0\n", {},
     "Failed to get key IPADDR from file /etc/sysconfig/network-scripts/ifcfg-lbr0."),
    ("no_lbr0", WIFI, None, {},
     "Failed to get key NETMASK from file /etc/sysconfig/network-scripts/ifcfg-lbr0."),
    ("class_e", WIFI, "IPADDR=224.0.0.1\nNETMASK=255.255.255.0\n", {}, None),
    ("octet_too_big", WIFI, "IPADDR=10.0.0.256\nNETMASK=255.255.255.0\n", {}, None),
    ("five_numbers", WIFI, "IPADDR=10.0.0.1.1\nNETMASK=255.255.255.0\n", {}, None),
    ("mask_gap", WIFI, "IPADDR=10.0.0.1\nNETMASK=255.0.255.0\n", {}, None),
    ("mask_zero", WIFI, "IPADDR=10.0.0.1\nNETMASK=0.0.0.0\n", {}, None),
    ("bad_octal", WIFI, "IPADDR=10.0.0.09\nNETMASK=255.255.255.0\n", {}, None),
    # A /31 or /32 has no room for a gateway and a lease.
    ("slash31", WIFI, "IPADDR=10.0.0.1\nNETMASK=255.255.255.254\n", {},
     "Failed to get dhcp config value of Guest Net"),
    ("no_wifi", {}, "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n", {}, None),
    ("already_done", WIFI, "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n",
     {DHCP_CONF: "old conf\n", IFCFG_GBR: "DEVICE=gbr\n"}, None),
]


@pytest.mark.parametrize("name,vexoinfo,lbr0,files,message", NO_CHANGE_CASES, ids=[c[0] for c in NO_CHANGE_CASES])
def test_guest_net_changes_nothing(appliance, name, vexoinfo, lbr0, files, message):
    files = dict(files)
    files[NET] = None
    if lbr0 is not None:
        files[IFCFG_LBR0] = lbr0
    a = make(appliance, files, vexoinfo)
    before = tree(a, "/etc")
    r = migrate(a, 3142)
    assert r.returncode == 0
    assert tree(a, "/etc") == before
    if message:
        assert a.syslog_contains(message)
    assert not a.syslog_contains("Failed to get dhcp config value of Guest Net") or name == "slash31"


def test_guest_net_files_are_read_by_their_peers(appliance, tmp_path):
    a = make(appliance, {IFCFG_LBR0: "IPADDR=192.168.1.1\nNETMASK=255.255.0.0\n"}, WIFI)
    assert migrate(a, 3142).returncode == 0
    # A POSIX shell sourcing the interface file reads every value back as written.
    text = a.read_text(IFCFG_GBR)
    pairs = [line.split("=", 1) for line in text.splitlines()]
    script = ". %s && printf '%%s\\n' %s" % (IFCFG_GBR, " ".join('"$%s"' % k for k, _ in pairs))
    r = a.sh(script)
    assert r.returncode == 0 and r.stdout.splitlines() == [v for _, v in pairs]
    # dnsmasq accepts the DHCP server configuration.
    dnsmasq = shutil.which("dnsmasq") or ("/usr/sbin/dnsmasq" if os.path.exists("/usr/sbin/dnsmasq") else None)
    if not dnsmasq:
        pytest.skip("dnsmasq is not installed (Debian package dnsmasq-base, tools/setup.sh)")
    conf = tmp_path / "dhcpd-gbr-gbr.conf"
    conf.write_bytes(a.read(DHCP_CONF))
    r = subprocess.run([dnsmasq, "--test", "--conf-file=%s" % conf], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "syntax check OK" in r.stderr
