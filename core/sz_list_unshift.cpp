/*
 * Inserts sz at index 0, or at its sorted place in a sorted list.
 */
#include "vlibc_strlist.h"

int VLIBCSzListUnshift(VLIBC_SZLIST **ppList, const char *sz) { return VLIBCSzListInsert(ppList, 0, sz); }
