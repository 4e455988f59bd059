/*
 * Reports 1 unless the plugin error flag equals 1; null gives 0.
 */
#include "vlibc_log.h"

int VLIBCMResultPluginSuccess(VLIBC_MRESULT *pMResult) {
    VLIBC_CHECK_ARG(((void *)0) != pMResult, pMResult, 0);
    return pMResult->pluginError != 1 ? 1 : 0;
}
