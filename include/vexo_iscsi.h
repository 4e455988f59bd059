// The iSCSI LUN backup tasks: one section per task in the task file, written
// with the line format "\t%s=\"%s\"\n".
#pragma once

#include <cstddef>
#include <cstdint>

#define LUNBKP_TASK_CONF "/usr/vexo/etc/lunbkp/lunbkptask.conf"

enum : size_t {
    LUNBKP_NAME_SIZE = 256,   // task and LUN names
    LUNBKP_HOST_SIZE = 256,   // backup server (host name or address)
    LUNBKP_IP_SIZE = 64,      // backup server address
    LUNBKP_PATH_SIZE = 1024,  // destination share path
};

// The settings of one LUN backup task. A task whose server and address are
// both empty backs up to this appliance (local), any other over the network.
struct LUNBKP_TASK_CONFIG {
    char szTask[LUNBKP_NAME_SIZE];       // the section name
    char szLunName[LUNBKP_NAME_SIZE];    // "lun_name"
    char szBkpServer[LUNBKP_HOST_SIZE];  // "bkp_server"
    char szBkpIp[LUNBKP_IP_SIZE];        // "bkp_ip"
    char szBkpDest[LUNBKP_PATH_SIZE];    // "bkp_dest"
    int32_t scheduleId;                  // "schedule_id", -1 when absent or not a number
    int32_t destType;                    // "dest_type" (0 local, 1 network), -1 when absent
};

// Reads the task szTask of LUNBKP_TASK_CONF into *pConfig (cleared first;
// absent keys stay empty) under the shared lock_lunbkptask lock.
// Returns 0; -1 with 0x0D00 for a null argument, 0x2000 when the task file
// has no such section, 0x0100 when a value is longer than its field, or the
// code of the lock or the read.
int iscsi_lunbkp_taskconfig_get(const char *szTask, LUNBKP_TASK_CONFIG *pConfig);

// iscsi_lunbkp_taskconfig_get for many tasks under one hold of the lock and
// with one read of the task file: pResults[i] gets what the call for
// pszTasks[i] into pConfigs[i] would return (-1 for every task when the
// lock, the read or memory fails; each task's failure is logged as its own
// call logs it, a failed lock once).
// Returns 0 when every task was read; -1 otherwise, with the code of the
// last failure (0x0D00 for a null argument, nothing read).
int iscsi_lunbkp_taskconfig_get_many(const char *const *pszTasks, int nTasks, LUNBKP_TASK_CONFIG *pConfigs,
                                     int *pResults);
