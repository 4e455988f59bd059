/*
 * Returns the source line stored with the last error; 0 after VLIBCErrSet.
 */
#include "vlibc_error.h"
#include "vlibi_err_state.h"

int32_t VLIBCErrGetLine(void) { return gVlibcErrLine; }
