// Windows domain and SMB server settings: the domain membership query, the
// workgroup join that leaves a domain, and the SMB advanced options.
//
// Files: the SMB configuration "/usr/vexo/etc/smb.conf" (section "global",
// lines "\t%s=%s\n") and the advanced options in the section "global" of
// "/usr/vexo/etc/smbinfo.conf" (lines "    %s=%s\n", four spaces), which is
// rewritten through "/usr/vexo/etc/smbinfo.conf.tmp". Both are changed under
// the named SMB lock (lock_smb); the domain state is domainjoined of
// "/etc/vexoinfo.conf".
#pragma once

#include <cstdint>

struct VLIBC_SZLIST;

#define WINS_SMB_CONF "/usr/vexo/etc/smb.conf"
#define WINS_SMB_CONF_DEFAULT "/usr/vexo/etc.defaults/smb.conf"
#define WINS_SMBINFO_CONF "/usr/vexo/etc/smbinfo.conf"
#define WINS_SMBINFO_TMP "/usr/vexo/etc/smbinfo.conf.tmp"
#define WINS_SECTION_GLOBAL "global"

// The advanced option keys of smbinfo.conf.
#define WINS_KEY_NT4_ENUM "enable nt4 enum"
#define WINS_KEY_SERVER_SIGNING "server signing"
#define WINS_KEY_ADV_DOMAIN_OPTION "advanced_domain_option"
#define WINS_KEY_REGISTER_NIC "register nic"
#define WINS_KEY_EXPAND_GROUPS "winbind expand groups"

enum : uint32_t {
    WINS_WORKGROUP_SIZE = 16,       // NetBIOS name: 15 characters and the NUL
    WINS_REGISTER_NIC_SIZE = 1024,  // "register nic": 1023 characters and the NUL
};

// Mode of wins_set_advconf: store the five advanced options.
enum : int { WINS_ADVCONF_MODE_STORE = 2 };

// Domain membership as WINIQuery1 reports it.
struct WINI_INFO {
    int32_t blDomainEnabled;                // 1 when the appliance is joined to a domain
    char szWorkgroup[WINS_WORKGROUP_SIZE];  // workgroup (or domain) name of smb.conf, "" when unset
};

// The SMB advanced options.
struct WINS_ADVCONF {
    int32_t blEnableNt4Enum;                     // "enable nt4 enum", yes/no
    int32_t blServerSigning;                     // "server signing", yes/no
    int32_t blAdvancedDomainOption;              // "advanced_domain_option", yes/no
    int32_t winbindExpandGroups;                 // "winbind expand groups", a number
    char szRegisterNic[WINS_REGISTER_NIC_SIZE];  // "register nic": interface names joined with ","
};

// Fills *pInfo: the domain is enabled when domainjoined of
// "/etc/vexoinfo.conf" is "yes"; the workgroup is read from smb.conf when it
// can be (else ""). Returns 0; -1 with 0x0D00 for a null record, 0x0900 when
// "/etc/vexoinfo.conf" cannot be read.
int WINIQuery1(WINI_INFO *pInfo);

// Joins szWorkgroup. With an empty user name and password this leaves any
// domain: the global section of smb.conf gets workgroup=<name> and
// security=user, and loses the domain's realm and password server. Joining
// a domain with an account is the directory service's work and is refused
// here. The workgroup must be 1 to 15 characters without line breaks, '=',
// '[', ']' or '\\'. Returns 0; -1 with 0x0D00 (bad argument, account given),
// 0x0400 (lock), or the code of the section rewrite (file unchanged).
int wins_join1(const char *szWorkgroup, const char *szUser, const char *szPassword);

// Reads the advanced options from the global section of smbinfo.conf into
// *pConf. A missing file or key gives "no", 0 and "" (the server's
// defaults). Returns 0; -1 with 0x0D00 (null record), 0x0900 (the file
// exists but cannot be read), 0x0100 ("register nic" longer than 1023).
int wins_get_advconf(WINS_ADVCONF *pConf);

// Keeps in pList only the names of network interfaces that exist now (the
// kernel is asked for each name); empty items go too. The order of the
// others is kept. Returns the number of items left; -1 with 0x0D00 for a
// null list.
int wins_check_nic(VLIBC_SZLIST *pList);

// mode 2 (WINS_ADVCONF_MODE_STORE): writes the five advanced options of
// *pConf ("yes"/"no", "register nic" as is, the number as "%d") into the
// global section of smbinfo.conf, replacing their lines in place, appending
// missing ones at the end of the section (a missing section or file is
// created) and keeping every other line. The new file is written in full to
// smbinfo.conf.tmp, synced, given the owner and mode of smbinfo.conf and
// renamed over it. Returns 0; -1 with 0x0D00 (other mode, null record,
// "register nic" not a single line), 0x0400 (lock), 0x0900/0x0A00 (read),
// or the rewrite's codes (smbinfo.conf unchanged).
int wins_set_advconf(int mode, const WINS_ADVCONF *pConf);
