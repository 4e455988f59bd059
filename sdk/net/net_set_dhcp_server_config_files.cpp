// The DHCP server files of one interface: an information file that says
// whether the server runs, and the dnsmasq configuration of its range and
// options. Both are replaced whole through the rewrite routine, so the DHCP
// server never reads a half-written file.
#include "vexo_net.h"

#include <cstdio>
#include <cstring>

#include "vlibc_rewrite.h"
#include "vlibc_exec.h"
#include "vlibc_log.h"

namespace {

// A value goes into a file name or a configuration line: it must not hold a
// line break (another option), and names must not hold '/'.
bool is_line_value(const char *sz, bool blRequired) {
    // strnlen stops at NET_DHCP_VALUE_SIZE, so a value without a terminator inside that size comes
    // back as n == size and is refused; a kept value holds at most size - 1 characters.
    size_t n = strnlen(sz, NET_DHCP_VALUE_SIZE);
    if (n >= NET_DHCP_VALUE_SIZE || (blRequired && 0 == n)) {
        return false;
    }
    // A line break inside a value would start a new dnsmasq option line.
    return nullptr == strpbrk(sz, "\r\n");
}

bool is_name_value(const char *sz) {
    // Names become parts of file paths, so a '/' or ".." could point the path outside
    // NET_DHCPD_DIR.
    return is_line_value(sz, true) && nullptr == strchr(sz, '/') && 0 != strcmp(sz, "..");
}

bool conf_is_usable(const NET_DHCP_SERVER_CONF *p) {
    // Only the domain and the second DNS server may be empty; write_conf leaves out the lines for
    // them when they are.
    return is_name_value(p->szIfName) && is_name_value(p->szTag) && is_line_value(p->szRangeStart, true) &&
           is_line_value(p->szRangeEnd, true) && is_line_value(p->szNetmask, true) &&
           is_line_value(p->szRouter, true) && is_line_value(p->szDomain, false) && is_line_value(p->szDns1, true) &&
           is_line_value(p->szDns2, false);
}

int write_info(FILE *out, void *ctx) {
    const char *szEnable = static_cast<const char *>(ctx);
    return fprintf(out, "%s=\"%s\"\n", "enable", szEnable) < 0 ? -1 : 0;
}

int write_conf(FILE *out, void *ctx) {
    const NET_DHCP_SERVER_CONF *p = static_cast<const NET_DHCP_SERVER_CONF *>(ctx);
    // The && chain stops at the first failed fprintf, and ok then skips every later line.
    bool ok = fprintf(out, "%s=%s\n", "interface", p->szIfName) >= 0 &&
              fprintf(out, "dhcp-range=set:%s,%s,%s,%s,%d\n", p->szTag, p->szRangeStart, p->szRangeEnd, p->szNetmask,
                      p->leaseSeconds) >= 0 &&
              fprintf(out, "dhcp-option=tag:%s,%s,%s\n", p->szTag, "option:router", p->szRouter) >= 0;
    if (ok && '\0' != p->szDomain[0]) {
        ok = fprintf(out, "dhcp-option=tag:%s,%s,%s\n", p->szTag, "option:domain-search", p->szDomain) >= 0;
    }
    if (ok) {
        if ('\0' != p->szDns2[0]) {
            ok =
                fprintf(out, "dhcp-option=tag:%s,%s,%s,%s\n", p->szTag, "option:dns-server", p->szDns1, p->szDns2) >= 0;
        } else {
            ok = fprintf(out, "dhcp-option=tag:%s,%s,%s\n", p->szTag, "option:dns-server", p->szDns1) >= 0;
        }
    }
    return ok ? 0 : -1;
}

}  // namespace

int net_set_dhcp_server_config_files(const NET_DHCP_SERVER_CONF *pConf, int mode) {
    // Unlike most routines here, this one returns 0 on failure and 1 on success.
    bool blKnownMode = NET_DHCP_DISABLE == mode || NET_DHCP_ENABLE == mode || NET_DHCP_CONFIGURE_OFF == mode;
    if (nullptr == pConf || !blKnownMode || !conf_is_usable(pConf)) {
        VLOG(LOG_ERR, "Failed to set config file of dhcp server [%s].",
             (pConf && is_line_value(pConf->szIfName, false)) ? pConf->szIfName : "");
        return 0;
    }
    if (VLIBCExec("/bin/mkdir", "-p", NET_DHCPD_DIR) != 0) {
        VLOG(LOG_ERR, "Failed to mkdir [%s]", NET_DHCPD_DIR);
        return 0;
    }

    char szPath[1024];
    // NET_DHCP_DISABLE leaves any existing dnsmasq file as it is and only writes "no" to the info
    // file; NET_DHCP_CONFIGURE_OFF writes the range file and still writes "no".
    if (NET_DHCP_DISABLE != mode) {
        (void)snprintf(szPath, sizeof szPath, NET_DHCPD_CONF_PATTERN, NET_DHCPD_PREFIX, pConf->szIfName, pConf->szTag);
        // The cast only fits the callback's void pointer; write_conf only reads the configuration.
        if (VLIBIFileRewrite(szPath, write_conf, const_cast<NET_DHCP_SERVER_CONF *>(pConf)) != 0) {
            VLOG(LOG_ERR, "Failed to open file [%s].", szPath);
            VLOG(LOG_ERR, "Failed to set config file of dhcp server [%s].", pConf->szIfName);
            return 0;
        }
    }
    (void)snprintf(szPath, sizeof szPath, NET_DHCPD_INFO_PATTERN, NET_DHCPD_PREFIX, pConf->szIfName, pConf->szTag);
    // Four bytes hold "yes" and its terminator.
    char szEnable[4];
    (void)snprintf(szEnable, sizeof szEnable, "%s", NET_DHCP_ENABLE == mode ? "yes" : "no");
    if (VLIBIFileRewrite(szPath, write_info, szEnable) != 0) {
        VLOG(LOG_ERR, "Failed to open file [%s].", szPath);
        return 0;
    }
    return 1;
}
