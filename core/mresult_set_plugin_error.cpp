/*
 * Marks the plugin as failed, so VLIBCMResultPluginSuccess then returns 0.
 */
#include "vlibc_log.h"

int VLIBCMResultSetPluginError(VLIBC_MRESULT *pMResult) {
    VLIBC_CHECK_ARG(((void *)0) != pMResult, pMResult, -1);
    pMResult->pluginError = 1;
    return 0;
}
