// The schedule and backup steps in a private appliance root: task files,
// the SMART list, the crontab and the archive databases as small fixtures;
// the tasks the steps create are read back through the scheduler library
// and the crontab lines through the crontab reader.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "step_root.h"
#include "updt_config.h"
#include "vexo_schedule.h"
#include "vexosched.h"
#include "vexoschedgetter.h"
#include "vexoschedsetter.h"
#include "vlibc_section.h"

namespace {

class BkpSteps : public ::testing::Test {
protected:
    void SetUp() override {
        if (!step_root::EnterClean()) {
            GTEST_SKIP() << "needs root and mount namespaces for a private appliance root";
        }
        mkdir("/tmp/lock", 0755);
    }
    void TearDown() override { step_root::Leave(); }

    static int Count(const std::vector<std::string> &log, const std::string &text) {
        int n = 0;
        for (const std::string &m : log)
            n += (m.find(text) != std::string::npos) ? 1 : 0;
        return n;
    }
    static std::string Value(const char *file, const char *section, const char *key) {
        char buf[4096];
        if (0 != VLIBCFileGetSectionValue(file, section, key, buf, sizeof buf)) return "<none>";
        return buf;
    }
    static int Lines(const std::string &text, const std::string &needle) {
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
};

// Every field of a stored task, as the scheduler library loads it.
struct TaskFields {
    std::string name, week, app, appName, action, cmd, appArgs;
    int32_t state, type;
    uint32_t owner, runHour, runMin, repeatHour, lastWorkHour;
    int32_t simpleEditForm, listable, canEditName, canEditOwner, canRunAppSameTime, canRunTaskSameTime, canRunFromUi;
};

bool LoadTask(int32_t id, TaskFields *f) {
    VEXO_SCHED_TASK *t = sched_task_alloc();
    if (!t) return false;
    bool ok = 0 == sched_task_load(id, t);
    int32_t gotId = 0;
    ok = ok && 0 == sched_task_get_id(t, &gotId) && gotId == id;
    static char buf[VEXO_SCHED_APP_ARGS_SIZE];
    auto text = [&](int (*get)(const VEXO_SCHED_TASK *, char *, size_t), std::string *out) {
        ok = ok && 0 == get(t, buf, sizeof buf);
        *out = buf;
    };
    text(sched_task_get_name, &f->name);
    text(sched_task_get_week, &f->week);
    text(sched_task_get_app, &f->app);
    text(sched_task_get_app_name, &f->appName);
    text(sched_task_get_action, &f->action);
    text(sched_task_get_cmd, &f->cmd);
    text(sched_task_get_app_args, &f->appArgs);
    ok = ok && 0 == sched_task_get_state(t, &f->state) && 0 == sched_task_get_type(t, &f->type) &&
         0 == sched_task_get_owner(t, &f->owner) && 0 == sched_task_get_run_hour(t, &f->runHour) &&
         0 == sched_task_get_run_min(t, &f->runMin) && 0 == sched_task_get_repeat_hour(t, &f->repeatHour) &&
         0 == sched_task_get_last_work_hour(t, &f->lastWorkHour) &&
         0 == sched_task_get_simple_edit_form(t, &f->simpleEditForm) && 0 == sched_task_get_listable(t, &f->listable) &&
         0 == sched_task_get_can_edit_name(t, &f->canEditName) &&
         0 == sched_task_get_can_edit_owner(t, &f->canEditOwner) &&
         0 == sched_task_get_can_run_app_same_time(t, &f->canRunAppSameTime) &&
         0 == sched_task_get_can_run_task_same_time(t, &f->canRunTaskSameTime) &&
         0 == sched_task_get_can_run_from_ui(t, &f->canRunFromUi);
    sched_task_free(t);
    return ok;
}

// The scheduler's crontab line of task id, through the crontab reader.
bool CronOfTask(int32_t id, VEXOSCHEDULE *s) {
    memset(s, 0, sizeof *s);
    std::string pattern = std::string(VEXO_SCHED_RUNNER) + " --run id=" + std::to_string(id) + "\n";
    // The reader matches inside a line; the line break is not part of it.
    pattern.pop_back();
    return 1 == VEXOScheduleGet(pattern.c_str(), s);
}

TEST_F(BkpSteps, BkpConfTurnsSharesIntoFolders) {
    step_root::Write("/etc/vexolocalbkp.conf",
                     "[two]\n\tbkp_shares=\"docs,video\"\n\tbkp_dest=\"usb1\"\n"
                     "[empty]\n\tbkp_shares=\"\"\n"
                     "[both]\n\tbkp_shares=\"old\"\n\tbkp_folders=\"/kept\"\n"
                     "[done]\n\tbkp_folders=\"/a:/b\"\n");
    step_root::Write("/etc/vexonetbkps3.conf", "[s3]\n\tbkp_shares=\"photos\"\n");
    EXPECT_EQ(0, UpdateBkpConf());
    struct Case {
        const char *file, *section, *folders, *shares;
    } cases[] = {
        {"/etc/vexolocalbkp.conf", "two", "/docs:/video", "<none>"},
        {"/etc/vexolocalbkp.conf", "empty", "", "<none>"},
        {"/etc/vexolocalbkp.conf", "both", "/kept", "<none>"},
        {"/etc/vexolocalbkp.conf", "done", "/a:/b", "<none>"},
        {"/etc/vexonetbkps3.conf", "s3", "/photos", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(c.folders, Value(c.file, c.section, "bkp_folders"));
        EXPECT_EQ(c.shares, Value(c.file, c.section, "bkp_shares"));
    }
    EXPECT_EQ("usb1", Value("/etc/vexolocalbkp.conf", "two", "bkp_dest"));
    EXPECT_NE(std::string::npos, step_root::Read("/etc/vexolocalbkp.conf").find("\tbkp_folders=\"/docs:/video\"\n"));

    // A task without either key, or a result of 4094 characters, fails the
    // file; the later file is not touched.
    step_root::Write("/etc/vexonetbkp.conf", "[net]\n\tbkp_dest=\"x\"\n");
    step_root::Write("/etc/vexonetbkps3.conf", "[s3]\n\tbkp_shares=\"photos\"\n");
    step_root::TakeSyslog();
    EXPECT_EQ(-1, UpdateBkpConf());
    std::vector<std::string> log = step_root::TakeSyslog();
    EXPECT_EQ(1, Count(log, "Fail to convert bkp_share to bkp_folder in /etc/vexonetbkp.conf"));
    EXPECT_EQ(1, Count(log, "Failed to UpdateNetBkpConf"));
    EXPECT_EQ("photos", Value("/etc/vexonetbkps3.conf", "s3", "bkp_shares"));
    step_root::Write("/etc/vexonetbkp.conf", "[net]\n\tbkp_shares=\"" + std::string(4093, 'a') + "\"\n");
    EXPECT_EQ(-1, UpdateBkpConf());
    step_root::Write("/etc/vexonetbkp.conf", "[net]\n\tbkp_shares=\"" + std::string(4092, 'a') + "\"\n");
    EXPECT_EQ(0, UpdateBkpConf());
}

TEST_F(BkpSteps, SmartListBecomesSchedulerTasks) {
    step_root::Write("/usr/vexo/etc/smarttasks.info",
                     "/dev/sda\tquick\t7f\t3:30\n"
                     "/dev/eu1d3\textended\t41\t22:05\n"
                     "/dev/sata\tquick\t2\t0:0\n"
                     "weird\tquick\t7f\t1:1\n");
    step_root::Write("/etc/crontab",
                     "SHELL=/bin/sh\n"
                     "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/smartctl -t short /dev/sda\n"
                     "5\t22\t*\t*\t0,6\troot\t/usr/vexo/bin/smartctl -t long /dev/sdb\n"
                     "0\t1\t*\t*\t*\troot\t/usr/vexo/bin/other\n");
    ASSERT_EQ(0, UpdateSmartTasks());
    EXPECT_FALSE(step_root::Exists("/usr/vexo/etc/smarttasks.info"));
    std::string cron = step_root::Read("/etc/crontab");
    EXPECT_EQ(0, Lines(cron, "smartctl"));
    EXPECT_EQ(1, Lines(cron, "/usr/vexo/bin/other"));

    struct Case {
        int32_t id;
        const char *name, *style, *disks, *week, *action;
        int32_t type;
        uint32_t hour, min;
        int32_t cronMask;
    } cases[] = {
        {1, "Test on disk 1", "quick", "/dev/sda", "1111111", "\"#smart:smart_desc_quick_sel#\"", VEXO_SCHED_TYPE_DAILY,
         3, 30, 127},
        {2, "Test on Expansion Unit 1 disk 3", "extended", "/dev/eu1d3", "1000001", "\"#smart:smart_desc_extend_sel#\"",
         VEXO_SCHED_TYPE_WEEKLY, 22, 5, 65},
        {3, "Test on eSata", "quick", "/dev/sata", "0100000", "\"#smart:smart_desc_quick_sel#\"",
         VEXO_SCHED_TYPE_WEEKLY, 0, 0, 2},
        {4, "Test on weird", "quick", "weird", "1111111", "\"#smart:smart_desc_quick_sel#\"", VEXO_SCHED_TYPE_DAILY, 1,
         1, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TaskFields f;
        ASSERT_TRUE(LoadTask(c.id, &f));
        EXPECT_EQ(c.name, f.name);
        // The quotes are part of the value the step stores; the store's
        // reader takes one pair of surrounding quotes off again.
        EXPECT_EQ(std::string(c.action).substr(1, strlen(c.action) - 2), f.action);
        EXPECT_EQ(1, Lines(step_root::Read("/usr/vexo/etc/scheduled_tasks"), "[" + std::to_string(c.id) + "]")) << c.id;
        EXPECT_NE(std::string::npos,
                  step_root::Read("/usr/vexo/etc/scheduled_tasks").find(std::string("action=") + c.action + "\n"));
        EXPECT_EQ(std::string("/usr/vexo/bin/vexo_smart_test --type=") + c.style + " --disk=sel " + c.disks, f.cmd);
        EXPECT_EQ(std::string("{\"selected_disks\":\"") + c.disks + "\",\"test_range\":\"sel\",\"test_style\":\"" +
                      c.style + "\"}",
                  f.appArgs);
        EXPECT_EQ(c.week, f.week);
        EXPECT_EQ(c.type, f.type);
        EXPECT_EQ(VEXO_SCHED_STATE_ENABLED, f.state);
        EXPECT_EQ(0u, f.owner);
        EXPECT_EQ(c.hour, f.runHour);
        EXPECT_EQ(c.min, f.runMin);
        EXPECT_EQ(0u, f.repeatHour);
        EXPECT_EQ(c.hour, f.lastWorkHour);
        EXPECT_EQ(0, f.simpleEditForm);
        EXPECT_EQ(1, f.canEditName);
        EXPECT_EQ(0, f.canEditOwner);
        EXPECT_EQ(1, f.canRunAppSameTime);
        EXPECT_EQ(1, f.canRunFromUi);
        EXPECT_EQ(1, f.listable);
        EXPECT_EQ("VEXO.XUI.TaskScheduler.SMART", f.app);
        EXPECT_EQ("#smart:smart_toolbar_smart_test#", f.appName);
        VEXOSCHEDULE s;
        ASSERT_TRUE(CronOfTask(c.id, &s));
        EXPECT_EQ(c.cronMask, s.dayMask);
        EXPECT_EQ(static_cast<int32_t>(c.hour), s.startHour);
        EXPECT_EQ(static_cast<int32_t>(c.min), s.minute);
    }

    // No list: nothing to do.
    EXPECT_EQ(0, UpdateSmartTasks());
}

// The day mask's bits 0 to 6 are the week; higher bits change nothing. A
// task stores its own next trigger time, not the default task's.
TEST_F(BkpSteps, SmartDayMaskIsTheLowSevenBits) {
    step_root::Write("/usr/vexo/etc/smarttasks.info", "/dev/sda\tquick\tff\t3:30\n/dev/sdb\textend\tc1\t2:00\n");
    step_root::Write("/etc/crontab", "SHELL=/bin/sh\n");
    ASSERT_EQ(0, UpdateSmartTasks());
    const struct {
        int32_t id;
        const char *week;
        int32_t type;
        const char *time;
    } cases[] = {{1, "1111111", VEXO_SCHED_TYPE_DAILY, " 03:30"}, {2, "1000001", VEXO_SCHED_TYPE_WEEKLY, " 02:00"}};
    const std::string store = step_root::Read("/usr/vexo/etc/scheduled_tasks");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        TaskFields f;
        ASSERT_TRUE(LoadTask(c.id, &f));
        EXPECT_EQ(c.week, f.week);
        EXPECT_EQ(c.type, f.type);
        size_t at = store.find("[" + std::to_string(c.id) + "]");
        ASSERT_NE(std::string::npos, at);
        size_t trig = store.find("next trigger time=", at);
        ASSERT_NE(std::string::npos, trig);
        std::string line = store.substr(trig, store.find('\n', trig) - trig);
        EXPECT_EQ(line.size() - strlen(c.time), line.rfind(c.time)) << line;
    }
}

// A line that cannot become a task fails the step and keeps the list and
// the smartctl jobs, so the tests still run; the lines converted before it
// are not converted a second time when the step runs again.
TEST_F(BkpSteps, SmartLineThatCannotBeMovedKeepsListAndJobs) {
    const char *bad[] = {
        "/dev/sdb\tquick\t7f\t25:00\n",               // no such hour
        "/dev/sdaverylongdiskname\tquick\t1\t1:1\n",  // longer than its field
        "/dev/sdb\tquick\t80\t1:1\n",                 // no day of the week
        "a;id>/tmp/i\tquick\t7f\t1:1\n",              // not a disk list
        "/dev/sdb\tquick$(id)\t7f\t1:1\n",            // not a style
        "sda`reboot`\tquick\t7f\t1:1\n",
    };
    const std::string cron = "30\t3\t*\t*\t*\troot\t/usr/vexo/bin/smartctl -t short /dev/sda\n";
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        const bool hostile = nullptr != strpbrk(line, ";$`");
        unlink("/usr/vexo/etc/scheduled_tasks");
        unlink("/tmp/scheduled_tasks");
        const std::string list = std::string("/dev/sda\tquick\t7f\t3:30\n") + line;
        step_root::Write("/usr/vexo/etc/smarttasks.info", list);
        step_root::Write("/etc/crontab", cron);
        step_root::TakeSyslog();
        EXPECT_EQ(-1, UpdateSmartTasks());
        std::vector<std::string> log = step_root::TakeSyslog();
        EXPECT_EQ(1, Count(log, "Failed to move smarttasks.info to task scheduler"));
        EXPECT_EQ(hostile ? 1 : 0, Count(log, "Refused disk or style word in /usr/vexo/etc/smarttasks.info"));
        EXPECT_EQ(list, step_root::Read("/usr/vexo/etc/smarttasks.info"));
        EXPECT_EQ(1, Lines(step_root::Read("/etc/crontab"), "/usr/vexo/bin/smartctl"));
        // Only the first test was stored, with its own command.
        EXPECT_EQ(1, Lines(step_root::Read("/usr/vexo/etc/scheduled_tasks"), "app=VEXO.XUI.TaskScheduler.SMART\n"));
        TaskFields f;
        ASSERT_TRUE(LoadTask(1, &f));
        EXPECT_EQ("/usr/vexo/bin/vexo_smart_test --type=quick --disk=sel /dev/sda", f.cmd);
        // The line mended, the next run moves the rest and the first test
        // keeps its one task.
        step_root::Write("/usr/vexo/etc/smarttasks.info", "/dev/sda\tquick\t7f\t3:30\n/dev/sdb\tquick\t7f\t1:1\n");
        EXPECT_EQ(0, UpdateSmartTasks());
        EXPECT_EQ(2, Lines(step_root::Read("/usr/vexo/etc/scheduled_tasks"), "app=VEXO.XUI.TaskScheduler.SMART\n"));
        for (int32_t id : {1, 2}) {
            TaskFields f;
            ASSERT_TRUE(LoadTask(id, &f));
            EXPECT_EQ(std::string("/usr/vexo/bin/vexo_smart_test --type=quick --disk=sel ") +
                          (1 == id ? "/dev/sda" : "/dev/sdb"),
                      f.cmd);
        }
        EXPECT_FALSE(step_root::Exists("/usr/vexo/etc/smarttasks.info"));
        EXPECT_EQ(0, Lines(step_root::Read("/etc/crontab"), "/usr/vexo/bin/smartctl"));
    }
}

TEST_F(BkpSteps, PowerOffAndAutoUpdateJobsKeepTheirSchedules) {
    step_root::Write("/etc/crontab",
                     "0\t23\t*\t*\t1,3\troot\t/sbin/poweroff\n"
                     "30\t1\t*\t*\t6\troot\t/sbin/poweroff\n"
                     "0\t3\t*\t*\t*\troot\t/usr/vexo/bin/autoupdate.php\n"
                     "#0\t4\t*\t*\t*\troot\t/sbin/poweroff\n");
    ASSERT_EQ(0, UpdatePowerOffTask());
    ASSERT_EQ(0, UpdateAutoUpdateSched());
    std::string cron = step_root::Read("/etc/crontab");
    EXPECT_EQ(1, Lines(cron, "/sbin/poweroff")) << cron;  // the comment only
    EXPECT_EQ(0, Lines(cron, "autoupdate.php")) << cron;
    EXPECT_EQ(1, Lines(cron, "0\t23\t*\t*\t1,3\troot\t/usr/vexo/bin/vexo_poweroff_feasible_check\n")) << cron;
    EXPECT_EQ(1, Lines(cron, "30\t1\t*\t*\t6\troot\t/usr/vexo/bin/vexo_poweroff_feasible_check\n")) << cron;
    VEXOSCHEDULE s = {};
    ASSERT_EQ(1, VEXOScheduleGet("/usr/vexo/sbin/vexoupgrade --fetch-all", &s));
    EXPECT_EQ(127, s.dayMask);
    EXPECT_EQ(3, s.startHour);
    EXPECT_EQ(0, s.minute);
    EXPECT_EQ(1, Lines(cron, "\troot\t/usr/vexo/sbin/vexoupgrade --fetch-all\n"));
    // A second run finds nothing to move.
    EXPECT_EQ(0, UpdatePowerOffTask());
    EXPECT_EQ(0, UpdateAutoUpdateSched());
    EXPECT_EQ(cron, step_root::Read("/etc/crontab"));
}

// A run cut after the check job was appended and before the power-off job
// went: the next run removes the power-off job and adds no second check.
TEST_F(BkpSteps, PowerOffTaskFinishesACutRunWithoutASecondCheck) {
    const std::string check = "0\t23\t*\t*\t1,3\troot\t/usr/vexo/bin/vexo_poweroff_feasible_check\n";
    step_root::Write("/etc/crontab",
                     "0\t23\t*\t*\t1,3\troot\t/sbin/poweroff\n"
                     "30\t1\t*\t*\t6\troot\t/sbin/poweroff\n" +
                         check);
    ASSERT_EQ(0, UpdatePowerOffTask());
    std::string cron = step_root::Read("/etc/crontab");
    EXPECT_EQ(0, Lines(cron, "/sbin/poweroff")) << cron;
    EXPECT_EQ(1, Lines(cron, check)) << cron;
    EXPECT_EQ(1, Lines(cron, "30\t1\t*\t*\t6\troot\t/usr/vexo/bin/vexo_poweroff_feasible_check\n")) << cron;
}

TEST_F(BkpSteps, BackupJobsBecomeTasksAndSchedSettingRefreshesThem) {
    step_root::Write("/etc/vexolocalbkp.conf", "[daily]\n\tbkp_folders=\"/docs\"\n[nosched]\n\tbkp_folders=\"/x\"\n");
    step_root::Write("/etc/vexonetbkps3.conf", "[cloud]\n\tbkp_folders=\"/y\"\n");
    step_root::Write("/usr/vexo/etc/lunbkp/lunbkptask.conf",
                     "[lunlocal]\n\tbkp_server=\"\"\n\tbkp_ip=\"\"\n"
                     "[lunnet]\n\tbkp_server=\"\"\n\tbkp_ip=\"10.0.0.9\"\n");
    step_root::Write("/etc/crontab",
                     "15\t2-20/6\t*\t*\t1,3,5\troot\t/usr/vexo/bin/vexolocalbkp -a \"daily\"\n"
                     "0\t4\t*\t*\t*\troot\t/usr/vexo/bin/vexonetbkps3 --s3add \"cloud\"\n"
                     "45\t1\t*\t*\t0\troot\t/usr/vexo/bin/vexolunbkp --eq \"lunlocal\"\n");
    // Every task moved: the step reports success.
    ASSERT_EQ(0, UpdateBackupTasks());
    EXPECT_EQ("1", Value("/etc/vexolocalbkp.conf", "daily", "schedule_id"));
    EXPECT_EQ("-1", Value("/etc/vexolocalbkp.conf", "nosched", "schedule_id"));
    EXPECT_EQ("2", Value("/etc/vexonetbkps3.conf", "cloud", "schedule_id"));
    EXPECT_EQ("3", Value("/usr/vexo/etc/lunbkp/lunbkptask.conf", "lunlocal", "schedule_id"));
    EXPECT_EQ("0", Value("/usr/vexo/etc/lunbkp/lunbkptask.conf", "lunlocal", "dest_type"));
    EXPECT_EQ("-1", Value("/usr/vexo/etc/lunbkp/lunbkptask.conf", "lunnet", "schedule_id"));
    EXPECT_EQ("1", Value("/usr/vexo/etc/lunbkp/lunbkptask.conf", "lunnet", "dest_type"));
    // The step runs again (the first boot after the update's own run): the
    // jobs are gone, and every task keeps the id of the task that runs it;
    // a schedule_id naming a task that runs another command is no link.
    const char *files[] = {"/etc/vexolocalbkp.conf", "/etc/vexonetbkps3.conf", "/usr/vexo/etc/lunbkp/lunbkptask.conf",
                           "/usr/vexo/etc/scheduled_tasks", "/etc/crontab"};
    std::vector<std::string> once;
    for (const char *p : files) {
        once.push_back(step_root::Read(p));
    }
    ASSERT_EQ(0, UpdateBackupTasks());
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        EXPECT_EQ(once[i], step_root::Read(files[i])) << files[i];
    }
    ASSERT_EQ(0, VLIBCFileSetSectionValue("/etc/vexolocalbkp.conf", "nosched", "schedule_id", "2", "\t%s=\"%s\"\n"));
    ASSERT_EQ(0, UpdateBackupTasks());
    EXPECT_EQ("-1", Value("/etc/vexolocalbkp.conf", "nosched", "schedule_id"));
    EXPECT_EQ("1", Value("/etc/vexolocalbkp.conf", "daily", "schedule_id"));

    struct Case {
        int32_t id;
        const char *name, *cmd, *app, *action, *week;
        uint32_t hour, min, repeat, last;
    } cases[] = {
        {1, "daily", "/usr/vexo/bin/vexolocalbkp -a \"daily\"", "VEXO.XUI.BackupApp.LocalBackup", "#tree:leaf_usbbkp#",
         "0101010", 2, 15, 6, 20},
        {2, "cloud", "/usr/vexo/bin/vexonetbkps3 --s3add \"cloud\"", "VEXO.XUI.BackupApp.S3Backup",
         "#netbackup:netbkp_s3_main_subject#", "1111111", 4, 0, 0, 4},
        {3, "lunlocal", "/usr/vexo/bin/vexolunbkp --eq \"lunlocal\"", "VEXO.XUI.BackupApp.LUNBackup",
         "#lunbkp:local_lunbkp#", "1000000", 1, 45, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TaskFields f;
        ASSERT_TRUE(LoadTask(c.id, &f));
        EXPECT_EQ(c.name, f.name);
        EXPECT_EQ(c.cmd, f.cmd);
        EXPECT_EQ(c.app, f.app);
        EXPECT_EQ("#backup:app_name#", f.appName);
        EXPECT_EQ(c.action, f.action);
        EXPECT_EQ(c.week, f.week);
        EXPECT_EQ(VEXO_SCHED_TYPE_WEEKLY, f.type);
        EXPECT_EQ(VEXO_SCHED_STATE_ENABLED, f.state);
        EXPECT_EQ(c.hour, f.runHour);
        EXPECT_EQ(c.min, f.runMin);
        EXPECT_EQ(c.repeat, f.repeatHour);
        EXPECT_EQ(c.last, f.lastWorkHour);
        EXPECT_EQ(1, f.canRunAppSameTime);
        EXPECT_EQ(1, f.canRunTaskSameTime);
        EXPECT_EQ(0, f.canRunFromUi);
        EXPECT_EQ(0u, f.owner);
        EXPECT_EQ(0, f.canEditName);
        EXPECT_EQ(0, f.canEditOwner);
    }
    std::string cron = step_root::Read("/etc/crontab");
    EXPECT_EQ(0, Lines(cron, "vexolocalbkp")) << cron;
    EXPECT_EQ(0, Lines(cron, "vexolunbkp")) << cron;
    EXPECT_EQ(1, Lines(cron, "15\t2,8,14,20\t*\t*\t1,3,5\troot\t" VEXO_SCHED_RUNNER " --run id=1\n")) << cron;
    VEXOSCHEDULE s;
    ASSERT_TRUE(CronOfTask(3, &s));
    EXPECT_EQ(1, s.dayMask);
    EXPECT_EQ(1, s.startHour);
    EXPECT_EQ(45, s.minute);

    // The refresh: an edited task gets its command and flags back; sections
    // whose schedule_id is -1 or not a number are left alone.
    VEXO_SCHED_TASK *t = sched_task_alloc();
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sched_task_load(1, t));
    sched_task_set_cmd(t, "/bin/true");
    sched_task_set_can_run_task_same_time(t, 0);
    sched_task_set_can_run_app_same_time(t, 0);
    ASSERT_EQ(0, sched_task_save(t));
    sched_task_free(t);
    step_root::Write("/etc/vexonetbkp.conf", "[n1]\n\tschedule_id=\"-1\"\n[n2]\n\tschedule_id=\"abc\"\n");
    EXPECT_EQ(0, UpdateBackupSched());
    TaskFields f;
    ASSERT_TRUE(LoadTask(1, &f));
    EXPECT_EQ("/usr/vexo/bin/vexolocalbkp -a \"daily\"", f.cmd);
    EXPECT_EQ(1, f.canRunTaskSameTime);
    EXPECT_EQ(1, f.canRunAppSameTime);
    // A schedule_id naming no task fails its file (logged), the others go on.
    step_root::Write("/etc/vexonetbkp.conf", "[n1]\n\tschedule_id=\"77\"\n");
    step_root::TakeSyslog();
    EXPECT_EQ(0, UpdateBackupSched());
    std::vector<std::string> log = step_root::TakeSyslog();
    EXPECT_EQ(1, Count(log, "Failed to load schedule."));
    EXPECT_EQ(1, Count(log, "UpdateBackupSchedSetting() failed, network backup."));
}

// The step writes the store, the task files and the crontab one after the
// other. Cut after the store (with or without its crontab lines), the next
// run must take over the tasks already stored and end with the very files
// one uninterrupted run gives: no task twice, the same ids. The tasks are
// moved a few dozen at a time, so the cut also falls after the first group.
TEST_F(BkpSteps, BackupTasksCutAfterTheStoreEndLikeOneRun) {
    std::string local, cron;
    for (int i = 0; i < 100; ++i) {
        std::string n = "job" + std::to_string(i);
        local += "[" + n + "]\n\tbkp_folders=\"/d\"\n";
        if (0 != i % 4)
            cron += std::to_string(i % 60) + "\t3\t*\t*\t*\troot\t/usr/vexo/bin/vexolocalbkp -a \"" + n + "\"\n";
    }
    cron += "0\t5\t*\t*\t*\troot\t/usr/bin/foreign\n";
    const std::string files[] = {"/etc/vexolocalbkp.conf", "/etc/crontab", "/usr/vexo/etc/scheduled_tasks",
                                 "/tmp/scheduled_tasks"};
    auto state = [&] {
        std::vector<std::string> v;
        for (const std::string &f : files) {
            std::string text = step_root::Read(f);
            // Computed from the clock when a task is saved.
            for (size_t p; std::string::npos != (p = text.find("next trigger time="));) {
                text.erase(p, text.find('\n', p) - p + 1);
            }
            v.push_back(text);
        }
        return v;
    };
    step_root::Write("/etc/vexolocalbkp.conf", local);
    step_root::Write("/etc/crontab", cron);
    ASSERT_EQ(0, UpdateBackupTasks());
    const std::vector<std::string> once = state();
    ASSERT_NE(std::string::npos, once[2].find("[75]\n"));
    ASSERT_EQ(std::string::npos, once[2].find("[76]\n"));

    for (bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "cut after the crontab sync" : "cut after the store write");
        step_root::Write("/etc/vexolocalbkp.conf", local);
        std::string cut = cron;
        if (synced) {
            // The crontab as the sync left it: the jobs and the task lines.
            const std::string &after = once[1];
            for (size_t p = 0; std::string::npos != (p = after.find(VEXO_SCHED_RUNNER, p));) {
                size_t start = after.rfind('\n', p);
                start = std::string::npos == start ? 0 : start + 1;
                cut += after.substr(start, after.find('\n', p) + 1 - start);
                p = after.find('\n', p);
            }
        }
        step_root::Write("/etc/crontab", cut);
        ASSERT_EQ(0, UpdateBackupTasks());
        EXPECT_EQ(once, state());
    }

    // Cut after the first group's store write: some tasks stored, no id
    // written, every job still in the crontab.
    const size_t end = once[2].find("[20]\n");
    ASSERT_NE(std::string::npos, end);
    step_root::Write("/etc/vexolocalbkp.conf", local);
    step_root::Write("/etc/crontab", cron);
    step_root::Write("/usr/vexo/etc/scheduled_tasks", once[2].substr(0, end));
    step_root::Write("/tmp/scheduled_tasks", once[3].substr(0, once[3].find("[20]\n")));
    ASSERT_EQ(0, UpdateBackupTasks());
    EXPECT_EQ(once, state());
}

void MakeArchive(const std::string &path, const std::vector<std::string> &rows) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "create table share_archive_tb (path text, version integer);", nullptr,
                                      nullptr, nullptr));
    for (const std::string &r : rows) {
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "insert into share_archive_tb values (?, 1);", -1, &st, nullptr));
        sqlite3_bind_text(st, 1, r.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_DONE, sqlite3_step(st));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

TEST_F(BkpSteps, FolderBaseMetadataMarksOnlyInsideTheDestination) {
    step_root::Write("/usr/vexo/etc/smb.share.conf",
                     "[bkp]\n\tpath=/volume1/bkp\n[gone]\n\tpath=/volume1/gone\n[nopath]\n\tvexo:flags=0x0\n");
    const std::string dest = "/volume1/bkp/dest1";
    step_root::Write(dest + "/vexobkpinfo.db", "x");
    step_root::Write(dest + "/docs/projects/keep", "");
    step_root::Write("/etc/secret/keep", "");
    step_root::Write("/volume1/bkp/outside/keep", "");
    ASSERT_EQ(0, symlink("/etc/secret", (dest + "/docs/link").c_str()));
    mkdir((dest + "/@app").c_str(), 0755);
    MakeArchive(dest + "/@app/_Vexo_NetShareArchive.db",
                {"/volume1/docs/projects", "/volume1/docs", "/volume1/docs/../../../../etc/secret",
                 "/volume1/docs/../../outside", "/volume1/docs/link", "/volume1/docs/link/sub", "/etc/passwd", "",
                 "/volume1/docs/missing"});
    // A destination that is a link to another tree is not looked into.
    step_root::Write("/volume1/elsewhere/vexobkpinfo.db", "x");
    mkdir("/volume1/elsewhere/@app", 0755);
    mkdir("/volume1/elsewhere/docs", 0755);
    mkdir("/volume1/elsewhere/docs/x", 0755);
    MakeArchive("/volume1/elsewhere/@app/_Vexo_NetShareArchive.db", {"/volume1/docs/x"});
    ASSERT_EQ(0, symlink("/volume1/elsewhere", "/volume1/bkp/linked"));

    ASSERT_EQ(0, UpdateFolderBaseMetadata());
    struct stat st;
    ASSERT_EQ(0, stat((dest + "/docs/projects/.MetaUpdate").c_str(), &st));
    EXPECT_EQ(0777u, st.st_mode & 07777);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(step_root::Exists(dest + "/docs/.MetaUpdate"));  // a whole share marks nothing
    EXPECT_FALSE(step_root::Exists("/etc/secret/.MetaUpdate"));
    EXPECT_FALSE(step_root::Exists("/etc/secret/sub"));
    EXPECT_FALSE(step_root::Exists("/volume1/bkp/outside/.MetaUpdate"));
    EXPECT_FALSE(step_root::Exists("/volume1/elsewhere/docs/x/.MetaUpdate"));
    std::vector<std::string> log = step_root::TakeSyslog();
    // "..", the link twice, a path on no volume, an empty path, a folder
    // that is not there: each its row's failure.
    EXPECT_EQ(7, Count(log, "Fail to mark folder base backup"));
    EXPECT_EQ(1, Count(log, "Invalid parameter"));
    EXPECT_EQ(1, Count(log, "Fail to invoke VEXOShareNamePathGet()"));
    EXPECT_EQ(1, Count(log, "Fail to open folder (/volume1/gone)"));
    EXPECT_EQ(1, Count(log, "Fail to get share path (nopath)"));

    // A database that is no database, or without the table.
    step_root::Write(dest + "/@app/_Vexo_NetShareArchive.db", "not a database at all, just text padding it out......");
    EXPECT_EQ(0, UpdateFolderBaseMetadata());
    log = step_root::TakeSyslog();
    EXPECT_EQ(1, Count(log, "Fail to check folder base backup"));
}

// The shares are walked from one read of the share file: one without a
// path and one whose folder is gone, before the destination's share, cost
// their own message each and the walk goes on to the share after them.
TEST_F(BkpSteps, FolderBaseMetadataGoesOnPastSharesThatFail) {
    step_root::Write("/usr/vexo/etc/smb.share.conf",
                     "[nopath]\n\tvexo:flags=0x0\n[gone]\n\tpath=/volume1/gone\n[bkp]\n\tpath=/volume1/bkp\n");
    const std::string dest = "/volume1/bkp/dest1";
    step_root::Write(dest + "/vexobkpinfo.db", "x");
    step_root::Write(dest + "/docs/projects/keep", "");
    mkdir((dest + "/@app").c_str(), 0755);
    MakeArchive(dest + "/@app/_Vexo_NetShareArchive.db", {"/volume1/docs/projects"});

    ASSERT_EQ(0, UpdateFolderBaseMetadata());
    EXPECT_TRUE(step_root::Exists(dest + "/docs/projects/.MetaUpdate"));
    std::vector<std::string> log = step_root::TakeSyslog();
    EXPECT_EQ(1, Count(log, "Fail to get share path (nopath)"));
    EXPECT_EQ(1, Count(log, "Fail to open folder (/volume1/gone)"));
    EXPECT_EQ(0, Count(log, "Fail to mark folder base backup"));
}

void Exec(const std::string &path, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    char *err = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, &err)) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return 0 == lstat(path.c_str(), &st) ? st.st_mode & 07777 : 01;
}

// Everything on the share is its user's: a marker with a second name (a
// root program's), a WAL-mode database whose "-shm" is such a name, a link
// at the share's own path. Nothing outside the share changes, and the
// database is read without SQLite opening anything beside it.
TEST_F(BkpSteps, FolderBaseMetadataTrustsNothingOnTheShare) {
    step_root::Write("/usr/vexo/etc/smb.share.conf",
                     "[bkp]\n\tpath=/volume1/bkp\n[swapped]\n\tpath=/volume1/swapped\n");
    const std::string dest = "/volume1/bkp/dest1";
    const std::string db = dest + "/@app/_Vexo_NetShareArchive.db";
    step_root::Write(dest + "/vexobkpinfo.db", "x");
    step_root::Write(dest + "/docs/projects/keep", "");
    step_root::Write(dest + "/docs/linked/keep", "");
    step_root::Write("/usr/vexo/bin/program", "#!/bin/sh\n");
    ASSERT_EQ(0, chmod("/usr/vexo/bin/program", 0755));
    step_root::Write("/usr/vexo/bin/other", "#!/bin/sh\n");
    ASSERT_EQ(0, chmod("/usr/vexo/bin/other", 0755));
    ASSERT_EQ(0, link("/usr/vexo/bin/program", (dest + "/docs/linked/.MetaUpdate").c_str()));
    mkdir((dest + "/@app").c_str(), 0755);
    MakeArchive(db, {"/volume1/docs/projects", "/volume1/docs/linked"});
    Exec(db, "pragma journal_mode=wal;");
    ASSERT_EQ(0, link("/usr/vexo/bin/other", (db + "-shm").c_str()));
    ASSERT_EQ(0, symlink("/usr/vexo/bin/made-by-sqlite", (db + "-wal").c_str()));
    // The share's folder swapped for a link to a tree that looks like one.
    step_root::Write("/volume1/elsewhere/dest/vexobkpinfo.db", "x");
    step_root::Write("/volume1/elsewhere/dest/docs/x/keep", "");
    mkdir("/volume1/elsewhere/dest/@app", 0755);
    MakeArchive("/volume1/elsewhere/dest/@app/_Vexo_NetShareArchive.db", {"/volume1/docs/x"});
    ASSERT_EQ(0, symlink("/volume1/elsewhere", "/volume1/swapped"));

    ASSERT_EQ(0, UpdateFolderBaseMetadata());
    EXPECT_EQ(0777u, ModeOf(dest + "/docs/projects/.MetaUpdate")) << "the WAL-mode database was read";
    EXPECT_EQ(0755u, ModeOf("/usr/vexo/bin/program"));
    EXPECT_EQ(0755u, ModeOf("/usr/vexo/bin/other"));
    EXPECT_EQ("#!/bin/sh\n", step_root::Read("/usr/vexo/bin/other"));
    EXPECT_FALSE(step_root::Exists("/usr/vexo/bin/made-by-sqlite"));
    EXPECT_EQ(01u, ModeOf(dest + "/@app/_Vexo_NetShareArchive.db-journal"));
    EXPECT_FALSE(step_root::Exists("/volume1/elsewhere/dest/docs/x/.MetaUpdate"));
    std::vector<std::string> log = step_root::TakeSyslog();
    EXPECT_EQ(1, Count(log, "Fail to mark folder base backup"));
    EXPECT_EQ(1, Count(log, "Fail to open folder (/volume1/swapped)"));
}

// The database's rows are the user's too: a view that yields rows for ever
// stops at the row budget, one that computes for ever without a row at the
// instruction budget, and rows that all fail log a bounded number of lines.
TEST_F(BkpSteps, FolderBaseMetadataBoundsTheWork) {
    struct Case {
        const char *view;
        int failuresLogged;
        const char *ends;
    } const cases[] = {
        {"with recursive c(x) as (select '/volume1/docs/missing/a' union all select x from c) select x from c", 200,
         "more than 100000 rows"},
        {"with recursive c(x) as (select 1 union all select x + 1 from c) select '/volume1/docs/a/b' from c "
         "where x < 0",
         0, "sqlite3_step: [9]"},
    };
    for (const Case &c : cases) {
        step_root::Write("/usr/vexo/etc/smb.share.conf", "[bkp]\n\tpath=/volume1/bkp\n");
        const std::string dest = "/volume1/bkp/dest1";
        step_root::Write(dest + "/vexobkpinfo.db", "x");
        mkdir((dest + "/@app").c_str(), 0755);
        const std::string db = dest + "/@app/_Vexo_NetShareArchive.db";
        unlink(db.c_str());
        Exec(db, (std::string("create view share_archive_tb as ") + c.view + ";").c_str());
        ASSERT_EQ(0, UpdateFolderBaseMetadata());
        std::vector<std::string> log = step_root::TakeSyslog();
        EXPECT_EQ(c.failuresLogged, Count(log, "Fail to mark folder base backup")) << c.view;
        EXPECT_EQ(1, Count(log, c.ends)) << c.view;
        EXPECT_GE(c.failuresLogged * 2 + 5, static_cast<int>(log.size())) << c.view;
    }
}

// The moving steps on crontab lines written by hand: a job the crontab
// reader refuses (every hour, a list of minutes, a month step, a range of
// day names) stays in cron as it was, under its old command, and no task
// is made of it; a week-day range it reads moves with exactly those days.
TEST_F(BkpSteps, JobsTheReaderRefusesStayInCron) {
    const char *kept[] = {
        "30\t*\t*\t*\t*\troot\t/usr/vexo/bin/autoupdate.php\n",
        "15 * * * 1-5 root /usr/vexo/bin/vexolocalbkp -a \"hourly\"\n",
        "0,30 4 * * * root /usr/vexo/bin/vexonetbkps3 --s3add \"twice\"\n",
        "0 4 * */3 * root /usr/vexo/bin/vexolunbkp --eq \"quarterly\"\n",
        "0 5 * * mon-fri root /usr/vexo/bin/vexolocalbkp -a \"names\"\n",
    };
    std::string cron;
    for (const char *line : kept)
        cron += line;
    const std::string moved = "10 2 * * 1-5 root /usr/vexo/bin/vexolocalbkp -a \"workdays\"\n";
    step_root::Write("/etc/crontab", cron + moved);
    step_root::Write(
        "/etc/vexolocalbkp.conf",
        "[hourly]\n\tbkp_folders=\"/a\"\n[names]\n\tbkp_folders=\"/b\"\n[workdays]\n\tbkp_folders=\"/c\"\n");
    step_root::Write("/etc/vexonetbkps3.conf", "[twice]\n\tbkp_folders=\"/d\"\n");
    step_root::Write("/usr/vexo/etc/lunbkp/lunbkptask.conf", "[quarterly]\n\tbkp_server=\"\"\n\tbkp_ip=\"\"\n");

    EXPECT_EQ(0, UpdateAutoUpdateSched());
    (void)UpdateBackupTasks();

    const std::string after = step_root::Read("/etc/crontab");
    for (const char *line : kept)
        EXPECT_NE(std::string::npos, after.find(line)) << line << after;
    EXPECT_EQ(std::string::npos, after.find("vexoupgrade")) << after;
    EXPECT_EQ(std::string::npos, after.find("\"workdays\"")) << after;
    for (const auto &sec : {std::pair<const char *, const char *>{"/etc/vexolocalbkp.conf", "hourly"},
                            {"/etc/vexolocalbkp.conf", "names"},
                            {"/etc/vexonetbkps3.conf", "twice"},
                            {"/usr/vexo/etc/lunbkp/lunbkptask.conf", "quarterly"}}) {
        const std::string id = Value(sec.first, sec.second, "schedule_id");
        EXPECT_TRUE("-1" == id || "<none>" == id) << sec.second << " got a task: " << id;
    }

    const std::string id = Value("/etc/vexolocalbkp.conf", "workdays", "schedule_id");
    VEXO_SCHED_TASK *t = sched_task_alloc();
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sched_task_load(static_cast<int32_t>(std::stol(id)), t)) << id;
    EXPECT_STREQ("0111110", t->szWeek);
    EXPECT_EQ(2u, t->runHour);
    EXPECT_EQ(10u, t->runMin);
    sched_task_free(t);
}

}  // namespace
