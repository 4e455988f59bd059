// The result key table: the UI's text key for every result code.
#include "updt_status.h"

namespace {

// Entry i is the UI key for result code i, so the order is the mapping itself: inserting or
// removing an entry moves the key of every later code. Many codes share one key; for example,
// codes 1, 2 and 3 all give "error_dirop".
const char *const kResultKeys[UPDT_RESULT_KEY_COUNT] = {
    "upgrade_success",                      // 0
    "error_dirop",                          // 1
    "error_dirop",                          // 2
    "error_dirop",                          // 3
    "error_bootmediaop",                    // 4
    "error_bootmediaop",                    // 5
    "error_read_ver",                       // 6
    "error_read_patch_ver",                 // 7
    "error_read_mod",                       // 8
    "error_read_patch_mod",                 // 9
    "error_version",                        // 10
    "error_model",                          // 11
    "error_company",                        // 12
    "error_patch",                          // 13
    "error_update_unknown",                 // 14
    "error_bkp_bootmedia",                  // 15
    "error_bootmedia_space",                // 16
    "error_update_unknown",                 // 17
    "error_bootmediaop",                    // 18
    "error_bootmediaop",                    // 19
    "error_update_unknown",                 // 20
    "error_update_unknown",                 // 21
    "error_update_unknown",                 // 22
    "error_memory",                         // 23
    "error_reboot",                         // 24
    "error_ha_remote",                      // 25
    "error_patch",                          // 26
    "error_update_unknown",                 // 27
    "error_update_unknown",                 // 28
    "error_update_unknown",                 // 29
    "error_update_unknown",                 // 30
    "error_update_unknown",                 // 31
    "error_mkfs",                           // 32
    "error_patch",                          // 33
    "error_mkfs",                           // 34
    "error_mkfs",                           // 35
    "error_update_unknown",                 // 36
    "error_update_unknown",                 // 37
    "error_update_unknown",                 // 38
    "error_update_unknown",                 // 39
    "error_update_unknown",                 // 40
    "error_apply_lock",                     // 41
    "error_update_unknown",                 // 42
    "error_update_unknown",                 // 43
    "error_update_unknown",                 // 44
    "error_update_unknown",                 // 45
    "error_download",                       // 46
    "error_update_unknown",                 // 47
    "error_upgrade_local_volume_abnormal",  // 48
    "error_ha_is_not_healthy",              // 49
    "error_update_unknown",                 // 50
};

}  // namespace

// Returns the UI text key for a result code, or nullptr when the code is outside the table. There
// is no fallback key, so callers must handle nullptr.
const char *UPDTResultKey(int result)
{
    // Both bounds are checked, so -1 returns nullptr instead of reading before the table. The cast
    // keeps the comparison signed.
    if (result < 0 || result >= (int)UPDT_RESULT_KEY_COUNT) {
        return nullptr;
    }
    // Direct lookup by code; for example, result 41 returns "error_apply_lock".
    return kResultKeys[result];
}
