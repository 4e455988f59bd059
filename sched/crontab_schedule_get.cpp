// The job lookups: VEXOScheduleGet reads /etc/crontab as it goes; the copy
// of VEXOCrontabLoad answers many lookups from one read, with the same
// results, codes and messages.
#include <cerrno>
#include <cstring>
#include <new>

#include "crontab_line.h"
#include "vexo_schedule.h"
#include "vlibc_file_text.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

struct VEXO_CRONTAB {
    VLIBC_FILE_TEXT text;
};

namespace {

void log_bad_day(int day) { VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "wday field exceeded. : %d", day); }

// The found line (without its newline) into the record: 1, or -1 logged.
int schedule_from_line(const char *line, PVEXOSCHEDULE pSchedule) {
    char hour[VEXO_SCHEDULE_FIELD_SIZE] = "";
    switch (crontab_line_parse(line, pSchedule, log_bad_day, hour, sizeof hour)) {
        case CRONTAB_PARSE_OK:
            return 1;
        case CRONTAB_PARSE_EMPTY_FIELD:
            VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "wday or hours field from /etc/crontab is empty ");
            break;
        case CRONTAB_PARSE_HOUR_FORMAT:
            VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "hour field format error. : %s", hour);
            break;
        case CRONTAB_PARSE_HOUR_RANGE:
            VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "hour field exceeded. : ");
            break;
        case CRONTAB_PARSE_NOT_EXPRESSIBLE:
            VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "schedule not expressible: %s", line);
            break;
    }
    VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
    return -1;
}

}  // namespace

int VEXOScheduleGet(const char *szCommand, PVEXOSCHEDULE pSchedule) {
    if (nullptr == szCommand || nullptr == pSchedule) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // One lookup on a copy read for it: cron's comments (indented ones
    // too) are skipped the same way for one lookup and for many.
    VEXO_CRONTAB *pTab = VEXOCrontabLoad();
    if (nullptr == pTab) {
        VLOGF(LOG_ERR, "fail to get schedule line from /etc/crontab");
        return -1;
    }
    int rc = VEXOCrontabScheduleGet(pTab, szCommand, pSchedule);
    VEXOCrontabFree(pTab);
    return rc;
}

VEXO_CRONTAB *VEXOCrontabLoad(void) {
    VEXO_CRONTAB *pTab = new (std::nothrow) VEXO_CRONTAB;
    if (nullptr == pTab) {
        VLIBC_SET_ERR(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (0 != VLIBCFileTextLoad(VEXO_CRONTAB_PATH, &pTab->text)) {
        VLIBC_SET_ERR(ENOMEM == errno ? VLIBC_ERR_OUT_OF_MEMORY
                                      : (ENOENT == errno || EISDIR == errno ? VLIBC_ERR_OPEN : VLIBC_ERR_READ));
        delete pTab;
        return nullptr;
    }
    return pTab;
}

void VEXOCrontabFree(VEXO_CRONTAB *pTab) { delete pTab; }

int VEXOCrontabScheduleGet(VEXO_CRONTAB *pTab, const char *szCommand, PVEXOSCHEDULE pSchedule) {
    if (nullptr == pTab || nullptr == szCommand || nullptr == pSchedule) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Each line is matched with its newline, as the line read hands it on.
    char *const end = pTab->text.p + pTab->text.n;
    for (char *line = pTab->text.p; line < end;) {
        char *nl = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        char *next = nullptr != nl ? nl + 1 : end;
        if (crontab_line_is_comment(line, next) || 1 != VLIBCFileLineMatchRange(line, next, szCommand, 0)) {
            line = next;
            continue;
        }
        const size_t n = static_cast<size_t>((nullptr != nl ? nl : end) - line);
        if (n + 1 > VEXO_SCHEDULE_LINE_SIZE) {
            VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
            VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "fail to get schedule line from /etc/crontab");
            return -1;
        }
        char copy[VEXO_SCHEDULE_LINE_SIZE];
        memcpy(copy, line, n);
        copy[n] = '\0';
        return schedule_from_line(copy, pSchedule);
    }
    VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
    return 0;
}
