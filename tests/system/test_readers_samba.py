"""The SMB files the migration rewrites, judged by what Samba itself reads
in them (testparm -sv, values per section) and the SMB password database by
Samba's pdbedit; the inputs are written by hand, as people and other tools
write them: comments, continuation lines, duplicate keys, indented lines,
CRLF line ends, more than one include."""

import os
import shutil
import subprocess

import pytest

from test_steps_sharing import (INFO, SHARES, SMB_CONF, SMB_CONF_DEFAULT, SMBINFO, SMBPASSWD, NO_VERSIONED,
                                failed_builds, make, migrate)

EXTRA = "/usr/vexo/etc/smb.extra.conf"

SMB_BY_HAND = (
    "# Written by hand; a comment never goes on on the next line \\\n"
    "[global]\n"
    "\tworkgroup = OFFICE\n"
    "\tMax Protocol = SMB2\n"
    "\thosts allow = 127.0.0.1 \\\n"
    "\t              10.0.0.0/8\n"
    "\t; passdb backend = tdbsam\n"
    "\tpassdb backend = smbpasswd\n"
    "\tsecurity = ads\r\n"
    "\trealm = OFFICE.EXAMPLE\n"
    "\tserver string = NAS\n"
    "   server string = Office NAS\n"
    "\tinclude = " + SHARES + "\n"
    "\tinclude = " + EXTRA + "\n"
)
SHARES_BY_HAND = (
    "[public]\n"
    "\tpath = /volume1/public\n"
    "\tvalid users = alice, \\\n"
    "\t    bob, carol\n"
    "\tvfs objects = catia \\\n"
    "\t    fruit\n"
    "\n"
    "# the media share\n"
    "[media]\n"
    "\tpath=/volume1/media\n"
)
EXTRA_BY_HAND = "[scratch]\n\tpath = /volume1/scratch\n\tread only = no\n"


def samba_values(appliance_root_files):
    """testparm -sv over host copies of smb.conf and what it includes:
    ({section: {parameter: value}}, warnings)."""
    t = shutil.which("testparm")
    if not t:
        pytest.skip("testparm is not installed (Debian package samba-common-bin, tools/setup.sh)")
    conf, includes = appliance_root_files
    r = subprocess.run([t, "-sv", conf], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    values = {}
    sec = None
    for line in r.stdout.splitlines():
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            sec = values.setdefault(s[1:-1], {})
        elif sec is not None and " = " in s:
            k, v = s.split(" = ", 1)
            sec[k] = v
        elif sec is not None and s.endswith(" ="):
            sec[s[:-2]] = ""
    warnings = [l for l in r.stderr.splitlines() if "found in service section" in l or "Ignoring" in l
                or "Unknown parameter" in l]
    return values, warnings


def host_copies(a, tmp_path, conf_path):
    """Copies of the appliance's SMB file and its includes with the include
    lines pointed at the copies."""
    files = {}
    for p in (SHARES, EXTRA):
        if a.exists(p):
            h = tmp_path / os.path.basename(p)
            h.write_bytes(a.read(p))
            files[p] = str(h)
    text = a.read(conf_path)
    for p, h in files.items():
        text = text.replace(p.encode(), h.encode())
    conf = tmp_path / os.path.basename(conf_path)
    conf.write_bytes(text)
    return str(conf), files


def test_global_and_shares_read_by_samba_after_every_smb_step(appliance, tmp_path):
    a = make(appliance, {SMB_CONF: SMB_BY_HAND, SMB_CONF_DEFAULT: SMB_BY_HAND, SHARES: SHARES_BY_HAND,
                         EXTRA: EXTRA_BY_HAND},
             {"supportdomain": "no", "domainjoined": "yes", "cifs_recycle_bin_enabled": "yes"})
    before, warn = samba_values(host_copies(a, tmp_path, SMB_CONF))
    assert warn == []
    assert before["global"]["server max protocol"] == "SMB2"
    # Leaving the domain (every boot), the recycle bin per share (2534) and
    # "max protocol" (every boot), each run twice.
    for _ in range(2):
        migrate(a, 2534, "before_space_assemble")
        migrate(a, 2534)
    assert 2534 not in failed_builds(a)
    for conf in (SMB_CONF, SMB_CONF_DEFAULT):
        values, warn = samba_values(host_copies(a, tmp_path, conf))
        assert warn == [], conf
        g = values["global"]
        expect_global = {
            "server max protocol": "SMB3",  # the server's own choice again
            "hosts allow": "127.0.0.1 10.0.0.0/8",
            "passdb backend": "smbpasswd",
            "server string": "Office NAS",
        }
        if conf == SMB_CONF:
            # Only the live file is the one the domain is left in.
            expect_global.update({"workgroup": "WORKGROUP", "security": "USER", "realm": ""})
        else:
            expect_global.update({"workgroup": "OFFICE", "security": "ADS", "realm": "OFFICE.EXAMPLE"})
        assert {k: g.get(k) for k in expect_global} == expect_global, conf
        assert set(values) == {"global", "public", "media", "scratch"}
        assert {k: values["public"].get(k) for k in ("path", "valid users", "vfs objects",
                                                      "recycle:repository")} == {
            "path": "/volume1/public", "valid users": "alice bob carol",
            "vfs objects": "catia fruit recycle", "recycle:repository": "#recycle"}
        assert {k: values["media"].get(k) for k in ("path", "vfs objects", "recycle:repository")} == {
            "path": "/volume1/media", "vfs objects": "recycle", "recycle:repository": "#recycle"}
        # A share the included file holds, which no step touches.
        assert values["scratch"]["path"] == "/volume1/scratch" and values["scratch"]["read only"] == "No"
    # What the steps did not change is still there as it was written.
    text = a.read_text(SMB_CONF)
    for kept in ("# Written by hand; a comment never goes on on the next line \\\n",
                 "\thosts allow = 127.0.0.1 \\\n\t              10.0.0.0/8\n", "\t; passdb backend = tdbsam\n",
                 "\tinclude = " + SHARES + "\n\tinclude = " + EXTRA + "\n"):
        assert kept in text
    assert a.read_text(EXTRA) == EXTRA_BY_HAND
    assert "\tvalid users = alice, \\\n\t    bob, carol\n" in a.read_text(SHARES)


# A [global] a workgroup leave adds keys to: they must come before the
# include, or Samba reads them as the last share's.
@pytest.mark.parametrize("glob", [
    "[global]\n\tinclude=" + SHARES + "\n\tworkgroup=CORP\n",
    "[global]\n\tinclude=" + SHARES + "\n",
    "; no global section at all\n",
], ids=["include_first", "only_include", "no_global"])
def test_keys_added_by_a_domain_leave_are_global(appliance, tmp_path, glob):
    a = make(appliance, {SMB_CONF: glob, SHARES: SHARES_BY_HAND}, {"supportdomain": "no", "domainjoined": "yes"})
    migrate(a, NO_VERSIONED, "before_space_assemble")
    values, warn = samba_values(host_copies(a, tmp_path, SMB_CONF))
    assert warn == []
    assert (values["global"]["workgroup"], values["global"]["security"]) == ("WORKGROUP", "USER")
    if "include" in glob:
        assert values["public"]["path"] == "/volume1/public"


# ------------------------------------------------ SMB advanced options

@pytest.mark.parametrize("before,after", [
    # A line that begins with '[' ends the section for the reader: the
    # options behind it are not read, and the writer must not change them.
    ("[global]\n    register nic=lo, nosuch9\n[not a header\n    server signing=yes\n"
     "    winbind expand groups=4\n",
     "[global]\n    register nic=lo\n    enable nt4 enum=no\n    server signing=no\n"
     "    advanced_domain_option=no\n    winbind expand groups=0\n[not a header\n    server signing=yes\n"
     "    winbind expand groups=4\n"),
    # Blanks after the commas; a value the options have no word for stays.
    ("[global]\n    register nic = lo, nosuch9 , lo\n    server signing=mandatory\n    enable nt4 enum=yes\n"
     "    advanced_domain_option=no\n    winbind expand groups=4\n",
     "[global]\n    register nic = lo,lo\n    server signing=mandatory\n    enable nt4 enum=yes\n"
     "    advanced_domain_option=no\n    winbind expand groups=4\n"),
    # Every interface there, written with blanks: nothing to write.
    ("[global]\n    register nic=lo, lo\n    server signing=mandatory\n", None),
], ids=["bracket_line", "blanks_and_mandatory", "all_present"])
def test_register_nic_changes_only_the_list(appliance, before, after):
    a = make(appliance, {SMBINFO: before})
    ino = os.stat(a.path(SMBINFO)).st_ino
    migrate(a, NO_VERSIONED)
    assert a.read_text(SMBINFO) == (after or before)
    if after is None:
        assert os.stat(a.path(SMBINFO)).st_ino == ino
    migrate(a, NO_VERSIONED)
    assert a.read_text(SMBINFO) == (after or before)


# -------------------------------------------------------- smbpasswd

H1 = "AAD3B435B51404EEAAD3B435B51404EE"
H2 = "31D6CFE0D16AE931B73C59D7E0C089C0"


def account(name, uid):
    return "%s:%d:%s:%s:[U          ]:LCT-5F000000:\n" % (name, uid, H1, H2)


def pdbedit_list(path, users):
    """pdbedit's listing of the database, with the Unix accounts it wants
    for each SMB account in a passwd file of the test's own (bound over
    /etc/passwd in a mount namespace of pdbedit's own)."""
    p = shutil.which("pdbedit")
    if not p:
        pytest.skip("pdbedit is not installed (Debian package samba, tools/setup.sh)")
    pw = path + ".passwd"
    with open("/etc/passwd") as f, open(pw, "w") as o:
        o.write(f.read())
        for name, uid in users:
            o.write("%s:x:%d:100::/nonexistent:/usr/sbin/nologin\n" % (name, uid))
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                        'mount --bind "$1" /etc/passwd && exec "$2" -b "smbpasswd:$3" -L -w', "sh", pw, p, path],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return sorted(l for l in r.stdout.splitlines() if l.count(":") >= 6)


def test_smb_passwd_read_by_pdbedit(appliance, tmp_path):
    # Hand-written: a comment, odd spacing, a CRLF line, an account line
    # with a NUL byte in its flags field, a long comment line.
    kept = [account("alice", 1026).encode(), b"# kept comment\n",
            account("bob", 1027).replace(":[U", ":[U\0").encode(),
            account("carol", 1028).replace("\n", "\r\n").encode(), account("dave", 1029).encode(),
            b"#" + b"x" * 100000 + b"\n", account("erin", 1024).encode()]
    dropped = [account("daemon", 2).encode(), b"  " + account("guest", 1023).encode(), account("nobody", 0).encode()]
    data = b"".join([kept[0], dropped[0], kept[1], kept[2], kept[3], dropped[1], kept[4], kept[5], dropped[2],
                     kept[6]])
    a = make(appliance, {SMBPASSWD: data})
    expected = b"".join(kept)
    (tmp_path / "expected").write_bytes(expected)
    migrate(a, 2198)
    assert 2198 not in failed_builds(a)
    out = a.read(SMBPASSWD)
    assert out == expected
    (tmp_path / "after").write_bytes(out)
    users = [("alice", 1026), ("bob", 1027), ("carol", 1028), ("dave", 1029), ("erin", 1024)]
    listed = pdbedit_list(str(tmp_path / "after"), users)
    assert listed == pdbedit_list(str(tmp_path / "expected"), users)
    # The NUL byte stays inside bob's line; carol's CRLF line pdbedit skips
    # in the original too.
    assert {l.split(":")[0] for l in listed} == {"alice", "bob", "dave", "erin"}


def test_smb_passwd_line_too_long_for_memory_keeps_the_database(appliance):
    # One line longer than the memory the updater may take: getline cannot
    # hold it, which is no end of file.
    big = b"#" + b"y" * (160 << 20) + b"\n"
    data = account("alice", 1026).encode() + account("daemon", 2).encode() + big + account("bob", 1027).encode()
    a = make(appliance, {SMBPASSWD: data})
    ino = os.stat(a.path(SMBPASSWD)).st_ino
    a.write("/root/VERSION.old", 'buildnumber="2198"\n')
    a.run(["/bin/sh", "-c", "ulimit -v 120000; exec /usr/sbin/updater -c before_service_start -p /root/VERSION.old"])
    assert 2198 in failed_builds(a)
    assert os.stat(a.path(SMBPASSWD)).st_ino == ino
    assert os.path.getsize(a.path(SMBPASSWD)) == len(data)
    assert [n for n in a.listdir("/usr/vexo/etc/private")] == ["smbpasswd"]
    assert any("read smbpasswd failed (Cannot allocate memory)" in m for m in a.syslog_messages(3))
