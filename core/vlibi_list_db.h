// The key form shared by VLIBCListDBSet and VLIBCListDBGet.
#pragma once

#include <cstdint>

enum : int32_t { VLIBI_LISTDB_KEY_MAX = 1024 };

// Writes szKey upper-cased (Unicode, as UTF-8), prefixed with "#" when
// fHidden is set, into szOut (cbOut bytes). Returns its length; -1 with
// 0x8000 (not UTF-8), 0x0100 (does not fit) or 0x0200.
int VLIBIListDBKey(const char *szKey, int fHidden, char *szOut, int32_t cbOut);
