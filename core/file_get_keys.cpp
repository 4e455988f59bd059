#include <cstring>

#include "vlibc_guard.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"
#include "vlibi_kv_line.h"

namespace {
// Initial size of the private copy of the wanted keys.
constexpr int32_t kWantedListSize = 512;

}  // namespace

int VLIBCFileGetKeys(const char *szFile, VLIBC_SZLIST *pWanted, VLIBC_SZHASH **ppHash, const char *szSep) {
    if (nullptr == szFile || nullptr == ppHash || nullptr == *ppHash || nullptr == szSep) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBCSzListGuard wanted(VLIBCSzListAlloc(kWantedListSize));
    if (nullptr == wanted.p) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The private copy is unsorted and holds each key once, whatever the
    // caller's list looks like, so that plain byte lookups work on it.
    const int32_t nWanted = (nullptr != pWanted) ? pWanted->nItem : 0;
    for (int32_t i = 0; i < nWanted; ++i) {
        const char *key = VLIBCSzListGet(pWanted, i);
        if (nullptr == key || '\0' == key[0] || VLIBCSzListFind(wanted.p, key) >= 0) continue;
        if (VLIBCSzListPush(&wanted.p, key) < 0) {
            VLOG(LOG_ERR, "VLIBCSzListOr() failed!! vexoerr=[0x%04X]", static_cast<unsigned>(VLIBCErrGet()));
            return -1;
        }
    }
    const bool filtered = wanted.p->nItem > 0;
    FILE *fp = fopen(szFile, "re");
    if (nullptr == fp) {
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBCFileGuard in(fp);
    VLIBCLineBuf line;
    ssize_t n;
    while ((n = line.read(fp)) >= 0) {
        char *s = line.p;
        if (';' == s[0] || '#' == s[0]) continue;
        // The key is the first non-empty run between separators; the value
        // is everything after the separator that ends it.
        s += strspn(s, szSep);
        size_t keyRun = strcspn(s, szSep);
        if (0 == keyRun || '\0' == s[keyRun]) continue;
        char *rest = s + keyRun + 1;
        s[keyRun] = '\0';
        VLIBI_SPAN k = VLIBIKvTrim(s, keyRun);
        VLIBI_SPAN v = VLIBIKvTrim(rest, strlen(rest));
        // A line without rest ("c=") is no record: storing it as empty
        // would let it win over a later "c=5" of a wanted key.
        if (0 == k.n || 0 == v.n) continue;
        const_cast<char *>(k.p)[k.n] = '\0';
        const_cast<char *>(v.p)[v.n] = '\0';
        if (filtered) {
            int idx = VLIBCSzListFind(wanted.p, k.p);
            if (idx < 0) continue;
            if (VLIBCSzHashSetValue(ppHash, k.p, v.p) < 0) return -1;
            VLIBCSzListRemove(wanted.p, idx);
            if (0 == wanted.p->nItem) break;
        } else if (VLIBCSzHashSetValue(ppHash, k.p, v.p) < 0) {
            return -1;
        }
    }
    return (*ppHash)->nRecords;
}
