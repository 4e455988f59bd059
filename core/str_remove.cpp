/*
 * Removes the first occurrence of szPattern by replacing it with an empty string.
 */
#include "vlibc_string.h"

int VLIBCStrRemove(char *szText, const char *szPattern, char *szOut, int32_t cbOut) {
    return VLIBCStrReplace(szText, szPattern, "", szOut, cbOut);
}
