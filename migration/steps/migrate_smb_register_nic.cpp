// MigrateSmbRegisterNic: interfaces named in the SMB server's "register nic"
// option that no longer exist (a removed card, a renamed bond) are dropped,
// so the server registers its name on the interfaces it really has.
#include <cstdio>
#include <cstring>

#include "updt_config.h"
#include "vexo_wins.h"
#include "vlibc_log.h"
#include "vlibc_string.h"
#include "vlibc_strlist.h"

namespace {
struct ListGuard {
    VLIBC_SZLIST *p = nullptr;
    ~ListGuard() { VLIBCSzListFree(p); }
};
}  // namespace

int MigrateSmbRegisterNic(void) {
    WINS_ADVCONF conf;
    if (0 != wins_get_advconf(&conf)) {
        VLOG_LIBERR("wins_get_advconf fail");
        return -1;
    }
    if ('\0' == conf.szRegisterNic[0]) {
        return 0;
    }
    ListGuard nics;
    nics.p = VLIBCSzListAlloc(0);
    if (nullptr == nics.p || VLIBCStrSep(conf.szRegisterNic, ",", &nics.p) < 0) {
        VLOG_LIBERR("split register nic fail");
        return -1;
    }
    // People write the list with blanks after the commas ("eth0, bond0"):
    // the interface is the name without them.
    for (int32_t i = 0; i < nics.p->nItem; ++i) {
        char szName[WINS_REGISTER_NIC_SIZE];
        (void)snprintf(szName, sizeof szName, "%s", VLIBCSzListGet(nics.p, i));
        size_t b = strspn(szName, " \t");
        size_t e = strlen(szName);
        while (e > b && (' ' == szName[e - 1] || '\t' == szName[e - 1])) {
            --e;
        }
        szName[e] = '\0';
        if (e - b != strlen(VLIBCSzListGet(nics.p, i)) && VLIBCSzListSet(&nics.p, i, szName + b) < 0) {
            VLOG_LIBERR("split register nic fail");
            return -1;
        }
    }
    int before = nics.p->nItem;
    int after = wins_check_nic(nics.p);
    if (after < 0) {
        return -1;
    }
    if (after == before) {
        return 0;
    }
    // The kept names are a subset of the old text, so they fit.
    char szJoined[WINS_REGISTER_NIC_SIZE] = "";
    size_t n = 0;
    for (int i = 0; i < after; ++i) {
        int w = snprintf(szJoined + n, sizeof szJoined - n, "%s%s", (0 != i) ? "," : "", VLIBCSzListGet(nics.p, i));
        if (w < 0 || static_cast<size_t>(w) >= sizeof szJoined - n) {
            return -1;
        }
        n += static_cast<size_t>(w);
    }
    memcpy(conf.szRegisterNic, szJoined, sizeof conf.szRegisterNic);
    if (0 != wins_set_advconf(WINS_ADVCONF_MODE_STORE, &conf)) {
        VLOG_LIBERR("wins_set_advconf fail");
        return -1;
    }
    return 0;
}
