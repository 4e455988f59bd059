// The one logging helper: every line goes to syslog and starts with one of
// the system's prefixes, built here and nowhere else:
//   VLOG     "<unit>:<line> "
//   VLOGU    "<unit> (<line>) "                 (scheduled tasks)
//   VLOGF    "<function>(<line>): "
//   VLOGLF   "<unit>:<line> <function>(<line>):"   (both, text right after
//                                               the colon)
//   VLOGF_AS "<name>(<line>): "                 (a module name, or the
//                                               operation a helper works for)
//   VLOGC    "<function>: "   VLOGC_AS "<name>: "
//   VLOGMF   "<module>:<line>(<function>) "     VLOGMF_AS names the function
//   VLOGB    "[<function> (<unit>:<line>)] "
//   VLOGT    the text alone, for the few messages that carry no prefix.
// vlog_line is their back end; code logs through the macros.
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
// VLOGU(LOG_ERR, "Failed to hup crond") logs "<unit> (<line>) Failed to hup crond".
#define VLOGU(prio, fmt, ...) vlog_line((prio), "%s (%d) " fmt, VUNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// VLOGF(LOG_ERR, "text") logs "<function>(<line>): text".
#define VLOGF(prio, fmt, ...) vlog_line((prio), "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// VLOGLF(LOG_ERR, " failed to execute cmd=[%s]", cmd) logs
// "<unit>:<line> <function>(<line>): failed to execute cmd=[...]". The text
// follows the colon as it is: most of these messages start with a blank,
// one of the system's ("...(<line>):Execute %s Error") does not.
#define VLOGLF(prio, fmt, ...) \
    vlog_line((prio), "%s:%d %s(%d):" fmt, VUNIT, __LINE__, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// VLOGF_AS(LOG_ERR, "boot_lock", "text") logs "boot_lock(<line>): text".
#define VLOGF_AS(prio, name, fmt, ...) vlog_line((prio), "%s(%d): " fmt, (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// VLOGC(LOG_ERR, "text") logs "<function>: text"; VLOGC_AS gives the name.
#define VLOGC(prio, fmt, ...) vlog_line((prio), "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define VLOGC_AS(prio, name, fmt, ...) vlog_line((prio), "%s: " fmt, (name)__VA_OPT__(, ) __VA_ARGS__)
// VLOGMF(LOG_ERR, "updater", "open [%s] error", path) logs
// "updater:<line>(<function>) open [...] error"; VLOGMF_AS(prio, module,
// function, fmt, ...) names the function, for a helper that speaks for the
// operation it serves ("updater:<line>(UPDTCopyFile) ...").
#define VLOGMF(prio, module, fmt, ...) \
    vlog_line((prio), "%s:%d(%s) " fmt, (module), __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define VLOGMF_AS(prio, module, func, fmt, ...) \
    vlog_line((prio), "%s:%d(%s) " fmt, (module), __LINE__, (func)__VA_OPT__(, ) __VA_ARGS__)
// VLOGB(LOG_ERR, "text") logs "[<function> (<unit>:<line>)] text".
#define VLOGB(prio, fmt, ...) \
    vlog_line((prio), "[%s (%s:%d)] " fmt, __func__, VUNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// VLOGT(LOG_WARNING, "update zoneinfo: %s", zone) logs the text as it is.
#define VLOGT(prio, fmt, ...) vlog_line((prio), fmt __VA_OPT__(, ) __VA_ARGS__)
// A failed core-library call, with the last-error record appended:
// VLOG_LIBERR("VLIBCFileGetKeyValue(%s) fail", path) ->
// "<unit>:<line> VLIBCFileGetKeyValue(...) fail[0x%04X file:line]".
#define VLOG_LIBERR(fmt, ...)                                                                     \
    vlog_line(LOG_ERR, "%s:%d " fmt "[0x%04X %s:%d]", VUNIT, __LINE__ __VA_OPT__(, ) __VA_ARGS__, \
              (unsigned)VLIBCErrGet(), VLIBCErrGetFile() ? VLIBCErrGetFile() : "(null)", (int)VLIBCErrGetLine())

// Sets the code with this unit and line.
#define VLIBC_SET_ERR(code) VLIBCErrSetEx((code), VUNIT, __LINE__)

// Argument check of the newer style: log the failed condition and the value,
// set 0x0D00 here, return failval.
#define VLIBC_CHECK_ARG(cond, value, failval)                                             \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            VLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", #cond, (int)(intptr_t)(value)); \
            VLIBCErrSetEx(VLIBC_ERR_BAD_ARGUMENT, VUNIT, __LINE__);                       \
            return failval;                                                               \
        }                                                                                 \
    } while (0)

// Older style: no log line, only the code.
#define VLIBC_CHECK_ARG_QUIET(cond, failval)                        \
    do {                                                            \
        if (!(cond)) {                                              \
            VLIBCErrSetEx(VLIBC_ERR_BAD_ARGUMENT, VUNIT, __LINE__); \
            return failval;                                         \
        }                                                           \
    } while (0)
