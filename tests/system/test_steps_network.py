"""The network and remote-access migration steps, run by the real updater in
migration mode inside the simulated appliance over small fixture trees."""

import os
import shutil
import subprocess
import time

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


def failed_builds(a):
    """Builds of the versioned entries the runner reported as failed."""
    prefix = "failed to exec "
    return [int(m.split(prefix, 1)[1]) for m in a.syslog_messages(3) if m.startswith("libconfigupdate:")
            and prefix in m]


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
    migrate(a, 3142)
    assert 3142 not in failed_builds(a)
    assert a.read_text(DHCP_CONF) == gbr_dhcp(gw, start, end, mask)
    assert a.read_text(DHCP_INFO) == 'enable="no"\n'
    assert a.read_text(IFCFG_GBR) == gbr_ifcfg(gw, mask)
    assert a.read_text(IFCFG_LBR0) == lbr0
    assert 3142 in ran_versioned(a)
    # Safe to run again: nothing changes.
    before = tree(a)
    migrate(a, 3142)
    assert tree(a) == before


def test_guest_net_keeps_an_enabled_dhcp_server_on(appliance):
    a = make(appliance, {IFCFG_LBR0: "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n",
                         DHCP_INFO: 'enable="yes"\n'}, WIFI)
    migrate(a, 3142)
    assert 3142 not in failed_builds(a)
    assert a.read_text(DHCP_INFO) == 'enable="yes"\n'
    assert a.read_text(DHCP_CONF) == gbr_dhcp("10.0.1.1", "10.0.1.2", "10.0.1.254", "255.255.255.0")


def test_guest_net_updates_an_existing_bridge_file(appliance):
    old = "DEVICE=gbr\nIPADDR=1.2.3.4\nONBOOT=yes\n"
    a = make(appliance, {IFCFG_LBR0: "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n", IFCFG_GBR: old}, WIFI)
    migrate(a, 3142)
    assert 3142 not in failed_builds(a)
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
    # The next subnet would be loopback or multicast.
    ("next_is_loopback", WIFI, "IPADDR=126.255.255.1\nNETMASK=255.255.255.0\n", {},
     "Failed to get dhcp config value of Guest Net"),
    ("next_is_multicast", WIFI, "IPADDR=223.255.255.1\nNETMASK=255.255.255.0\n", {},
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
    migrate(a, 3142)
    assert 3142 not in failed_builds(a)
    assert tree(a, "/etc") == before
    if message:
        assert a.syslog_contains(message)
    if not message:
        assert not a.syslog_contains("Failed to get dhcp config value of Guest Net")


def test_guest_net_files_are_read_by_their_peers(appliance, tmp_path):
    a = make(appliance, {IFCFG_LBR0: "IPADDR=192.168.1.1\nNETMASK=255.255.0.0\n"}, WIFI)
    migrate(a, 3142)
    assert 3142 not in failed_builds(a)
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


# ---------------------------------------------------------------- host name

INITCTL = "#!/bin/sh\necho \"$@\" > /root/initctl.args\n"


@pytest.mark.parametrize("name", ["nas-01", "a;touch /tmp/pwned;b", "$(touch /tmp/pwned)"])
def test_hostname_written_and_applied(appliance, name):
    a = make(appliance, {"/etc/sysconfig/network": "NETWORKING=yes\nHOSTNAME=%s\n" % name})
    a.write("/sbin/initctl", INITCTL, mode=0o755)
    a.write("/usr/sbin/syslog-ng", "#!/bin/sh\n", mode=0o755)
    migrate(a, 3738, "before_network_start")
    assert 3738 in ran_versioned(a) and 3738 not in failed_builds(a)
    assert a.read_text("/etc/hostname") == name + "\n"
    # Set in the appliance's own UTS namespace, read back with hostname(1).
    assert a.run(["/bin/hostname"]).stdout == name + "\n"
    assert a.read_text("/root/initctl.args") == "reload syslog-ng\n"
    assert not a.exists("/tmp/pwned")
    assert os.uname().nodename != name


def test_hostname_without_syslog_ng_skips_the_reload(appliance):
    a = make(appliance, {"/etc/sysconfig/network": "HOSTNAME=nas-02\n"})
    a.write("/sbin/initctl", INITCTL, mode=0o755)
    migrate(a, 3738, "before_network_start")
    assert a.run(["/bin/hostname"]).stdout == "nas-02\n"
    assert not a.exists("/root/initctl.args")


@pytest.mark.parametrize("network,message", [
    ("NETWORKING=yes\n", "failed to get HOSTNAME from /etc/sysconfig/network[0x2000 "),
    (None, "failed to get HOSTNAME from /etc/sysconfig/network[0x0900 "),
    # A leading '-' would be an option of hostname (-F reads the name from a file).
    ("HOSTNAME=-F/etc/passwd\n", "failed to exec /bin/hostname -F/etc/passwd[0x0D00 "),
])
def test_hostname_failures(appliance, network, message):
    files = {"/etc/sysconfig/network": network} if network else {}
    a = make(appliance, files)
    before = a.run(["/bin/hostname"]).stdout
    migrate(a, 3738, "before_network_start")
    assert a.syslog_contains(message)
    assert 3738 in failed_builds(a)
    assert a.run(["/bin/hostname"]).stdout == before
    if network is None or "HOSTNAME" not in network:
        assert a.read_text("/etc/hostname") == "vexo-appliance\n"


def test_hostname_unwritable_etc_hostname(appliance):
    a = make(appliance, {"/etc/sysconfig/network": "HOSTNAME=nas-03\n"})
    a.remove("/etc/hostname")
    os.mkdir(a.path("/etc/hostname"))
    migrate(a, 3738, "before_network_start")
    assert a.syslog_contains("failed to write /etc/hostname [")
    assert 3738 in failed_builds(a)
    assert a.run(["/bin/hostname"]).stdout != "nas-03\n"


# ---------------------------------------------------------------- DNS server

@pytest.mark.parametrize("value,resolv,fails", [
    ("8.8.8.8", "nameserver\t8.8.8.8\n", False),
    ("2001:db8::53", "nameserver\t2001:db8::53\n", False),
    ("8.8.8.8\toptions debug", None, True),
    ("010.8.8.8", None, True),
    ("dns.example.com", None, True),
    ("1" * 40, None, True),
    (None, None, False),
])
def test_domain_dns(appliance, value, resolv, fails):
    info = {"unique": "vexo_88f6281_vs210"}
    if value is not None:
        info["domain_dns"] = value
    a = make(appliance, vexoinfo=info)
    migrate(a, 2615)
    assert a.read_text("/etc/resolv.conf.static") == resolv
    assert "domain_dns" not in a.read_text("/etc/vexoinfo.conf")
    assert 'unique="vexo_88f6281_vs210"' in a.read_text("/etc/vexoinfo.conf")
    # Both 2615 entries log the same build: only ours can fail here.
    assert (2615 in failed_builds(a)) == fails
    assert 2615 in ran_versioned(a)


# --------------------------------------------------------------------- DDNS

@pytest.mark.parametrize("content,expected", [
    ("[Vexonic]\n\tusername=u1\n\tenable=yes\n[Other]\n\tusername=u3\n",
     "[Vexonic]\n\tenable=yes\n\tusername=u1\n\tenable_heartbeat=yes\n[Other]\n\tusername=u3\n"),
    ("[Vexonic]\n[Other]\n\tusername=u3\n", None),
    ("[Other]\n\tusername=u3\n", None),
    (None, None),
])
def test_ddns_heartbeat(appliance, content, expected):
    a = make(appliance, {DDNS: content} if content else {})
    migrate(a, 2636)
    assert a.read_text(DDNS) == (expected or content)
    migrate(a, 2636)
    assert a.read_text(DDNS) == (expected or content)


@pytest.mark.parametrize("content,expected,message", [
    ("[Vexonic]\n\tusername=u1\n[www.dnspod.com]\n\tprovider=www.dnspod.com\n\tlogin=u2\n# note\n[Other]\n\ta=b\n",
     "[Vexonic]\n\tusername=u1\n[www.dnspod.cn]\n\tlogin=u2\n\tprovider=www.dnspod.cn\n# note\n[Other]\n\ta=b\n",
     "UpdateDDNSConfDNSPod: rename section to [www.dnspod.cn] Success"),
    ("[www.dnspod.com]\n\tlogin=old\n[www.dnspod.cn]\n\tlogin=new\n", None, None),
    ("[Other]\n\ta=b\n", None, None),
])
def test_ddns_dnspod_section_renamed(appliance, content, expected, message):
    a = make(appliance, {DDNS: content})
    migrate(a, 3744)
    assert a.read_text(DDNS) == (expected or content)
    if message:
        assert any(r.priority == 6 and message in r.message for r in a.syslog())
    else:
        assert not a.syslog_contains("UpdateDDNSConfDNSPod", priority=None)
    migrate(a, 3744)
    assert a.read_text(DDNS) == (expected or content)


def test_ddns_passwords_encrypted_never_logged(appliance):
    content = ("[Vexonic]\n\tusername=u1\n\tpasswd=Secret-One\n[DynDNS]\n\tpasswd=pw2\n\tusername=u2\n"
               "[NoIP]\n\tusername=u3\n")
    a = make(appliance, {DDNS: content})
    migrate(a, 3798)
    assert 3798 in ran_versioned(a) and 3798 not in failed_builds(a)
    text = a.read_text(DDNS)
    assert "Secret-One" not in text and "pw2" not in text
    values = [line.split("=", 1)[1] for line in text.splitlines() if line.startswith("\tpasswd=")]
    # Scrambled text of the same length, base64 coded.
    assert [len(v) for v in values] == [16, 4]
    assert "[NoIP]\n\tusername=u3\n" in text
    for r in a.syslog():
        assert "Secret-One" not in r.message and "pw2" not in r.message


# ------------------------------------------------------------ TFTP service

TFTP_FILE = ('[TFTP]\ntitle="TFTP"\ndst.ports="69/udp"\ndesc_key="firewall:firewall_service_desc_tftp"\n'
             'src.ports="1:65535/udp"\nport_forward="yes"\ntitle_key="firewall:firewall_service_opt_tftp"\n'
             'desc="TFTP"\n')


def test_tftp_service_registered_once(appliance):
    a = make(appliance)
    migrate(a, 3174)
    assert a.read_text(SERVICE_FILE) == TFTP_FILE
    migrate(a, 3174)
    assert a.read_text(SERVICE_FILE) == TFTP_FILE
    # Build 3174 also moves the power-off job, which this bare appliance
    # lacks: the service step's own failure message tells its outcome.
    assert not a.syslog_contains("set section fail!")


def test_tftp_service_keeps_other_services_and_replaces_its_own(appliance):
    other = '[SSH]\ntitle="SSH"\ndst.ports="22/tcp"\n'
    a = make(appliance, {SERVICE_FILE: '[TFTP]\ntitle="old"\ndst.ports="70/tcp"\n' + other + '[TFTP]\n# kept\n'})
    migrate(a, 3174)
    assert a.read_text(SERVICE_FILE) == TFTP_FILE + other + "# kept\n"


def test_tftp_service_directory_cannot_be_made(appliance):
    a = make(appliance, {"/usr/vexo/etc/services.d": "a file\n"})
    migrate(a, 3174)
    assert a.syslog_contains("failed to mkdir /usr/vexo/etc/services.d/")
    assert a.syslog_contains("set section fail! (vexo_tftpsys.sc, ")
    assert 3174 in failed_builds(a)
    assert a.read_text("/usr/vexo/etc/services.d") == "a file\n"


# -------------------------------------------------------------------- IPsec

@pytest.mark.parametrize("before,after", [
    ({"/usr/local/sbin/ipsec": "prog", "/usr/local/lib/ipsec/a.so": "lib", "/usr/local/libexec/ipsec/pluto": "x"},
     {"/usr/sbin/ipsec": "prog", "/usr/vexo/ipsec/lib/a.so": "lib", "/usr/vexo/ipsec/libexec/pluto": "x"}),
    ({"/usr/sbin/ipsec": "new", "/usr/local/sbin/ipsec": "old", "/usr/vexo/ipsec/lib/b.so": "new",
      "/usr/local/lib/ipsec/a.so": "old", "/usr/local/libexec/ipsec/pluto": "x"},
     {"/usr/sbin/ipsec": "new", "/usr/vexo/ipsec/lib/b.so": "new", "/usr/vexo/ipsec/libexec/pluto": "x"}),
    ({}, {"/usr/vexo/ipsec": None}),
])
def test_ipsec_path(appliance, before, after):
    a = make(appliance, before)
    migrate(a, 3768)
    for p, data in after.items():
        if data is None:
            assert os.path.isdir(a.path(p))
        else:
            assert a.read_text(p) == data
    for p in ("/usr/local/sbin/ipsec", "/usr/local/lib/ipsec", "/usr/local/libexec/ipsec"):
        assert not a.exists(p)
    snapshot = tree(a, "/usr/vexo/ipsec")
    migrate(a, 3768)
    assert tree(a, "/usr/vexo/ipsec") == snapshot


# ------------------------------------------------------------------ OpenVPN

def test_openvpn_plugin(appliance):
    # The directory path is 35 characters: with the '/', a 63-character name
    # fills the 100-byte path buffer.
    fits = "ovpn_" + "f" * 53 + ".conf"
    assert len(VPN_DIR) + 1 + len(fits) == 99
    too_long = fits[:-5] + "X.conf"
    files = {
        VPN_DIR + "/ovpn_1.conf": "name=vpn1\nplugin=old\n",
        VPN_DIR + "/ovpn_2.conf": "name=vpn2\n",
        VPN_DIR + "/ovpn_1.txt": "plugin=old\n",
        VPN_DIR + "/client_o1": "client\ndev tun\nplugin /old/down.so\nverb 3\n",
        VPN_DIR + "/client_o2": "client\n# plugin in a comment\n",
        VPN_DIR + "/other": "plugin old\n",
        VPN_DIR + "/" + fits: "name=fits\n",
        VPN_DIR + "/" + too_long: "name=long\n",
        "/root/target": "plugin keep\n",
    }
    a = make(appliance, files)
    os.symlink("/root/target", a.path(VPN_DIR + "/client_o3"))
    migrate(a, 3790)
    expected = dict(files)
    expected[VPN_DIR + "/ovpn_1.conf"] = "name=vpn1\nplugin=%s\n" % PLUGIN
    expected[VPN_DIR + "/ovpn_2.conf"] = "name=vpn2\nplugin=%s\n" % PLUGIN
    expected[VPN_DIR + "/client_o1"] = "client\ndev tun\nplugin %s\nverb 3\n" % PLUGIN
    expected[VPN_DIR + "/" + fits] = "name=fits\nplugin=%s\n" % PLUGIN
    for p, data in expected.items():
        assert a.read_text(p) == data, p
    assert os.readlink(a.path(VPN_DIR + "/client_o3")) == "/root/target"
    assert a.syslog_contains("path too long")
    snapshot = tree(a, VPN_DIR)
    migrate(a, 3790)
    assert tree(a, VPN_DIR) == snapshot


def test_openvpn_without_directory(appliance):
    a = make(appliance)
    migrate(a, 3790)
    assert a.syslog_contains("Fail to open folder (%s) (No such file or directory)" % VPN_DIR)
    assert 3790 not in failed_builds(a)


# ------------------------------------------------------------ wireless bridge

WIFI_FILES = [NET + "/ifcfg-wlan0", NET + "/ifcfg-lbr0", NET + "/ifcfg-br0", "/usr/vexo/etc/pci-wireless.info",
              "/etc/dhcpd/dhcpd-lbr0-lbr0.info", "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
              "/etc/hostapd/hostapd-wlan0.info", "/etc/hostapd/hostapd-wlan0.conf"]
KEEP_FILES = {NET + "/ifcfg-eth1": "DEVICE=eth1\nBRIDGE=br1\n", "/etc/dhcpd/dhcpd-eth0-eth0.conf": "x\n"}


@pytest.mark.parametrize("wifi", [None, "no", "yes"])
def test_remove_wifi_bridge(appliance, wifi):
    files = {p: "x=1\n" for p in WIFI_FILES}
    files.update(KEEP_FILES)
    eth0 = "DEVICE=eth0\nBRIDGE=br0\nONBOOT=yes\n"
    files[NET + "/ifcfg-eth0"] = eth0
    a = make(appliance, files, {"support_pci_wifi": wifi} if wifi else {})
    before = tree(a, "/etc")
    migrate(a, 5000, "before_network_start")
    if wifi == "yes":
        assert tree(a, "/etc") == before and a.exists("/usr/vexo/etc/pci-wireless.info")
        return
    for p in WIFI_FILES:
        assert not a.exists(p), p
    assert a.read_text(NET + "/ifcfg-eth0") == "DEVICE=eth0\nONBOOT=yes\n"
    for p, data in KEEP_FILES.items():
        assert a.read_text(p) == data
    # Nothing left to remove: the next boot changes nothing.
    after = tree(a, "/etc")
    migrate(a, 5000, "before_network_start")
    assert tree(a, "/etc") == after


# ---------------------------------------------------------- runner selection

SERVICE_STEPS = {2615: "dns", 2636: "heartbeat", 3142: "guest", 3174: "tftp", 3744: "dnspod", 3768: "ipsec",
                 3790: "openvpn", 3798: "passwd"}


def all_fixtures():
    return {
        IFCFG_LBR0: "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n",
        DDNS: "[Vexonic]\n\tusername=u1\n\tpasswd=pw1\n[www.dnspod.com]\n\tusername=u2\n",
        VPN_DIR + "/ovpn_1.conf": "name=vpn1\n",
        "/usr/local/lib/ipsec/a.so": "lib",
        "/etc/sysconfig/network": "HOSTNAME=nas-09\n",
    }


def effects(a):
    ddns = a.read_text(DDNS)
    done = {
        "dns": a.exists("/etc/resolv.conf.static"),
        "heartbeat": "enable_heartbeat" in ddns,
        "guest": a.exists(IFCFG_GBR),
        "tftp": a.exists(SERVICE_FILE),
        "dnspod": "[www.dnspod.cn]" in ddns,
        "ipsec": a.exists("/usr/vexo/ipsec/lib/a.so"),
        "openvpn": "plugin=" in a.read_text(VPN_DIR + "/ovpn_1.conf"),
        "passwd": "passwd=pw1" not in ddns,
        "hostname": a.read_text("/etc/hostname") == "nas-09\n",
    }
    return {k for k, v in done.items() if v}


@pytest.mark.parametrize("build,event", [
    (2614, "before_service_start"), (2615, "before_service_start"), (2616, "before_service_start"),
    (2636, "before_service_start"), (2637, "before_service_start"), (3142, "before_service_start"),
    (3143, "before_service_start"), (3174, "before_service_start"), (3175, "before_service_start"),
    (3744, "before_service_start"), (3745, "before_service_start"), (3768, "before_service_start"),
    (3769, "before_service_start"), (3790, "before_service_start"), (3791, "before_service_start"),
    (3797, "before_service_start"),
    (3798, "before_service_start"), (3799, "before_service_start"),
    (3737, "before_network_start"), (3738, "before_network_start"), (3739, "before_network_start"),
    (3738, "all"), (2000, "before_space_assemble"), (2000, "before_deruv_start"),
])
def test_runner_picks_the_steps_by_build_and_stage(appliance, build, event):
    info = dict(WIFI, domain_dns="9.9.9.9")
    a = make(appliance, all_fixtures(), info)
    migrate(a, build, event)
    expected = set()
    if event in ("before_service_start", "all"):
        expected = {name for b, name in SERVICE_STEPS.items() if b >= build}
    if event in ("before_network_start", "all") and build <= 3738:
        expected.add("hostname")
    assert effects(a) == expected


# ------------------------------------------------------------------ crashes

def test_killed_migration_leaves_every_file_old_or_new(appliance):
    """The updater is killed at spread-out moments of a migration run: each
    file the network steps write is then either as it was or as a full run
    leaves it, and a second run finishes the job."""
    fixtures = all_fixtures()
    fixtures[VPN_DIR + "/client_o1"] = "client\nplugin /old/down.so\n"
    fixtures[DDNS] = "[Vexonic]\n\tusername=u1\n\tenable=yes\n"
    watched = [DHCP_CONF, DHCP_INFO, IFCFG_GBR, "/etc/resolv.conf.static", SERVICE_FILE, DDNS,
               VPN_DIR + "/ovpn_1.conf", VPN_DIR + "/client_o1"]
    a = make(appliance, fixtures, dict(WIFI, domain_dns="9.9.9.9"))
    old = {p: a.read(p) for p in watched}
    # Other steps of the stage write this one too: put back, not watched.
    info = a.read("/etc/vexoinfo.conf")
    a.write(VERSION_FILE, 'buildnumber="2600"\n')
    run = "%s -c before_service_start -p %s" % (UPDATER, VERSION_FILE)
    # How long a whole run takes inside, so the kills spread over all of it
    # (the other steps of the stage run too).
    start = time.monotonic()
    a.sh(run)
    duration_us = int((time.monotonic() - start) * 1e6)
    new = {p: a.read(p) for p in watched}
    assert all(new[p] != old[p] for p in watched)

    def restore():
        for p in watched + ["/usr/vexo/etc/services.d"]:
            a.remove(p)
        for p, data in old.items():
            if data is not None:
                a.write(p, data)
        a.write("/etc/vexoinfo.conf", info)

    seen_partial_runs = 0
    for i in range(30):
        restore()
        delay_us = i * duration_us // 30
        a.sh("%s & p=$!; usleep %d; kill -9 $p; wait" % (run, delay_us))
        now = {p: a.read(p) for p in watched}
        for p in watched:
            assert now[p] in (old[p], new[p]), "%s after a kill at %d us: %r" % (p, delay_us, now[p])
        if any(now[p] != new[p] for p in watched) and any(now[p] != old[p] for p in watched):
            seen_partial_runs += 1
        # The next boot completes what the killed run left.
        migrate(a, 2600)
        for p in watched:
            assert a.read(p) == new[p], "%s after a kill at %d us and a second run" % (p, delay_us)
    assert seen_partial_runs > 0


@pytest.mark.parametrize("blocker,message,written", [
    # The bridge file cannot be written: the DHCP files still are.
    (IFCFG_GBR, "Failed to set ifcfg-gbr", [DHCP_CONF, DHCP_INFO]),
    # The DHCP directory cannot be made: the bridge file still is.
    ("/etc/dhcpd", "Failed to mkdir [/etc/dhcpd]", [IFCFG_GBR]),
])
def test_guest_net_unwritable_files(appliance, blocker, message, written):
    a = make(appliance, {IFCFG_LBR0: "IPADDR=10.0.0.1\nNETMASK=255.255.255.0\n"}, WIFI)
    if blocker == IFCFG_GBR:
        os.mkdir(a.path(blocker))  # a directory where the file should go
    else:
        a.write(blocker, "a file\n")
    migrate(a, 3142)
    assert a.syslog_contains(message)
    assert 3142 not in failed_builds(a)  # the step never reports failure
    for p in written:
        assert a.exists(p) and os.path.isfile(a.path(p)), p
