// Dynamic DNS provider settings: "/etc/ddns.conf", one section per provider,
// written with the line format "\t%s=%s\n".
#pragma once

struct VLIBC_SZLIST;

#define DDNS_CONF_FILE "/etc/ddns.conf"
#define DDNS_LINE_FORMAT "\t%s=%s\n"
// The maker's own DDNS service.
#define DDNS_SECTION_VEXONIC "Vexonic"
// DNSPod: older firmware named its section after the provider's
// international domain, the current one after its China domain.
#define DDNS_SECTION_DNSPOD_OLD "www.dnspod.com"
#define DDNS_SECTION_DNSPOD "www.dnspod.cn"

enum : int { DDNS_PASSWD_SIZE = 173 };  // buffer of a stored password

// Lists the provider sections of szFile: every section name once, in file
// order. *ppList may be null (a list is then allocated) or a list to append
// to; it may move. The caller frees it with VLIBCSzListFree, also after a
// failure.
// Returns the number of provider sections listed; -1 for a null argument, a
// file that cannot be read or a list that cannot grow (last-error record set).
int VEXODDNSEnumSection(const char *szFile, VLIBC_SZLIST **ppList);
