// Reduces the NTP daemon's configuration to one preferred server: the server
// the user marked as preferred, else the first server marked now, else the
// local clock. The old periodic ntpdate job in the crontab goes too.
//
// Method: the server lines are dropped and the chosen line added in one
// rewrite, so an interrupted run never leaves a file without its server (a
// second run would then fall back to the local clock and lose the user's
// server). When the choice cannot be made (the file cannot be read, or the
// line does not fit its buffer), the server lines stay as they are.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "vlibc_file_text.h"
#include "updt_config.h"
#include "vexo_schedule.h"
#include "vexo_time.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"
#include "vlibc_rewrite.h"

namespace {

constexpr const char *kCrontab = "/etc/crontab";
constexpr const char *kNtpdate = "/usr/sbin/ntpdate";
constexpr const char *kNtpPool = "/etc/ntp.conf.pool";
constexpr size_t kLineBuf = 128;
// Far more ntpdate lines than any crontab holds; a bound in case a removal
// reports success without removing.
constexpr int kMaxCrontabLines = 1000;

// Whether the crontab still holds a line that runs ntpdate (a line too long
// for the probe buffer counts as one).
bool crontab_runs_ntpdate(void) {
    char buf[kLineBuf];
    int rc = VLIBCFileGetLine(kCrontab, kNtpdate, buf, sizeof buf, 0);
    return rc > 0 || (rc < 0 && VLIBC_ERR_BUFFER_TOO_SMALL == VLIBCErrGet());
}

struct ServerEdit {
    const VLIBC_FILE_TEXT *file;
    const char *chosen;
};

// Every line containing "server" goes; the chosen line replaces the first
// remaining line containing "prefer", or ends the file.
int write_servers(FILE *out, void *ctx) {
    const ServerEdit *ed = static_cast<const ServerEdit *>(ctx);
    char *p = ed->file->p;
    char *end = p + ed->file->n;
    bool placed = false;
    while (p < end) {
        char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *e = nullptr != nl ? nl : end;
        char *next = nullptr != nl ? nl + 1 : end;
        if (1 == VLIBCFileLineMatchRange(p, e, "server", 0)) {
            // dropped
        } else if (!placed && 1 == VLIBCFileLineMatchRange(p, e, "prefer", 0)) {
            (void)fprintf(out, "%s\n", ed->chosen);
            placed = true;
        } else {
            (void)fwrite(p, 1, static_cast<size_t>(e - p), out);
            (void)fputc('\n', out);
        }
        p = next;
    }
    if (!placed) (void)fprintf(out, "%s\n", ed->chosen);
    return 0;
}

// Chooses the preferred server line into szChosen. Returns false (logged)
// when the file cannot be read for the choice.
bool choose_server(char *szChosen, size_t cbChosen) {
    szChosen[0] = '\0';
    char szLine[kLineBuf];
    int rc = VLIBCFileGetLine(VEXO_NTP_CONF, "prefer", szLine, sizeof szLine, 0);
    if (rc > 0) {
        (void)snprintf(szChosen, cbChosen, "%s", szLine);
        return true;
    }
    if (rc < 0) {
        VLOG_LIBERR("Failed to get prefer line in /etc/ntp.conf.");
        return false;
    }
    rc = VLIBCFileGetLine(VEXO_NTP_CONF, "server", szLine, sizeof szLine, 0);
    if (rc < 0) {
        VLOG_LIBERR("Failed to get server line in /etc/ntp.conf.");
        return false;
    }
    if (0 == rc) {
        (void)snprintf(szChosen, cbChosen, "%s", "server 127.127.1.0 prefer");
        return true;
    }
    int n = snprintf(szChosen, cbChosen, "%s prefer", szLine);
    if (n < 0 || static_cast<size_t>(n) >= cbChosen) {
        // A cut line would name another server: keep the servers instead.
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        VLOG_LIBERR("Failed to get server line in /etc/ntp.conf.");
        szChosen[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

int UpdateNtpConf(void) {
    // The removal takes one line a call.
    for (int i = 0; i < kMaxCrontabLines && crontab_runs_ntpdate(); ++i) {
        if (0 != crontab_update_crontab(kNtpdate, nullptr, 0)) {
            VLOG_LIBERR("Failed to remove ntpdate in /etc/crontab.");
            break;
        }
    }
    if (1 != VLIBCFileIsRegular(VEXO_NTP_CONF)) {
        return 0;
    }
    if (time_update_conf("logfile", nullptr) < 0) {
        VLOG_LIBERR("Failed to remove logfile in /etc/ntp.conf.");
    }
    if (time_update_conf("fudge", nullptr) < 0) {
        VLOG_LIBERR("Failed to remove fudge in /etc/ntp.conf.");
    }
    if (time_update_conf("driftfile", nullptr) < 0) {
        VLOG_LIBERR("Failed to remove driftfile in /etc/ntp.conf.");
    }

    char szChosen[kLineBuf];
    if (choose_server(szChosen, sizeof szChosen)) {
        VLIBC_FILE_TEXT file;
        ServerEdit ed = {&file, szChosen};
        if (0 != VLIBCFileTextLoad(VEXO_NTP_CONF, &file) || 0 != VLIBIFileRewrite(VEXO_NTP_CONF, write_servers, &ed)) {
            VLOG_LIBERR("Failed to remove server line in /etc/ntp.conf.");
        }
    }

    if (time_update_conf("includefile /etc/ntp.conf.pool", nullptr) < 0) {
        VLOG(LOG_ERR, "Failed to remove includefile /etc/ntp.conf.pool");
        return 0;
    }
    unlink(kNtpPool);
    return 0;
}
