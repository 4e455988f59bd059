// UpdateNsswitchConf: the name-service switch gets its directory sources in
// the order this build wants: LDAP before winbind when bound to an LDAP
// directory, winbind before LDAP when joined to a domain.
#include <cstring>

#include "updt_config.h"
#include "vexo_nss.h"
#include "vlibc_file.h"
#include "vlibc_log.h"

namespace {

const char *const kDatabases[] = {"passwd", "shadow", "group"};

bool info_is_yes(const char *szKey) {
    char sz[16] = "";
    return VLIBCFileGetKeyValue(VLIBC_INFO_FILE, szKey, sz, sizeof sz, 0) > 0 && 0 == strcmp(sz, "yes");
}

// Applies the three passes (source, add?) to every database in turn, in one
// rewrite: a boot cut short or a refused change leaves the file as it was.
int apply(const char *szSrc1, int add1, const char *szSrc2, int add2, const char *szSrc3, int add3) {
    const struct {
        const char *src;
        int add;
    } passes[] = {{szSrc1, add1}, {szSrc2, add2}, {szSrc3, add3}};
    NSS_CHANGE changes[sizeof passes / sizeof passes[0] * sizeof kDatabases / sizeof kDatabases[0]];
    int n = 0;
    for (const auto &pass : passes) {
        for (const char *db : kDatabases) {
            changes[n++] = NSS_CHANGE{db, pass.src, pass.add};
        }
    }
    return ldap_nss_set_many(changes, n);
}

}  // namespace

int UpdateNsswitchConf(void) {
    if (info_is_yes("ldapbinded")) {
        if (0 != apply("winbind", 0, "ldap", 1, "winbind", 1)) {
            VLOG(LOG_ERR, "Failed to set ldap to [%s]", NSS_CONF);
            return -1;
        }
    } else if (info_is_yes("domainjoined")) {
        if (0 != apply("ldap", 0, "winbind", 1, "ldap", 1)) {
            VLOG(LOG_ERR, "Failed to set winbind to [%s]", NSS_CONF);
            return -1;
        }
    }
    return 0;
}
