// The three globals of the last-error record, shared by the err_* units.
#pragma once
#include <cstdint>

extern int32_t gVlibcErrCode;
extern const char *gVlibcErrFile;
extern int32_t gVlibcErrLine;
