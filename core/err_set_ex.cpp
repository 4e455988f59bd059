/*
 * Records an error code together with the source file and line given.
 */
#include "vlibc_error.h"
#include "vlibi_err_state.h"

void VLIBCErrSetEx(int32_t code, const char *file, int32_t line) { gVlibcErrCode = code; gVlibcErrFile = file; gVlibcErrLine = line; }
