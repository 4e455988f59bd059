/*
 * Removes and returns the first item, moving the rest down one place.
 */
#include "vlibc_strlist.h"

const char *VLIBCSzListShift(VLIBC_SZLIST *pList) { return VLIBCSzListRemove(pList, 0); }
