// The two compiled-in step tables. An entry joins a table together with the
// step it names; the table order is the execution order (a few versioned
// entries are out of numeric order on purpose: 3199 before 3134, 3738 before
// 3736).
#include "updt_config.h"

const CONFIG_UPDATE_ENTRY UpdateConfigTable[] = {
    {0, UpdateUnlinkManUtil, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, UpdateUnlinkOldPHPConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, UpdateCrondConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, UpdateTimeZone, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2170, UpdateSSLInterCert, CONFIG_EVENT_BEFORE_SERVICE_START},
    // {2173, UpdateBkpConf, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    {2177, UpdateApacheAltPortConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2178, UpdateEventPassToCrypted, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2198, UpdateSmbPasswd, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2201, UpdatePkgRcScripts, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2205, UpdateEventPassReEncrypt, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2205, UpdateSmsPassReEncrypt, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2520, UpdateNtpToNtpd, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2532, UpdateSnmpdConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2534, UpdateRecycleBinConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2558, UpdateMailConfBackup, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2615, UpdateNtpdToNtpClient, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2615, UpdateDomainDns, CONFIG_EVENT_BEFORE_SERVICE_START},
    {2636, UpdateDDNSHeartbeat, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3199, UpdateNtpConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    // {3134, UpdateSmartTasks, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    {3142, UpdateGuestNetConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3157, UpdateNsswitchConf, CONFIG_EVENT_BEFORE_SERVICE_START},
    // {3174, UpdatePowerOffTask, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    {3174, UpdateTftpService, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3186, MigrateSmbMaxProtocol, CONFIG_EVENT_BEFORE_SERVICE_START},
    // {3187, UpdateBackupTasks, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    // {3202, UpdateBackupSched, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    {3716, UpdateLogConvert, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3738, UpdateHostname, CONFIG_EVENT_BEFORE_NETWORK_START},
    // {3736, UpdateAutoUpdateSched, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    {3744, UpdateDDNSConfDNSPod, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3763, UpdateSmsProvider, CONFIG_EVENT_BEFORE_SERVICE_START},
    // {3763, UpdateFolderBaseMetadata, CONFIG_EVENT_BEFORE_SERVICE_START},  (not built yet)
    {3767, UpdateWarningPercent, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3768, UpdateIpsecPath, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3790, UpdateOpenvpnPlugin, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3792, UpdateNfsV4Enable, CONFIG_EVENT_BEFORE_SERVICE_START},
    {3798, UpdateDDNSPasswd, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, nullptr, CONFIG_EVENT_ALL},
};

const CONFIG_UPDATE_ENTRY MigrateConfigTable[] = {
    {0, MigrateSetConfigureToNo, CONFIG_EVENT_BEFORE_SPACE_ASSEMBLE},
    {0, MigrateNop, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, MigrateCheckInfoMaxLanPort, CONFIG_EVENT_BEFORE_NETWORK_START},
    {0, MigrateCheckDomainConf, CONFIG_EVENT_BEFORE_SPACE_ASSEMBLE},
    {0, MigrateRemoveWifiBridge, CONFIG_EVENT_BEFORE_NETWORK_START},
    {0, MigrateSataDeepSleep, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, MigrateSmbMaxProtocol, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, MigrateSmbRegisterNic, CONFIG_EVENT_BEFORE_SERVICE_START},
    {0, MigrateTruncateDpkgStatus, CONFIG_EVENT_BEFORE_NETWORK_START},
    {0, nullptr, CONFIG_EVENT_ALL},
};
