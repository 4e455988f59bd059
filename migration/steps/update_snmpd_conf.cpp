// UpdateSnmpdConf: the appliance's own monitoring reads SNMP on localhost
// with a read-only community. With SNMP enabled by the user the line is
// added to their configuration; otherwise the file holds only that line.
//
// The community is a setting: snmplocalcommunity of "/etc/vexoinfo.conf",
// else of "/etc.defaults/vexoinfo.conf", else its default "qmtr".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

#include "updt_config.h"
#include "vlibc_file.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

#define SNMPD_CONF "/usr/vexo/etc/snmpd.conf"
#define SNMP_COMMUNITY_KEY "snmplocalcommunity"
#define SNMP_COMMUNITY_DEFAULT "qmtr"

enum : size_t { kCommunitySize = 64, kLineSize = 128 };

// A community must stay one word of the line it is written into.
bool community_ok(const char *sz) {
    if ('\0' == sz[0]) {
        return false;
    }
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(sz); '\0' != *p; ++p) {
        if (*p <= ' ' || 0x7f == *p || '#' == *p || '"' == *p || '\'' == *p) {
            return false;
        }
    }
    return true;
}

int community_get(char *szOut, size_t cbOut) {
    for (const char *file : {VLIBC_INFO_FILE, VLIBC_INFO_DEFAULT_FILE}) {
        int rc = VLIBCFileGetKeyValue(file, SNMP_COMMUNITY_KEY, szOut, cbOut, 0);
        if (rc > 0) {
            return 0;
        }
        if (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL == VLIBCErrGet()) {
            return -1;
        }
    }
    (void)snprintf(szOut, cbOut, "%s", SNMP_COMMUNITY_DEFAULT);
    return 0;
}

// True when the file already has the line, in any spacing snmpd reads the
// same (the step runs again at the first boot after the update's own run).
// Lines too long for the buffer are not that line.
bool has_entry(const char *szCommunity) {
    int fd = open(SNMPD_CONF, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    FILE *fp = fdopen(fd, "r");
    if (nullptr == fp) {
        close(fd);
        return false;
    }
    bool found = false;
    char szLine[kLineSize * 2];
    bool lineStart = true;
    while (!found && nullptr != fgets(szLine, sizeof szLine, fp)) {
        bool whole = nullptr != strchr(szLine, '\n') || 0 != feof(fp);
        if (lineStart && whole) {
            char w[3][kLineSize];
            char extra[2];
            found = 3 == sscanf(szLine, "%127s %127s %127s %1s", w[0], w[1], w[2], extra) &&
                    0 == strcmp(w[0], "rocommunity") && 0 == strcmp(w[1], szCommunity) &&
                    0 == strcmp(w[2], "localhost");
        }
        lineStart = whole;
    }
    (void)fclose(fp);
    return found;
}

int write_line(FILE *out, void *ctx) { return (EOF == fputs(static_cast<const char *>(ctx), out)) ? -1 : 0; }

}  // namespace

int UpdateSnmpdConf(void) {
    char szCommunity[kCommunitySize];
    if (0 != community_get(szCommunity, sizeof szCommunity) || !community_ok(szCommunity)) {
        VLOG(LOG_ERR, "bad %s setting", SNMP_COMMUNITY_KEY);
        return -1;
    }
    char szEntry[kLineSize];
    (void)snprintf(szEntry, sizeof szEntry, "rocommunity %s localhost", szCommunity);
    char szLine[kLineSize + 2];
    char szRun[16] = "";
    bool blRunning =
        VLIBCFileGetKeyValue(VLIBC_INFO_FILE, "runsnmpd", szRun, sizeof szRun, 0) > 0 && 0 == strcmp(szRun, "yes");
    if (blRunning) {
        if (has_entry(szCommunity)) {
            return 0;
        }
        // One write in append mode: a reader never sees half the line.
        int n = snprintf(szLine, sizeof szLine, "\n%s\n", szEntry);
        int fd = open(SNMPD_CONF, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            VLOG(LOG_ERR, "fail to open [%s]! errno=%d/%m", SNMPD_CONF, errno);
            return -1;
        }
        ssize_t w = write(fd, szLine, static_cast<size_t>(n));
        int saved = errno;
        if (0 != close(fd) || w != n) {
            errno = (w != n) ? saved : errno;
            VLOG(LOG_ERR, "fail to write [%s]! errno=%d/%m", SNMPD_CONF, errno);
            return -1;
        }
        return 0;
    }
    (void)snprintf(szLine, sizeof szLine, "%s\n", szEntry);
    if (0 != VLIBIFileRewrite(SNMPD_CONF, write_line, szLine)) {
        VLOG(LOG_ERR, "fail to open [%s]! errno=%d/%m", SNMPD_CONF, errno);
        return -1;
    }
    return 0;
}
