// Reading a LUN backup task from the task file, in a private appliance root.
#include <gtest/gtest.h>

#include <string>

#include "migration/step_root.h"
#include "vexo_iscsi.h"
#include "vlibc_error.h"

namespace {

// Holds three sections: nightly with an empty server and ip, remote with a dest_type and a
// non-numeric schedule_id, and empty with no keys at all.
const char kTasks[] =
    "[nightly]\n"
    "\tlun_name=\"lun1\"\n"
    "\tbkp_server=\"\"\n"
    "\tbkp_ip=\"\"\n"
    "\tbkp_dest=\"/volume1/lunbkp\"\n"
    "\tschedule_id=\"7\"\n"
    "[remote]\n"
    "\tlun_name=\"lun2\"\n"
    "\tbkp_ip=\"10.0.0.9\"\n"
    "\tdest_type=\"1\"\n"
    "\tschedule_id=\"soon\"\n"
    "[empty]\n";

TEST(LunBkpTaskConfig, ReadsTheSectionOfTheTask) {
    REQUIRE_STEP_ROOT();
    step_root::Write(LUNBKP_TASK_CONF, kTasks);
    struct Case {
        const char *task;
        int rc;
        const char *lun, *server, *ip, *dest;
        int32_t scheduleId, destType;
    };
    // Keys missing from a section read as empty strings, and missing or non-numeric numbers read
    // as -1, as with remote's schedule_id "soon". An unknown task, a section with no keys and a
    // mere prefix of a task name (nightl) all fail with VLIBC_ERR_NOT_FOUND.
    const Case cases[] = {
        {"nightly", 0, "lun1", "", "", "/volume1/lunbkp", 7, -1},
        {"remote", 0, "lun2", "", "10.0.0.9", "", -1, 1},
        {"missing", -1, "", "", "", "", 0, 0},
        {"empty", -1, "", "", "", "", 0, 0},
        {"nightl", -1, "", "", "", "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.task);
        LUNBKP_TASK_CONFIG cfg;
        // Filling with 0x5a makes any string field the read leaves unset fail the comparisons
        // below.
        memset(&cfg, 0x5a, sizeof cfg);
        ASSERT_EQ(c.rc, iscsi_lunbkp_taskconfig_get(c.task, &cfg));
        if (0 != c.rc) {
            EXPECT_EQ(VLIBC_ERR_NOT_FOUND, VLIBCErrGet());
            continue;
        }
        EXPECT_STREQ(c.task, cfg.szTask);
        EXPECT_STREQ(c.lun, cfg.szLunName);
        EXPECT_STREQ(c.server, cfg.szBkpServer);
        EXPECT_STREQ(c.ip, cfg.szBkpIp);
        EXPECT_STREQ(c.dest, cfg.szBkpDest);
        EXPECT_EQ(c.scheduleId, cfg.scheduleId);
        EXPECT_EQ(c.destType, cfg.destType);
    }
}

TEST(LunBkpTaskConfig, RefusesWhatDoesNotFit) {
    REQUIRE_STEP_ROOT();
    // An ip of LUNBKP_IP_SIZE characters is refused with VLIBC_ERR_BUFFER_TOO_SMALL rather than
    // stored.
    step_root::Write(LUNBKP_TASK_CONF, "[big]\n\tbkp_ip=\"" + std::string(LUNBKP_IP_SIZE, '1') + "\"\n");
    LUNBKP_TASK_CONFIG cfg;
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get("big", &cfg));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    // A task name of LUNBKP_NAME_SIZE characters is refused too. The error code is checked only
    // for the null-name case that follows.
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get(std::string(LUNBKP_NAME_SIZE, 't').c_str(), &cfg));
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get(nullptr, &cfg));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get("big", nullptr));
    // No task file at all.
    step_root::Reset();
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get("big", &cfg));
}

// Many tasks read at once give each what its own read gives, a task that
// fails in the middle failing alone.
TEST(LunBkpTaskConfig, ManyAtOnceAsOneByOne) {
    REQUIRE_STEP_ROOT();
    // Adds a big section with an over-long ip and a second nightly section. nightly must then read
    // in the batch exactly as a single read of it does.
    step_root::Write(LUNBKP_TASK_CONF, std::string(kTasks) + "[big]\n\tbkp_ip=\"" + std::string(LUNBKP_IP_SIZE, '1') +
                                           "\"\n[nightly]\n\tlun_name=\"second\"\n");
    const std::string longName(LUNBKP_NAME_SIZE, 't');
    const char *const tasks[] = {"remote", "missing", "big", "nightly", longName.c_str(), "empty", "nightly", "remote"};
    const int n = sizeof tasks / sizeof tasks[0];
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "task file" : "no task file");
        if (!present) step_root::Reset();
        // Both sides are filled with 0x5a, so the memcmp below also checks that a failed batch
        // slot is left as a failed single read leaves its result.
        LUNBKP_TASK_CONFIG many[n];
        int results[n];
        memset(many, 0x5a, sizeof many);
        // The batch returns -1 when any entry fails (here missing, big and the long name), while
        // results holds each entry's own 0 or -1.
        EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get_many(tasks, n, many, results));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            LUNBKP_TASK_CONFIG one;
            memset(&one, 0x5a, sizeof one);
            EXPECT_EQ(iscsi_lunbkp_taskconfig_get(tasks[i], &one), results[i]);
            EXPECT_EQ(0, memcmp(&one, &many[i], sizeof one));
        }
        // remote and nightly succeed only while the task file exists, and missing fails either
        // way.
        EXPECT_EQ(present ? 0 : -1, results[0]);
        EXPECT_EQ(-1, results[1]);
        EXPECT_EQ(present ? 0 : -1, results[3]);
    }
    step_root::Write(LUNBKP_TASK_CONF, kTasks);
    LUNBKP_TASK_CONFIG cfg[2];
    int results[2] = {7, 7};
    const char *const two[] = {"nightly", "remote"};
    // With every task found, the batch returns 0 and each slot holds its own section, remote's lun
    // name being lun2.
    EXPECT_EQ(0, iscsi_lunbkp_taskconfig_get_many(two, 2, cfg, results));
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    EXPECT_STREQ("lun2", cfg[1].szLunName);
    // A count of zero succeeds even with null output arrays.
    EXPECT_EQ(0, iscsi_lunbkp_taskconfig_get_many(two, 0, nullptr, nullptr));
    const char *const withNull[] = {"nightly", nullptr};
    // A null task name in the array fails the whole call with VLIBC_ERR_BAD_ARGUMENT.
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get_many(withNull, 2, cfg, results));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
}

}  // namespace
