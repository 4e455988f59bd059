// Status reporting of an update run: progress record, result message and
// update log, as the web UI and the upgrade scripts read them.
#pragma once

#include <cstdint>

// The status files and the update log.
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_MESSAGE_KEY "extramsg"
#define UPDT_MESSAGE_FORMAT "%s=\"%s\"\n"
#define UPDT_LOG_FILE "/var/log/vexoupdate.log"

// Sentences for the user, set as "extramsg".
#define UPDT_MSG_REBOOT "Please reboot the system and upgrade immediately."
#define UPDT_MSG_UPGRADE_22 "Please upgrade to VXOS 2.2 first."
#define UPDT_MSG_UPGRADE_40 "Please upgrade to VXOS 4.0 first."
#define UPDT_MSG_SYSTEM_VOLUME                                                                                   \
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory " \
    "default."
#define UPDT_MSG_CAPACITY_FMT "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available."

// Stage letters of the progress record.
enum : char {
    UPDT_STAGE_ANALYSIS = 'A',
    UPDT_STAGE_PATCH = 'P',
    UPDT_STAGE_COPY = 'C',
    UPDT_STAGE_DONE = 'R',
};

enum : uint32_t {
    UPDT_RESULT_KEY_COUNT = 51,     // result codes 0 to 50
    UPDT_LOCK_RETRIES = 20,         // further lock attempts of a status write
    UPDT_LOCK_RETRY_USEC = 337,     // sleep after each refused attempt
    UPDT_LOG_TRIM_SIZE = 10000,     // the update log is emptied above this
    UPDT_PROGRESS_RECORD_SIZE = 32, // room for "%c:%d:      "
};

// Writes szText at the start of szPath (created when missing, never
// truncated) under an exclusive flock. blRetry: retry a refused lock 20
// more times, 337 us apart.
// Returns 0; -1 when the file can be opened neither for update nor for
// writing (or for absent arguments), -2 when the lock is not obtained, -3
// when writing fails.
int UPDTWriteStatusFile(const char *szPath, const char *szText, int blRetry);

// Formats the progress record for stage letter ('A', 'P', 'C', 'R') and value
// and writes it to "/tmp/update.progress". The result is informational only:
// a record that cannot be written is lost, and no caller checks it.
int UPDTSetProgress(char stage, int value);

// Sets "extramsg" of "/tmp/update.message" to szMessage. Returns the result
// of VLIBCFileSetKeyValue (1, or -1); callers ignore it.
int UPDTSetExtraMessage(const char *szMessage);

// Empties the update log when it has grown past 10000 bytes.
void UPDTLogTrim(void);

// Appends "<local time>\t<message>" to the update log; null does nothing.
void UPDTLog(const char *szMessage);

// The result key of a result code (0 to 50), or null outside the table.
const char *UPDTResultKey(int result);
