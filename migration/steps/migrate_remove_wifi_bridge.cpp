// MigrateRemoveWifiBridge: a model without PCI wireless loses the files of
// the wireless interface, the wireless bridge and their DHCP and access-point
// settings, which an earlier firmware may have left behind. Every removal is
// independent: a file that is already gone is no failure.
#include "updt_config.h"

#include <cstdio>

#include "vexo_net.h"
#include "vlibc_file.h"
#include "vlibc_lines.h"

int MigrateRemoveWifiBridge(void) {
    if (1 == VLIBCFileCheckKeyValue(VLIBC_INFO_DEFAULT_FILE, "support_pci_wifi", "yes", 0)) {
        return 0;
    }
    char szPath[1024];
    const char *const aszIfaces[] = {"wlan0", "lbr0", "br0"};
    for (const char *szIf : aszIfaces) {
        (void)snprintf(szPath, sizeof szPath, NET_IFCFG_PATTERN, szIf);
        (void)VLIBCFileUnlink(szPath);
    }
    (void)snprintf(szPath, sizeof szPath, NET_IFCFG_PATTERN, "eth0");
    (void)VLIBCFileRemoveKey(szPath, "BRIDGE");
    (void)VLIBCFileUnlink("/usr/vexo/etc/pci-wireless.info");
    (void)snprintf(szPath, sizeof szPath, "/etc/dhcpd/dhcpd-%s-%s.info", "lbr0", "lbr0");
    (void)VLIBCFileUnlink(szPath);
    (void)snprintf(szPath, sizeof szPath, "/etc/dhcpd/dhcpd-%s-%s.conf", "lbr0", "lbr0");
    (void)VLIBCFileUnlink(szPath);
    (void)snprintf(szPath, sizeof szPath, "/etc/hostapd/hostapd-%s.info", "wlan0");
    (void)VLIBCFileUnlink(szPath);
    (void)snprintf(szPath, sizeof szPath, "/etc/hostapd/hostapd-%s.conf", "wlan0");
    (void)VLIBCFileUnlink(szPath);
    return 0;
}
