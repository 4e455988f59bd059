/*
 * Splits szText at szDelim into *ppList through VLIBIStrSplit, passing true as its last flag.
 */
#include "vlibc_string.h"
#include "vlibi_str_split.h"

int VLIBCStrSep(const char *szText, const char *szDelim, VLIBC_SZLIST **ppList) {
    return VLIBIStrSplit(szText, szDelim, ppList, true);
}
