/*
 * Returns the source file stored with the last error; null after VLIBCErrSet.
 */
#include "vlibc_error.h"
#include "vlibi_err_state.h"

const char *VLIBCErrGetFile(void) { return gVlibcErrFile; }
