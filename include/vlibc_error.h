// Process-wide last-error record, its code space, the argument-check form
// shared by the core library, the plain log-file routines and the
// multi-result record.
#pragma once

#include <cstdint>
#include <syslog.h>

// Error codes: multiples of 0x100, printed as four hexadecimal digits.
enum : int32_t {
    VLIBC_ERR_BUFFER_TOO_SMALL = 0x0100,
    VLIBC_ERR_OUT_OF_MEMORY = 0x0200,
    VLIBC_ERR_LOCK_TIMEOUT = 0x0400,
    VLIBC_ERR_UNLOCK = 0x0500,
    VLIBC_ERR_OPEN = 0x0900,
    VLIBC_ERR_READ = 0x0A00,
    VLIBC_ERR_WRITE = 0x0B00,
    VLIBC_ERR_LOCK_DIR = 0x0C00,
    VLIBC_ERR_BAD_ARGUMENT = 0x0D00,
    VLIBC_ERR_NOT_FOUND = 0x2000,
    VLIBC_ERR_NO_SECTION = 0x2200,
    VLIBC_ERR_STAT = 0x2700,
    VLIBC_ERR_RENAME = 0x2800,
    VLIBC_ERR_CHILD = 0x2A00,
    VLIBC_ERR_TIMEOUT = 0x2E00,
    VLIBC_ERR_FORMAT = 0x3100,
    VLIBC_ERR_MALFORMED = 0x4000,
    VLIBC_ERR_UNICODE = 0x8000,
    VLIBC_ERR_SYSTEM = 0x8100,
    VLIBC_ERR_WRONG_KIND = 0xA000,
    VLIBC_ERR_NOT_PERMITTED = 0xD900,
};

// The code of the most recent failure (0 before any).
int32_t VLIBCErrGet(void);
// The source unit that set it, or null.
const char *VLIBCErrGetFile(void);
// The line at which it was set (0 when set by VLIBCErrSet).
int32_t VLIBCErrGetLine(void);
// Sets the code; file becomes null and line 0.
void VLIBCErrSet(int32_t code);
// Sets code, source unit and line.
void VLIBCErrSetEx(int32_t code, const char *file, int32_t line);

// Appends text and "\n" to path (created if missing), flushed and synced.
// Returns 0; -1 with 0x0D00 for a null argument, 0x0900 when the file cannot
// be opened, 0x0B00 when writing fails (the file is closed on every path).
int VLIBCErrorLogSet(const char *path, const char *text);
// Empties (or creates) path. Returns -1 only when closing fails, else 0;
// sets no code.
int VLIBCErrorLogClear(const char *path);

// Multi-result record: one status per item of a batch plus one flag for the
// whole batch. The header counts as 16 bytes when sizes are computed.
struct VLIBC_MRESULT {
    uint32_t nItems;
    uint32_t cbAlloc;
    int32_t pluginError;
    int32_t reserved;
    int32_t items[];
};
enum : uint32_t { VLIBC_MRESULT_HEADER = 16, VLIBC_MRESULT_FRESH = 80 };

// A fresh 80-byte record; null with 0x0200.
VLIBC_MRESULT *VLIBCMResultAlloc(void);
// Frees a record (null is ignored).
void VLIBCMResultFree(VLIBC_MRESULT *pMResult);
// Reallocates to (cbNeeded rounded down to 8) + 8 bytes. On failure frees the
// old record and returns null with 0x0200; null record: null, 0x0D00.
VLIBC_MRESULT *VLIBCMResultExpand(VLIBC_MRESULT *pMResult, uint32_t cbNeeded);
// Sizes the record for count items, all set to value; pluginError 0. May
// return a new pointer; null on failure (0x0D00 for a null record).
VLIBC_MRESULT *VLIBCMResultInit(VLIBC_MRESULT *pMResult, uint32_t count, int32_t value);
// The items array, or null when nItems is 0 (no code); null, 0x0D00 for null.
int32_t *VLIBCMResultCoreErrorsGet(VLIBC_MRESULT *pMResult);
// items[idx] = value; 0, or -1 with 0x0D00 when null or idx >= nItems.
int VLIBCMResultSetCoreError(VLIBC_MRESULT *pMResult, uint32_t idx, int32_t value);
// pluginError = 1; 0, or -1 with 0x0D00 for null.
int VLIBCMResultSetPluginError(VLIBC_MRESULT *pMResult);
// 1 when pluginError is not 1, else 0; 0 with 0x0D00 for null.
int VLIBCMResultPluginSuccess(VLIBC_MRESULT *pMResult);
