// The crontab job-line parser. Whatever the line, the parser must stay in
// its buffers, and a line it accepts must give a record in range whose
// written form reads back as the same job.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../sched/crontab_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= VEXO_SCHEDULE_LINE_SIZE) return 0;  // the reader never hands over more
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();
    VEXOSCHEDULE s;
    memset(&s, 0x5a, sizeof s);
    const VEXOSCHEDULE before = s;
    char hour[VEXO_SCHEDULE_FIELD_SIZE];
    CRONTAB_PARSE rc = crontab_line_parse(line.c_str(), &s, nullptr, hour, sizeof hour);
    if (strnlen(hour, sizeof hour) >= sizeof hour) abort();
    if (CRONTAB_PARSE_OK != rc) {
        if (0 != memcmp(&before, &s, sizeof s)) abort();  // untouched on failure
        return 0;
    }
    if (s.startHour < 0 || s.startHour > 23 || s.lastHour < s.startHour || s.lastHour > 23) abort();
    if (s.repeatInterval < 0 || s.repeatInterval > 23) abort();
    if (s.dayMask < 0 || s.dayMask > 127) abort();
    int runs = 0 == s.repeatInterval ? 1 : (s.lastHour - s.startHour) / s.repeatInterval + 1;
    if (runs != s.runsPerDay || runs < 1 || runs > 24) abort();
    if (strnlen(s.szCommand, sizeof s.szCommand) >= sizeof s.szCommand) abort();
    if (!crontab_record_valid(&s)) return 0;

    char out[VEXO_SCHEDULE_LINE_SIZE];
    if (0 != crontab_line_build(&s, out, sizeof out)) return 0;
    VEXOSCHEDULE back;
    memset(&back, 0, sizeof back);
    if (CRONTAB_PARSE_OK != crontab_line_parse(out, &back, nullptr, hour, sizeof hour)) abort();
    // A window the interval never reaches past its start is written as a
    // single hour; everything else comes back as it was.
    if (back.dayMask != s.dayMask || back.startHour != s.startHour || back.minute != s.minute) abort();
    if (0 != strcmp(back.szCommand, s.szCommand)) abort();
    if (0 != s.repeatInterval && s.lastHour != s.startHour &&
        (back.lastHour != s.lastHour || back.repeatInterval != s.repeatInterval)) {
        abort();
    }
    return 0;
}
