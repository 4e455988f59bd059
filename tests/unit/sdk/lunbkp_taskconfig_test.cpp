// Reading a LUN backup task from the task file, in a private appliance root.
#include <gtest/gtest.h>

#include <string>

#include "migration/step_root.h"
#include "vexo_iscsi.h"
#include "vlibc_error.h"

namespace {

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

TEST(LunBkpTaskConfig, ReadsTheSectionOfTheTask)
{
    REQUIRE_STEP_ROOT();
    step_root::Write(LUNBKP_TASK_CONF, kTasks);
    struct Case {
        const char *task;
        int rc;
        const char *lun, *server, *ip, *dest;
        int32_t scheduleId, destType;
    };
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

TEST(LunBkpTaskConfig, RefusesWhatDoesNotFit)
{
    REQUIRE_STEP_ROOT();
    step_root::Write(LUNBKP_TASK_CONF, "[big]\n\tbkp_ip=\"" + std::string(LUNBKP_IP_SIZE, '1') + "\"\n");
    LUNBKP_TASK_CONFIG cfg;
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get("big", &cfg));
    EXPECT_EQ(VLIBC_ERR_BUFFER_TOO_SMALL, VLIBCErrGet());
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get(std::string(LUNBKP_NAME_SIZE, 't').c_str(), &cfg));
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get(nullptr, &cfg));
    EXPECT_EQ(VLIBC_ERR_BAD_ARGUMENT, VLIBCErrGet());
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get("big", nullptr));
    // No task file at all.
    step_root::Reset();
    EXPECT_EQ(-1, iscsi_lunbkp_taskconfig_get("big", &cfg));
}

}  // namespace
