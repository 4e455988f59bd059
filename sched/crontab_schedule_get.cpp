#include <cstring>

#include "crontab_line.h"
#include "vexo_schedule.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

void log_bad_day(int day) { VLOGF_AS(LOG_ERR, "VEXOScheduleGet", "wday field exceeded. : %d", day); }

}  // namespace

int VEXOScheduleGet(const char *szCommand, PVEXOSCHEDULE pSchedule) {
    if (nullptr == szCommand || nullptr == pSchedule) {
        VLIBC_SET_ERR(VLIBC_ERR_BAD_ARGUMENT);
        return -1;
    }
    char line[VEXO_SCHEDULE_LINE_SIZE] = "";
    int got = VLIBCFileGetLine(VEXO_CRONTAB_PATH, szCommand, line, sizeof line, 0);
    if (got < 0) {
        VLOGF(LOG_ERR, "fail to get schedule line from /etc/crontab");
        return -1;
    }
    if (0 == got) {
        VLIBC_SET_ERR(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    char hour[VEXO_SCHEDULE_FIELD_SIZE] = "";
    switch (crontab_line_parse(line, pSchedule, log_bad_day, hour, sizeof hour)) {
        case CRONTAB_PARSE_OK:
            return 1;
        case CRONTAB_PARSE_EMPTY_FIELD:
            VLOGF(LOG_ERR, "wday or hours field from /etc/crontab is empty ");
            break;
        case CRONTAB_PARSE_HOUR_FORMAT:
            VLOGF(LOG_ERR, "hour field format error. : %s", hour);
            break;
        case CRONTAB_PARSE_HOUR_RANGE:
            VLOGF(LOG_ERR, "hour field exceeded. : ");
            break;
    }
    VLIBC_SET_ERR(VLIBC_ERR_FORMAT);
    return -1;
}
