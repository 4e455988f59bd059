/*
 * Records an error code and clears the file and line stored with it.
 */
#include "vlibc_error.h"
#include "vlibi_err_state.h"

void VLIBCErrSet(int32_t code) { gVlibcErrCode = code; gVlibcErrFile = nullptr; gVlibcErrLine = 0; }
