// The one logging helper: every line starts with the source unit and line
// ("%s:%d ") or the function and line ("%s(%d): ") and goes to syslog.
#pragma once

#include <cstdint>
#include <syslog.h>

#include "vlibc_error.h"

// Source unit name of the calling file, without its directory. A program
// module whose messages carry its module name instead defines VUNIT (a
// string literal) before this header is read.
#ifndef VUNIT
#define VUNIT __FILE_NAME__
#endif

void vlog_line(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// VLOG(LOG_ERR, "VLIBCProcFork fail[0x%04X %s:%d]", ...) logs
// "<unit>:<line> VLIBCProcFork fail[...]".
#define VLOG(prio, fmt, ...) vlog_line((prio), "%s:%d " fmt, VUNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// VLOGF(LOG_ERR, "text") logs "<function>(<line>): text".
#define VLOGF(prio, fmt, ...) vlog_line((prio), "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// A failed core-library call, with the last-error record appended:
// VLOG_LIBERR("VLIBCFileGetKeyValue(%s) fail", path) ->
// "<unit>:<line> VLIBCFileGetKeyValue(...) fail[0x%04X file:line]".
#define VLOG_LIBERR(fmt, ...)                                                                       \
    vlog_line(LOG_ERR, "%s:%d " fmt "[0x%04X %s:%d]", VUNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__, \
              (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "(null)", (int)VLIBCErrGetLine())

// Sets the code with this unit and line.
#define VLIBC_SET_ERR(code) VLIBCErrSetEx((code), VUNIT, __LINE__)

// Argument check of the newer style: log the failed condition and the value,
// set 0x0D00 here, return failval.
#define VLIBC_CHECK_ARG(cond, value, failval)                                                  \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", VUNIT, __LINE__, #cond,      \
                   (int)(intptr_t)(value));                                                    \
            VLIBCErrSetEx(VLIBC_ERR_BAD_ARGUMENT, VUNIT, __LINE__);                            \
            return failval;                                                                    \
        }                                                                                      \
    } while (0)

// Older style: no log line, only the code.
#define VLIBC_CHECK_ARG_QUIET(cond, failval)                          \
    do {                                                              \
        if (!(cond)) {                                                \
            VLIBCErrSetEx(VLIBC_ERR_BAD_ARGUMENT, VUNIT, __LINE__);   \
            return failval;                                           \
        }                                                             \
    } while (0)
