// The interface file of a bridge, its guest variant or a bridge member. All
// keys to set and to drop are gathered first and applied in one rewrite, so
// the network scripts that source the file see the old or the new settings,
// never a mix.
#include "vexo_net.h"

#include <cstdio>
#include <cstring>

#include "vlibc_exec.h"
#include "vlibc_file.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

// Interface files are sourced by a shell and written without quotes: a value
// is only written when the shell reads it back as the same word.
bool is_shell_word(const char *sz) {
    if (nullptr == sz || '\0' == sz[0]) {
        return false;
    }
    for (const char *p = sz; '\0' != *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || '.' == c || '_' == c ||
                  '-' == c || ':' == c;
        if (!ok) {
            return false;
        }
    }
    return true;
}

struct KeyHashes {
    VLIBC_SZHASH *pSet = nullptr;
    VLIBC_SZHASH *pRemove = nullptr;
    bool ok = true;
    ~KeyHashes() {
        VLIBCSzHashFree(pSet);
        VLIBCSzHashFree(pRemove);
    }
    void set(const char *szKey, const char *szValue) {
        if (ok && (!is_shell_word(szValue) || VLIBCSzHashSetValue(&pSet, szKey, szValue) < 0)) {
            ok = false;
        }
    }
    void remove(const char *szKey) {
        if (ok && VLIBCSzHashSetValue(&pRemove, szKey, "") < 0) {
            ok = false;
        }
    }
};

}  // namespace

int net_set_bridge_config(const NET_ADDR_CONF *pAddr, const NET_BRIDGE_CONF *pBridge) {
    if (nullptr == pBridge) {
        return -1;
    }
    size_t nameLen = strnlen(pBridge->szName, sizeof pBridge->szName);
    if (0 == nameLen || nameLen > NET_IFNAME_MAX || !is_shell_word(pBridge->szName)) {
        return -1;
    }
    KeyHashes keys;
    keys.pSet = VLIBCSzHashAlloc(0);
    keys.pRemove = VLIBCSzHashAlloc(0);
    if (nullptr == keys.pSet || nullptr == keys.pRemove) {
        return -1;
    }

    keys.set("DEVICE", pBridge->szName);
    switch (pBridge->kind) {
        case NET_BRIDGE_KIND_PLAIN:
            keys.remove("TYPE");
            keys.remove("PRIMARY");
            keys.remove("BRIDGE");
            break;
        case NET_BRIDGE_KIND_BRIDGE:
        case NET_BRIDGE_KIND_GUEST:
            keys.set("TYPE", "bridge");
            keys.set("PRIMARY", pBridge->szMember);
            keys.remove("BRIDGE");
            break;
        case NET_BRIDGE_KIND_MEMBER:
            keys.set("BRIDGE", pBridge->szMember);
            keys.remove("TYPE");
            keys.remove("PRIMARY");
            break;
        default:
            VLOG(LOG_ERR, "Failed to set bridge config with wrong type.");
            return -1;
    }
    if (NET_BRIDGE_KIND_GUEST == pBridge->kind) {
        keys.set("LOCAL_LAN", "yes");
    } else {
        keys.remove("LOCAL_LAN");
    }
    if (nullptr != pAddr) {
        keys.set("ONBOOT", 0 != pAddr->blOnBoot ? "yes" : "no");
        if (0 != pAddr->blDhcp) {
            keys.set("BOOTPROTO", "dhcp");
            keys.remove("IPADDR");
            keys.remove("NETMASK");
        } else {
            keys.set("IPADDR", pAddr->szIP);
            keys.set("NETMASK", pAddr->szNetmask);
            keys.set("BOOTPROTO", "static");
        }
    }
    if (!keys.ok) {
        return -1;
    }

    char szPath[128];
    (void)snprintf(szPath, sizeof szPath, NET_IFCFG_PATTERN, pBridge->szName);
    if (1 == VLIBCFileIsRegular(szPath)) {
        // The copy is a convenience for the administrator: a failed copy does
        // not stop the update. An argument vector keeps the name out of any
        // shell.
        char szSaved[sizeof szPath + 8];
        (void)snprintf(szSaved, sizeof szSaved, "%s.saved", szPath);
        (void)VLIBCExec("/bin/cp", "-f", szPath, szSaved);
    }
    return VLIBCFileSetKeys(szPath, keys.pSet, keys.pRemove, NET_IFCFG_FORMAT) < 0 ? -1 : 0;
}
