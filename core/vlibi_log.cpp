#include <cerrno>
#include <cstdarg>

#include "vlibc_log.h"

void vlog_line(int prio, const char *fmt, ...) {
    int saved = errno;  // callers log and then read errno for their result
    va_list ap;
    va_start(ap, fmt);
    vsyslog(prio, fmt, ap);
    va_end(ap);
    errno = saved;
}
