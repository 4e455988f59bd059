// The configuration migration: the pre-upgrade version record, the step
// table entry, the two compiled-in step tables and the runner.
#pragma once

#include <cstdint>

// Boot stages a migration run is called for.
enum : int32_t {
    CONFIG_EVENT_BEFORE_NETWORK_START = 1,
    CONFIG_EVENT_BEFORE_SPACE_ASSEMBLE = 2,
    CONFIG_EVENT_BEFORE_DERUV_START = 3,
    CONFIG_EVENT_BEFORE_SERVICE_START = 4,
    CONFIG_EVENT_ALL = 5,
};

// Event names as the boot scripts pass them with -c.
#define CONFIG_EVENT_NAME_BEFORE_NETWORK_START "before_network_start"
#define CONFIG_EVENT_NAME_BEFORE_SPACE_ASSEMBLE "before_space_assemble"
#define CONFIG_EVENT_NAME_BEFORE_DERUV_START "before_deruv_start"
#define CONFIG_EVENT_NAME_BEFORE_SERVICE_START "before_service_start"
#define CONFIG_EVENT_NAME_ALL "all"

// The system VERSION file read by the end-of-update run.
#define CONFIG_SYSTEM_VERSION_FILE "/etc.defaults/VERSION"

enum : uint32_t { CONFIG_VALUE_SIZE = 64 };  // buffer of each version value

// The firmware version from before the upgrade and the requested stage.
struct CONFIG_UPDATE_INFO {
    int32_t buildNumber;     // never 0 after a successful read
    int32_t smallFixNumber;  // -1 when absent; only logged
    int32_t event;           // 1 to 5
};

// One step table entry. Build number 0: the step runs at its stage on every
// call. A step returns a negative value on failure.
struct CONFIG_UPDATE_ENTRY {
    uint32_t buildNumber;
    int (*pfnStep)(void);
    int32_t event;
};

// The versioned table and the every-boot table, each ended by an entry
// without a step (build 0, event 5).
extern const CONFIG_UPDATE_ENTRY UpdateConfigTable[];
extern const CONFIG_UPDATE_ENTRY MigrateConfigTable[];

// Reads "buildnumber" (required, non-zero) and "smallfixnumber" (optional)
// from szVersionFile and maps szEvent to its number.
// Returns 0; -1 for absent arguments, an unknown event name, an unreadable
// or zero build number (each logged).
int ConfigUpdateInfoGet(const char *szVersionFile, const char *szEvent, CONFIG_UPDATE_INFO *pInfo);

// Runs, in table order, every entry of pTable that matches event (5 matches
// all) and is either unversioned or versioned at or above buildNumber
// (unsigned comparison). A failing step is logged and the run goes on.
// Returns 0 when every step that ran succeeded (also for an empty table),
// -1 when at least one failed or pTable is absent.
int ConfigUpdateRun(int32_t buildNumber, int32_t event, const CONFIG_UPDATE_ENTRY *pTable);

// The pre-upgrade build of the table run in progress (0 outside a run), set
// by ConfigUpdateRun before it calls the steps. A step that transforms a
// value in place writes it beside the value, in the same rewrite, as its
// record that the transformation was made for this upgrade
// (migration/steps/step_record.h).
void UPDTStepRecordSetBuild(int32_t buildNumber);
int32_t UPDTStepRecordBuild(void);

// The every-boot table's empty step: does nothing and returns 0.
int MigrateNop(void);

// The steps, one unit each in migration/steps/. Each returns a negative value
// on failure, 0 or a positive value on success; what each changes is stated in
// its unit.
int UpdateUnlinkManUtil(void);
int UpdateUnlinkOldPHPConf(void);
int UpdateCrondConf(void);
int UpdateTimeZone(void);
int UpdateSSLInterCert(void);
int UpdateBkpConf(void);
int UpdateApacheAltPortConf(void);
int UpdateEventPassToCrypted(void);
int UpdateSmbPasswd(void);
int UpdatePkgRcScripts(void);
int UpdateEventPassReEncrypt(void);
int UpdateSmsPassReEncrypt(void);
int UpdateNtpToNtpd(void);
int UpdateSnmpdConf(void);
int UpdateRecycleBinConf(void);
int UpdateMailConfBackup(void);
int UpdateNtpdToNtpClient(void);
int UpdateDomainDns(void);
int UpdateDDNSHeartbeat(void);
int UpdateNtpConf(void);
int UpdateSmartTasks(void);
int UpdateGuestNetConf(void);
int UpdateNsswitchConf(void);
int UpdatePowerOffTask(void);
int UpdateTftpService(void);
int MigrateSmbMaxProtocol(void);
int UpdateBackupTasks(void);
int UpdateBackupSched(void);
int UpdateLogConvert(void);
int UpdateHostname(void);
int UpdateAutoUpdateSched(void);
int UpdateDDNSConfDNSPod(void);
int UpdateSmsProvider(void);
int UpdateFolderBaseMetadata(void);
int UpdateWarningPercent(void);
int UpdateIpsecPath(void);
int UpdateOpenvpnPlugin(void);
int UpdateNfsV4Enable(void);
int UpdateDDNSPasswd(void);
int MigrateSetConfigureToNo(void);
int MigrateCheckInfoMaxLanPort(void);
int MigrateCheckDomainConf(void);
int MigrateRemoveWifiBridge(void);
int MigrateSataDeepSleep(void);
int MigrateSmbRegisterNic(void);
int MigrateTruncateDpkgStatus(void);
