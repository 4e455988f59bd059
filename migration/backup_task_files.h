// The backup task files of the appliance: one sectioned file per backup
// kind, one section per task, written with BACKUP_TASK_LINE_FORMAT. Each
// kind has a program and a pattern that runs one task (program, section).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define BACKUP_TASK_LINE_FORMAT "\t%s=\"%s\"\n"
#define BACKUP_TASK_KEY_SCHEDULE_ID "schedule_id"

enum : int32_t {
    BACKUP_KIND_LOCAL = 0,
    BACKUP_KIND_NETWORK = 1,
    BACKUP_KIND_S3 = 2,
    BACKUP_KIND_LUN_LOCAL = 3,
    BACKUP_KIND_LUN_NETWORK = 4,
};

struct BACKUP_TASK_FILE {
    const char *szFile;
    const char *szProgram;
    const char *szPattern;  // "%s" program, "%s" section name
    int32_t kind;           // the LUN file's tasks are 3 or 4 each
};

// In processing order: local, network, cloud, LUN.
inline constexpr BACKUP_TASK_FILE kBackupTaskFiles[] = {
    {"/etc/vexolocalbkp.conf", "/usr/vexo/bin/vexolocalbkp", "%s -a \"%s\"", BACKUP_KIND_LOCAL},
    {"/etc/vexonetbkp.conf", "/usr/vexo/bin/vexonetbkp", "%s -a \"%s\"", BACKUP_KIND_NETWORK},
    {"/etc/vexonetbkps3.conf", "/usr/vexo/bin/vexonetbkps3", "%s --s3add \"%s\"", BACKUP_KIND_S3},
    {"/usr/vexo/etc/lunbkp/lunbkptask.conf", "/usr/vexo/bin/vexolunbkp", "%s --eq \"%s\"", BACKUP_KIND_LUN_LOCAL},
};

enum : uint32_t { BACKUP_CMD_SIZE = 1024 };

// Refreshes the command and the "run at the same time" flags of the
// scheduler task of every section of szFile that has one. Returns 0; -1 when
// the section list or a task record cannot be allocated or a task cannot be
// loaded (a failed save is logged and the next section follows).
int UpdateBackupSchedSetting(const char *szFile, const char *szProgram, const char *szPattern);

// The command that runs task szSection: szPattern (one of the patterns of
// kBackupTaskFiles, two "%s") filled with szProgram and szSection. Returns
// the length; -1 when it does not fit in cbOut.
inline int BackupTaskCommand(char *szOut, size_t cbOut, const char *szPattern, const char *szProgram,
                             const char *szSection)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = snprintf(szOut, cbOut, szPattern, szProgram, szSection);
#pragma GCC diagnostic pop
    return (n < 0 || static_cast<size_t>(n) >= cbOut) ? -1 : n;
}
