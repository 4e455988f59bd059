"""The file-sharing, directory-service and security migration steps, run by
the real updater in migration mode inside the simulated appliance over small
fixture trees; SMB files are handed to Samba's own parser (testparm)."""

import os
import shutil
import subprocess

import pytest

UPDATER = "/usr/sbin/updater"
VERSION_FILE = "/root/VERSION.old"
SMB_CONF = "/usr/vexo/etc/smb.conf"
SMB_CONF_DEFAULT = "/usr/vexo/etc.defaults/smb.conf"
SMBINFO = "/usr/vexo/etc/smbinfo.conf"
SHARES = "/usr/vexo/etc/smb.share.conf"
SMBPASSWD = "/usr/vexo/etc/private/smbpasswd"
SNMPD = "/usr/vexo/etc/snmpd.conf"
SMS = "/usr/vexo/etc/vexosms.conf"
NSS = "/etc/nsswitch.conf"
NFS = "/etc/nfs/vexo_nfs_conf"
INFO = "/etc/vexoinfo.conf"
# A build above every versioned entry: only the every-boot table runs.
NO_VERSIONED = 9999


def make(appliance, files=None, vexoinfo=None):
    return appliance(boot="disk", md0_size=None, volumes=(), files=files or {}, vexoinfo=vexoinfo or {})


def migrate(a, build, event="before_service_start"):
    a.write(VERSION_FILE, 'buildnumber="%d"\n' % build)
    return a.run([UPDATER, "-c", event, "-p", VERSION_FILE])


def failed_builds(a):
    prefix = "failed to exec "
    return [int(m.split(prefix, 1)[1]) for m in a.syslog_messages(3) if m.startswith("libconfigupdate:")
            and prefix in m]


def step_messages(a):
    """Messages of the steps' module, without the "updater_lib:<line> " prefix."""
    return [m.split(" ", 1)[1] for m in a.syslog_messages(3) if m.startswith("updater_lib:")]


def snapshot(a, paths):
    return {p: (a.read(p), os.stat(a.path(p)).st_ino) if a.exists(p) else None for p in paths}


def find_testparm():
    t = shutil.which("testparm") or ("/usr/bin/testparm" if os.path.exists("/usr/bin/testparm") else None)
    if not t:
        pytest.skip("testparm is not installed (Debian package samba-common-bin, tools/setup.sh)")
    return t


def parsed_by_samba(tmp_path, name, text, include=None):
    """testparm -s over a copy of an SMB file: (exit status, stdout, stderr)."""
    conf = tmp_path / name
    if include is not None:
        inc = tmp_path / (name + ".inc")
        inc.write_text(include)
        text = text.replace("include=" + SHARES, "include=%s" % inc)
    conf.write_text(text)
    r = subprocess.run([find_testparm(), "-s", str(conf)], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


# ------------------------------------------------------- SMB max protocol

GLOBAL_MAX = "[global]\n\tworkgroup=OFFICE\n\tmax protocol=SMB2\n\tserver string=NAS\n"
GLOBAL_PLAIN = "[global]\n\tworkgroup=OFFICE\n\tserver string=NAS\n"
# Only the line of the key goes; the others keep their place.
GLOBAL_MAX_REMOVED = GLOBAL_PLAIN
SHARE_PART = "[public]\n\tpath=/volume1/public\n\tread only=no\n"


@pytest.mark.parametrize("live,factory", [(True, True), (False, True), (True, False), (False, False)],
                         ids=["both", "factory_only", "live_only", "neither"])
def test_smb_max_protocol_removed_from_both_files(appliance, tmp_path, live, factory):
    files = {SMB_CONF: (GLOBAL_MAX if live else GLOBAL_PLAIN) + SHARE_PART,
             SMB_CONF_DEFAULT: (GLOBAL_MAX if factory else GLOBAL_PLAIN) + SHARE_PART}
    for name, text in files.items():
        rc, out, err = parsed_by_samba(tmp_path, os.path.basename(name) + ".before", text)
        assert rc == 0, err
    a = make(appliance, files)
    before = snapshot(a, files)
    migrate(a, NO_VERSIONED)
    for name, had in ((SMB_CONF, live), (SMB_CONF_DEFAULT, factory)):
        text = a.read_text(name)
        if had:
            assert text == GLOBAL_MAX_REMOVED + SHARE_PART
        else:
            # Nothing to remove: the file is not even rewritten.
            assert snapshot(a, [name]) == {name: before[name]}
        rc, out, err = parsed_by_samba(tmp_path, os.path.basename(name), text)
        assert rc == 0, err
        assert "max protocol" not in out
        assert "\tserver string = NAS\n" in out and "\tpath = /volume1/public\n" in out
    # A second run changes nothing.
    after = snapshot(a, files)
    migrate(a, NO_VERSIONED)
    assert snapshot(a, files) == after


def test_smb_max_protocol_versioned_entry_and_missing_file(appliance):
    # Upgrading from 3186 runs the step from both tables; a missing live file
    # fails each run but the factory file is still cleaned.
    a = make(appliance, {SMB_CONF_DEFAULT: GLOBAL_MAX})
    r = migrate(a, 3186)
    assert a.read_text(SMB_CONF_DEFAULT) == GLOBAL_MAX_REMOVED
    assert 3186 in failed_builds(a)
    assert r.returncode != 0
    msgs = step_messages(a)
    assert sum(m.startswith("VLIBCFileGetSection(%s, global) fail (" % SMB_CONF) for m in msgs) == 2, msgs


# -------------------------------------------------------- SMB register nic

def advconf(nics):
    return ("[global]\n    enable nt4 enum=no\n    server signing=yes\n    advanced_domain_option=no\n"
            "    register nic=%s\n    winbind expand groups=4\n" % nics)


def add_veth(a, name, peer):
    if not shutil.which("ip"):
        pytest.skip("ip (iproute2) is not installed")
    r = subprocess.run(["nsenter", "-t", str(a.init_pid), "-n", "ip", "link", "add", name, "type", "veth",
                        "peer", "name", peer], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip("cannot create a veth pair in the appliance's network namespace: " + r.stderr)


@pytest.mark.parametrize("nics,expected", [
    ("eth0,eth9", "eth0"),
    ("eth9,eth0,bond0,eth1", "eth0,eth1"),
    ("eth9", ""),
    ("eth0,eth1", None),
    ("", None),
], ids=["one_gone", "order_kept", "all_gone", "all_there", "empty"])
def test_smb_register_nic_drops_vanished_interfaces(appliance, nics, expected):
    a = make(appliance, {SMBINFO: "# advanced\n" + advconf(nics) + "[other]\n    x=y\n"})
    add_veth(a, "eth0", "eth1")
    before = snapshot(a, [SMBINFO])
    migrate(a, NO_VERSIONED)
    if expected is None:
        assert snapshot(a, [SMBINFO]) == before
    else:
        assert a.read_text(SMBINFO) == "# advanced\n" + advconf(expected) + "[other]\n    x=y\n"
        assert not a.exists(SMBINFO + ".tmp")
    # Once cleaned, a second boot leaves it alone.
    after = snapshot(a, [SMBINFO])
    migrate(a, NO_VERSIONED)
    assert snapshot(a, [SMBINFO]) == after


def test_smb_register_nic_name_is_never_run(appliance):
    # Interface names from the file reach the kernel as names only.
    a = make(appliance, {SMBINFO: advconf("eth0,$(touch /root/pwned),`touch /root/pwned2`;touch /root/p3")})
    add_veth(a, "eth0", "eth1")
    migrate(a, NO_VERSIONED)
    assert a.read_text(SMBINFO) == advconf("eth0")
    assert not any(a.exists(p) for p in ("/root/pwned", "/root/pwned2", "/root/p3"))


# ----------------------------------------------------------- domain check

@pytest.mark.parametrize("support,joined,leaves", [
    ("yes", "yes", False), ("no", "no", False), ("no", "yes", True),
], ids=["supported", "not_joined", "leaves"])
def test_check_domain_conf(appliance, tmp_path, support, joined, leaves):
    smb = "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE\n"
    a = make(appliance, {SMB_CONF: smb}, {"supportdomain": support, "domainjoined": joined,
                                          "enableduserhome": "yes"})
    keys = ("supportdomain", "domainjoined", "enableduserhome")
    info_before = [line for line in a.read_text(INFO).splitlines() if line.startswith(keys)]
    migrate(a, NO_VERSIONED, "before_space_assemble")
    msgs = step_messages(a)
    if not leaves:
        assert ("[MigrateCheckDomainConf] Skip removing domain config (is_support: %d, is_enabled: %d)"
                % (support == "yes", joined == "yes")) in msgs
        assert a.read_text(SMB_CONF) == smb
        assert [line for line in a.read_text(INFO).splitlines() if line.startswith(keys)] == info_before
        return
    assert "[MigrateCheckDomainConf] Success to removing config of domain" in msgs
    info = a.read_text(INFO)
    assert 'domainjoined="no"\n' in info and 'enableduserhome="no"\n' in info
    text = a.read_text(SMB_CONF)
    assert "\tworkgroup=WorkGroup\n" in text and "\tsecurity=user\n" in text and "realm" not in text
    rc, out, err = parsed_by_samba(tmp_path, "smb.conf", text)
    assert rc == 0 and "\tsecurity = USER\n" in out, err
    # The next boot finds the domain left.
    migrate(a, NO_VERSIONED, "before_space_assemble")
    assert ("[MigrateCheckDomainConf] Skip removing domain config (is_support: 0, is_enabled: 0)"
            in step_messages(a))


# ------------------------------------------------------ certificate, apache

def test_ssl_inter_cert_moved(appliance):
    a = make(appliance, {"/usr/vexo/apache/conf/server-ca.crt": "CA\n"})
    migrate(a, 2170)
    assert 2170 not in failed_builds(a)
    assert a.read_text("/usr/vexo/etc/ssl/ssl.intercrt/server-ca.crt") == "CA\n"
    assert not a.exists("/usr/vexo/apache/conf/server-ca.crt")
    migrate(a, 2170)
    assert 2170 not in failed_builds(a)
    assert a.read_text("/usr/vexo/etc/ssl/ssl.intercrt/server-ca.crt") == "CA\n"


def test_ssl_inter_cert_copy_failure(appliance):
    # The store path taken by a plain file: mkdir -p fails and nothing is removed.
    a = make(appliance, {"/usr/vexo/apache/conf/server-ca.crt": "CA\n", "/usr/vexo/etc/ssl": "file\n"})
    migrate(a, 2170)
    assert 2170 in failed_builds(a)
    assert "/bin/mkdir -p /usr/vexo/etc/ssl/ssl.intercrt failed.(errno:" in "\n".join(step_messages(a))
    assert a.read_text("/usr/vexo/apache/conf/server-ca.crt") == "CA\n"


SITE = "<VirtualHost *:8080>\n    RewriteEngine on\n    RewriteRule ^/$ /web [R]\n</VirtualHost>\n"
SITE_DONE = ("<VirtualHost *:8080>\n    RewriteEngine on\nRewriteOptions Inherit\n    RewriteRule ^/$ /web [R]\n"
             "</VirtualHost>\n")


@pytest.mark.parametrize("dirs", [("sites-available", "sites-enabled"), ("sites-enabled",)],
                         ids=["both", "enabled_only"])
def test_apache_alt_port_inherits_rewrite_options(appliance, dirs):
    files = {}
    for d in dirs:
        files["/usr/vexo/etc/%s/web.alt_port.conf" % d] = SITE
        files["/usr/vexo/etc/%s/web.conf" % d] = SITE
        files["/usr/vexo/etc/%s/last.alt_port" % d] = "RewriteEngine on"
        files["/usr/vexo/etc/%s/done.alt_port.conf" % d] = SITE_DONE
    a = make(appliance, files)
    migrate(a, 2177)
    assert "Fail to UpdateApacheAltPortConf" not in step_messages(a)
    for d in dirs:
        assert a.read_text("/usr/vexo/etc/%s/web.alt_port.conf" % d) == SITE_DONE
        assert a.read_text("/usr/vexo/etc/%s/web.conf" % d) == SITE
        assert a.read_text("/usr/vexo/etc/%s/last.alt_port" % d) == "RewriteEngine on\nRewriteOptions Inherit"
        assert a.read_text("/usr/vexo/etc/%s/done.alt_port.conf" % d) == SITE_DONE
    before = snapshot(a, files)
    migrate(a, 2177)
    assert {p: v[0] for p, v in snapshot(a, files).items()} == {p: v[0] for p, v in before.items()}


# ------------------------------------------------------------- passwords

def test_passwords_moved_and_never_logged(appliance):
    secret = "Ev3nt-S3cret"
    # The SMS password in the older stored form, as the previous firmware
    # wrote it: the scrambled text with its zero byte inside the last group.
    a = make(appliance, {SMS: "[vexosms]\n\tserver=\"clickatell\"\n\tpasswd=\"%s\"\n" % "dGVzdAA="})
    a.write(INFO, a.read_text(INFO) + 'eventpass="%s"\n' % secret)
    migrate(a, 2178)
    assert not {2178, 2205} & set(failed_builds(a))
    info = a.read_text(INFO)
    assert "eventpass=" not in info.replace("eventpasscrypted=", "")
    assert "eventpasscrypted=" in info and secret not in info
    # The same scrambled text in the current form (no zero byte), with the
    # record that this upgrade re-encrypted it.
    assert a.read_text(SMS) == '[vexosms]\npasswd="dGVzdA=="\npasswd_reencrypted="2178"\nserver="clickatell"\n'
    for rec in a.syslog():
        assert secret not in rec.message and "dGVzdA" not in rec.message
    # No clear text left in any file of the appliance.
    for d, _, names in os.walk(a.path("/")):
        if d.startswith((a.path("/proc"), a.path("/sys"), a.path("/dev"))):
            continue
        for n in names:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) < 1 << 20:
                with open(p, "rb") as f:
                    assert secret.encode() not in f.read(), p


SMBPASSWD_IN = ("root:0:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-1:\n"
                "# local users\n"
                "admin:1023:XXXX:YYYY:[U          ]:LCT-2:\n"
                "alice:1024:ABABABABABABABABABABABABABABABAB:CDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCD:[U          ]:LCT-3:\n"
                "\n"
                "nobody:-1:XXXX:YYYY:[U          ]:LCT-4:\n"
                "odd:x1:XXXX:YYYY:[U          ]:LCT-5:\n")
SMBPASSWD_OUT = ("# local users\n"
                 "alice:1024:ABABABABABABABABABABABABABABABAB:CDCDCDCDCDCDCDCDCDCDCDCDCDCDCDCD:[U          ]:LCT-3:\n"
                 "\n"
                 "nobody:-1:XXXX:YYYY:[U          ]:LCT-4:\n"
                 "odd:x1:XXXX:YYYY:[U          ]:LCT-5:\n")


def test_smb_passwd_system_accounts_dropped(appliance):
    a = make(appliance, {SMBPASSWD: SMBPASSWD_IN})
    os.chmod(a.path(SMBPASSWD), 0o600)
    os.chown(a.path(SMBPASSWD), 0, 4321)
    migrate(a, 2198)
    assert 2198 not in failed_builds(a)
    assert a.read_text(SMBPASSWD) == SMBPASSWD_OUT
    st = os.stat(a.path(SMBPASSWD))
    assert (st.st_mode & 0o7777, st.st_uid, st.st_gid) == (0o600, 0, 4321)
    assert a.listdir("/usr/vexo/etc/private") == ["smbpasswd"]
    for rec in a.syslog():
        assert "CDCDCDCD" not in rec.message and "31D6CFE0" not in rec.message


def test_smb_passwd_write_failure_keeps_the_database(appliance):
    a = make(appliance, {SMBPASSWD: SMBPASSWD_IN})
    a.write(VERSION_FILE, 'buildnumber="2198"\n')
    r = a.run([UPDATER, "-c", "before_service_start", "-p", VERSION_FILE], faults=["fsync=EIO"])
    assert 2198 in failed_builds(a)
    assert r.returncode != 0
    assert a.read_text(SMBPASSWD) == SMBPASSWD_IN
    assert a.listdir("/usr/vexo/etc/private") == ["smbpasswd"]


# ------------------------------------------------------------------- SNMP

@pytest.mark.parametrize("run,existing,community,expected", [
    ("yes", "rocommunity public\n", None, "rocommunity public\n\nrocommunity qmtr localhost\n"),
    ("no", "rocommunity public\n", None, "rocommunity qmtr localhost\n"),
    ("no", None, None, "rocommunity qmtr localhost\n"),
    ("yes", "rocommunity public\n", "monitor7", "rocommunity public\n\nrocommunity monitor7 localhost\n"),
], ids=["appended", "replaced", "created", "community_setting"])
def test_snmpd_local_community(appliance, run, existing, community, expected):
    vexoinfo = {"runsnmpd": run}
    if community:
        vexoinfo["snmplocalcommunity"] = community
    a = make(appliance, {SNMPD: existing} if existing else {"/usr/vexo/etc/README": ""}, vexoinfo)
    migrate(a, 2532)
    assert 2532 not in failed_builds(a)
    assert a.read_text(SNMPD) == expected


def test_snmpd_bad_community_setting_fails(appliance):
    a = make(appliance, {SNMPD: "x\n"}, {"runsnmpd": "yes", "snmplocalcommunity": "a b"})
    migrate(a, 2532)
    assert 2532 in failed_builds(a)
    assert a.read_text(SNMPD) == "x\n"


# ------------------------------------------------------------ recycle bin

SHARES_IN = ("[music]\n\tpath=/volume1/music\n\tcomment=songs\n"
             "[Home]\n\tpath=/volume1/homes\n"
             "[docs]\n\tpath=/volume1/docs\n\tvfs objects=catia\n\tvexo:flags=0x00000002\n")
SMB_WITH_SHARES = "[global]\n\tworkgroup=OFFICE\n\tinclude=%s\n" % SHARES


def test_recycle_bin_per_share(appliance, tmp_path):
    a = make(appliance, {SHARES: SHARES_IN, SMB_CONF: SMB_WITH_SHARES}, {"cifs_recycle_bin_enabled": "yes"})
    migrate(a, 2534)
    assert 2534 not in failed_builds(a)
    info = a.read_text(INFO)
    assert "cifs_recycle_bin_enabled" not in info
    assert 'enable_homeshare_recyclebin="yes"\n' in info
    shares = a.read_text(SHARES)
    rc, out, err = parsed_by_samba(tmp_path, "smb.conf", SMB_WITH_SHARES, include=shares)
    assert rc == 0, err
    assert "Unknown parameter" not in err and "Ignoring" not in err
    sections = {part.split("]", 1)[0]: part for part in out.split("\n[")}
    music, docs, home = sections["music"], sections["docs"], sections["Home"]
    assert "\tvexo:flags = 0x00000100" in music and "\tvfs objects = recycle" in music
    assert "\tcomment = songs" in music
    assert "\tvexo:flags = 0x00000102" in docs and "\tvfs objects = catia recycle" in docs
    # The home share's own switch covers it; its definition is left alone.
    assert "recycle" not in home
    # Done: the next run finds nothing.
    before = snapshot(a, [SHARES])
    migrate(a, 2534)
    assert snapshot(a, [SHARES]) == before
    assert a.read_text(INFO).count("recycle") == 1


def test_recycle_bin_switch_off_only_removes_the_key(appliance):
    a = make(appliance, {SHARES: SHARES_IN}, {"cifs_recycle_bin_enabled": "no"})
    migrate(a, 2534)
    assert 2534 not in failed_builds(a)
    assert a.read_text(SHARES) == SHARES_IN
    assert "cifs_recycle_bin_enabled" not in a.read_text(INFO)


def test_recycle_bin_failure_keeps_the_switch(appliance):
    a = make(appliance, {SHARES: SHARES_IN + "[bad]\n\tvexo:flags=zz\n"}, {"cifs_recycle_bin_enabled": "yes"})
    migrate(a, 2534)
    assert 2534 in failed_builds(a)
    assert 'cifs_recycle_bin_enabled="yes"' in a.read_text(INFO)
    assert any(m.startswith("Upgrade recycle bin conf failed. [0x") for m in step_messages(a))


# ------------------------------------------------------------ mail backup

def test_mail_conf_backup(appliance):
    src = "/usr/vexo/maildepot/etc/"
    a = make(appliance, {src + "aliases": "a\n", src + "main.cf": "m\n", src + "dovecot.conf": "d\n"})
    migrate(a, 2558)
    assert 2558 not in failed_builds(a)
    dst = "/usr/vexo/etc/packages/Postbox/OldConf/"
    assert sorted(a.listdir(dst)) == ["aliases", "dovecot.conf", "main.cf"]
    assert a.read_text(dst + "main.cf") == "m\n"
    msgs = step_messages(a)
    assert "backup master.cf failed." in msgs
    assert not {"backup aliases failed.", "backup main.cf failed.", "backup dovecot.conf failed."} & set(msgs)


# --------------------------------------------------- name-service switch

NSS_HEAD = "# name services\n"
NSS_TAIL = "hosts:          files dns\n"


@pytest.mark.parametrize("info,before,after", [
    ({"ldapbinded": "yes"},
     "passwd:         files winbind\nshadow:         files\ngroup:          files winbind ldap\n",
     "passwd:         files ldap winbind\nshadow:         files ldap winbind\ngroup:          files ldap winbind\n"),
    ({"domainjoined": "yes"},
     "passwd:         files ldap\nshadow:         files\ngroup:          files ldap winbind\n",
     "passwd:         files winbind ldap\nshadow:         files winbind ldap\ngroup:          files winbind ldap\n"),
    ({}, "passwd:         files ldap\nshadow:         files\ngroup:          files\n", None),
], ids=["ldap", "domain", "neither"])
def test_nsswitch_sources(appliance, info, before, after):
    a = make(appliance, {NSS: NSS_HEAD + before + NSS_TAIL}, info)
    migrate(a, 3157)
    assert 3157 not in failed_builds(a)
    assert a.read_text(NSS) == NSS_HEAD + (after or before) + NSS_TAIL
    migrate(a, 3157)
    assert a.read_text(NSS) == NSS_HEAD + (after or before) + NSS_TAIL


def test_nsswitch_missing_database_line_is_no_failure(appliance):
    # No shadow line (glibc reads passwd's) and no group line (glibc reads
    # "files"): nothing is half done and the next boot succeeds.
    a = make(appliance, {NSS: "passwd: files winbind\n"}, {"ldapbinded": "yes"})
    for _ in range(2):
        migrate(a, 3157)
        assert 3157 not in failed_builds(a)
        assert a.read_text(NSS) == "passwd: files ldap winbind\ngroup:\tfiles ldap winbind\n"


# ---------------------------------------------------------- SMS provider

@pytest.mark.parametrize("server,after", [
    ("Orange", '[vexosms]\n\tsms_enable="no"\n\tserver="clickatell"\n\tuser=""\n\tpasswd=""\n'),
    ("clickatell", None),
], ids=["orange", "clickatell"])
def test_sms_provider(appliance, server, after):
    body = '[vexosms]\n\tsms_enable="yes"\n\tserver="%s"\n\tuser="u"\n\tpasswd="cHc="\n' % server
    a = make(appliance, {SMS: '[Orange]\n\turl="http://x"\n' + body})
    migrate(a, 3763)
    assert 3763 not in failed_builds(a)
    text = a.read_text(SMS)
    assert "[Orange]" not in text
    if after is None:
        assert text == body
    else:
        assert sorted(text.splitlines()[1:]) == sorted(after.splitlines()[1:])
        assert text.startswith("[vexosms]\n")


def test_sms_provider_without_settings_section(appliance):
    a = make(appliance, {SMS: '[Orange]\n\turl="http://x"\n'})
    migrate(a, 3763)
    assert 3763 in failed_builds(a)
    assert any(m.startswith("Failed to get section value [server] from vexosms in %s[0x" % SMS)
               for m in step_messages(a))


# ------------------------------------------------------------------- NFS

@pytest.mark.parametrize("before,after", [
    ("nfs_enable=yes\n", "nfs_enable=yes\nnfsv4_enable=yes\n"),
    ("nfsv4_enable=no\n", "nfsv4_enable=no\n"),
    ('nfsv4_enable="yes"\n', 'nfsv4_enable="yes"\n'),
    (None, None),
], ids=["added", "no_kept", "yes_kept", "no_file"])
def test_nfs_v4_enable(appliance, before, after):
    a = make(appliance, {NFS: before} if before is not None else {})
    migrate(a, 3792)
    assert 3792 not in failed_builds(a)
    assert a.read_text(NFS) == after
