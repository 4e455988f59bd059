// The one read of the share file that a batch of share look-ups works from.
//
// Method: the content is read once and its section names listed as the
// section reader lists them. Each name then gets the place of its header
// line: the names are listed from the header lines in order, so the k-th
// header line belongs to the k-th name, and its place is kept only when
// that line really is a header of that name (a name cut short by a NUL in
// its line is not; such a name is looked up by scanning the content from
// its start, as the section reader would). The names are sorted with their
// file order as the tie-break, so a binary search finds the first section
// of a name, the one the section reader takes.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "share_snapshot.h"
#include "vexo_share.h"
#include "vlibc_log.h"
#include "vlibc_section.h"
#include "vlibc_strlist.h"

namespace {

int by_name_then_order(const void *a, const void *b) {
    const VEXO_SHARE_HEADER *x = static_cast<const VEXO_SHARE_HEADER *>(a);
    const VEXO_SHARE_HEADER *y = static_cast<const VEXO_SHARE_HEADER *>(b);
    int c = strcmp(x->szName, y->szName);
    if (0 != c) {
        return c;
    }
    if (x->order == y->order) {
        return 0;
    }
    return (x->order < y->order) ? -1 : 1;
}

// The sorted index of the names of text. Returns 0 (*ppIndex null for no
// name); -1 with 0x0200.
int build_index(const VLIBC_FILE_TEXT &text, const VLIBC_SZLIST *pNames, VEXO_SHARE_HEADER **ppIndex) {
    *ppIndex = nullptr;
    const int32_t n = pNames->nItem;
    if (0 == n) {
        return 0;
    }
    VEXO_SHARE_HEADER *idx = static_cast<VEXO_SHARE_HEADER *>(calloc(static_cast<size_t>(n), sizeof *idx));
    if (nullptr == idx) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        idx[i] = VEXO_SHARE_HEADER{VLIBCSzListGet(pNames, i), i, kShareNoOffset};
    }
    const char *end = text.p + text.n;
    int32_t k = 0;
    for (const char *line = text.p; nullptr != line && line < end && k < n;) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char *next = (nullptr != nl) ? nl + 1 : end;
        const size_t len = static_cast<size_t>(next - line);
        if ('[' == line[0] && 1 == VLIBCFileIsSectionLine(line, len)) {
            if (1 == VLIBCFileMatchSection(line, len, idx[k].szName)) {
                idx[k].offset = static_cast<size_t>(line - text.p);
            }
            ++k;
        }
        line = next;
    }
    qsort(idx, static_cast<size_t>(n), sizeof *idx, by_name_then_order);
    *ppIndex = idx;
    return 0;
}

}  // namespace

VEXO_SHARE_SNAPSHOT::~VEXO_SHARE_SNAPSHOT() { free(pIndex); }

int VEXOShareSnapshotLoad(VEXO_SHARE_SNAPSHOT *pSnap) {
    if (nullptr == pSnap) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    VLIBC_FILE_TEXT text;
    const int32_t code = VLIBCErrGet();
    const char *codeFile = VLIBCErrGetFile();
    const int32_t codeLine = VLIBCErrGetLine();
    if (0 != VLIBCFileTextLoad(VEXO_SHARE_CONF, &text)) {
        if (ENOENT != errno) {
            return -1;
        }
        // No share was ever created: not a failure to report.
        VLIBCErrSetEx(code, codeFile, codeLine);
    }
    VLIBCSzListGuard names(VLIBCSzListAlloc(0));
    if (nullptr == names.p) {
        return -1;
    }
    if (VLIBCSectionsEnum(text.p, text.n, &names.p) < 0) {
        return -1;
    }
    VEXO_SHARE_HEADER *idx = nullptr;
    if (0 != build_index(text, names.p, &idx)) {
        return -1;
    }
    free(pSnap->pIndex);
    pSnap->pIndex = idx;
    pSnap->nIndex = names.p->nItem;
    VLIBCSzListFree(pSnap->names.p);
    pSnap->names.p = names.release();
    free(pSnap->text.p);
    pSnap->text.p = text.p;
    pSnap->text.n = text.n;
    text.p = nullptr;
    text.n = 0;
    return pSnap->names.p->nItem;
}

int share_snapshot_section(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, const char **pFrom, size_t *pLen,
                           bool *pExists) {
    *pExists = false;
    if (nullptr == pSnap->names.p) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The first entry of the name: the lowest whose name is not below it.
    int32_t lo = 0;
    int32_t hi = pSnap->nIndex;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (strcmp(pSnap->pIndex[mid].szName, szName) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == pSnap->nIndex || 0 != strcmp(pSnap->pIndex[lo].szName, szName)) {
        return 0;
    }
    *pExists = true;
    const size_t off = pSnap->pIndex[lo].offset;
    *pFrom = (kShareNoOffset != off) ? pSnap->text.p + off : pSnap->text.p;
    *pLen = pSnap->text.n - static_cast<size_t>(*pFrom - pSnap->text.p);
    return 0;
}

int share_snapshot_pairs(const VEXO_SHARE_SNAPSHOT *pSnap, const char *szName, VLIBC_SZHASH **ppHash, bool *pExists) {
    const char *from = nullptr;
    size_t len = 0;
    if (0 != share_snapshot_section(pSnap, szName, &from, &len, pExists)) return -1;
    if (!*pExists) return 0;
    return VLIBCSectionsGet(from, len, szName, ppHash) < 0 ? -1 : 0;
}
