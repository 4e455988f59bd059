/*
 * The whole list is one allocated block, so one free releases it.
 */
#include <cstdlib>

#include "vlibc_strlist.h"

void VLIBCSzListFree(VLIBC_SZLIST *pList) { free(pList); }
