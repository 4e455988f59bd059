#include "vlibi_err_state.h"

int32_t gVlibcErrCode = 0;
const char *gVlibcErrFile = nullptr;
int32_t gVlibcErrLine = 0;
