// Names of the per-key files under /tmp used by VLIBCConfInfoCopyKeyValToTmp
// and VLIBCConfInfoGetKeyValFromTmp.
#pragma once

#include <cstddef>

// Size of the buffers the two names are built in.
enum : size_t { VLIBI_CONF_TMP_PATH_SIZE = 64 };

// Builds "/tmp/<key><suffix>" into szPath (VLIBI_CONF_TMP_PATH_SIZE bytes).
// The key names one file directly under /tmp, so a key that is empty, "."
// or "..", holds a '/', or does not fit is refused. Returns 0; -1 with 0x0D00.
int VLIBIConfTmpPath(const char *szKey, const char *szSuffix, char *szPath);
