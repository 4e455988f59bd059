// Method: a plugin of the group "task_scheduler" is an executable regular
// file in the group's directory. For each stage every plugin is started in
// name order with an argument vector (its path, the action, the stage) and
// an environment that holds only PATH, RESULT and the ORG_/NEW_ variables of
// the two tasks; nothing of a task passes through a shell, so a name or an
// application field full of quotes or "$(...)" stays plain text. Each value
// is cut to 31 characters. A plugin gets 60 seconds, then it is killed;
// its failure is the caller's to log and never stops the change.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sched_internal.h"
#include "vlibc_exec.h"
#include "vlibc_log.h"
#include "vlibc_strlist.h"

namespace {

enum : int { VALUE_SIZE = 32, MAX_VARS = 48, PLUGIN_SECONDS = 60 };

struct env_block {
    char vars[MAX_VARS][64 + VALUE_SIZE];
    char *envp[MAX_VARS + 1];
    int n = 0;
    void add(const char *name, const char *value) {
        if (n >= MAX_VARS) return;
        (void)snprintf(vars[n], sizeof vars[n], "%s=%.*s", name, VALUE_SIZE - 1, value);
        envp[n] = vars[n];
        envp[++n] = nullptr;
    }
    void add_num(const char *name, long long v) {
        char buf[VALUE_SIZE];
        (void)snprintf(buf, sizeof buf, "%lld", v);
        add(name, buf);
    }
};

void add_task(env_block *env, const char *prefix, const VEXO_SCHED_TASK *t) {
    if (nullptr == t) return;
    char name[64];
    auto key = [&](const char *what) {
        (void)snprintf(name, sizeof name, "%s%s", prefix, what);
        return name;
    };
    env->add_num(key("TASK_ID"), t->id);
    env->add_num(key("BACKEND"), t->backend);
    env->add_num(key("OWNER"), t->owner);
    env->add(key("NAME"), t->szName);
    env->add_num(key("STATE"), t->state);
    env->add_num(key("TYPE"), t->type);
    env->add(key("APP"), t->szApp);
    env->add_num(key("YEAR"), t->startYear);
    env->add_num(key("MONTH"), t->startMonth);
    env->add_num(key("DAY"), t->startDay);
    env->add_num(key("HOUR"), t->runHour);
    env->add_num(key("MIN"), t->runMin);
    env->add_num(key("REPEAT_HOUR"), t->repeatHour);
    env->add_num(key("LAST_WORK_HOUR"), t->lastWorkHour);
    char week[VEXO_SCHED_WEEK_SIZE];
    (void)snprintf(week, sizeof week, "%.*s", static_cast<int>(sizeof week - 1), t->szWeek);
    env->add(key("WEEK"), week);
}

// Runs one plugin in a session of its own, "/" as its directory, standard
// streams on /dev/null; 0 when it exited with 0. One that outlives its time
// is killed with its session and reaped by the runner.
int run_plugin(const char *path, const char *action, int stage, const char *const envp[]) {
    char stageText[8];
    (void)snprintf(stageText, sizeof stageText, "%d", stage);
    const char *argv[] = {path, action, stageText, nullptr};
    VLIBC_SPAWN spawn = {
        .szProg = path, .argv = argv, .flags = VLIBC_SPAWN_DETACH, .secLimit = PLUGIN_SECONDS, .envp = envp};
    VLIBC_CHILD_END end = VLIBC_CHILD_NOT_STARTED;
    int status = VLIBCRun(&spawn, &end);
    if (VLIBC_CHILD_TIMED_OUT == end) {
        VLOG(LOG_ERR, "plugin %s did not finish in %d seconds, killed", path, PLUGIN_SECONDS);
    }
    return 0 == status ? 0 : -1;
}

}  // namespace

int sched_plugin_init(SCHED_PLUGINS *p, const char *szAction, const VEXO_SCHED_TASK *pOld,
                      const VEXO_SCHED_TASK *pNew) {
    (void)snprintf(p->szAction, sizeof p->szAction, "%s", szAction);
    p->pOld = pOld;
    p->pNew = pNew;
    p->nPlugins = 0;
    DIR *d = opendir(VEXO_SCHED_PLUGIN_DIR);
    if (nullptr == d) {
        if (ENOENT == errno) return 0;  // no plugin installed
        VLIBC_SET_ERR(VLIBC_ERR_OPEN);
        return -1;
    }
    while (struct dirent *e = readdir(d)) {
        if ('.' != e->d_name[0]) ++p->nPlugins;
    }
    closedir(d);
    return 0;
}

int sched_plugin_exec(SCHED_PLUGINS *p, int stage, int result) {
    if (0 == p->nPlugins) return 0;
    VLIBC_SZLIST *names = VLIBCSzListAlloc(0);
    if (nullptr == names) return -1;
    struct guard {
        VLIBC_SZLIST *l;
        ~guard() { VLIBCSzListFree(l); }
    } g{names};
    if (0 != VLIBCSzListSort(names, VLIBC_SZLIST_SORT_BYTES)) return -1;
    DIR *d = opendir(VEXO_SCHED_PLUGIN_DIR);
    if (nullptr == d) return -1;
    while (struct dirent *e = readdir(d)) {
        if ('.' == e->d_name[0]) continue;
        if (VLIBCSzListPush(&g.l, e->d_name) < 0) {
            closedir(d);
            return -1;
        }
    }
    closedir(d);

    env_block *env = static_cast<env_block *>(calloc(1, sizeof(env_block)));
    if (nullptr == env) return -1;
    env->envp[0] = nullptr;
    env->add("PATH", "/sbin:/bin:/usr/sbin:/usr/bin");
    env->add_num("RESULT", result);
    add_task(env, "ORG_", p->pOld);
    add_task(env, "NEW_", p->pNew);

    int rc = 0;
    for (int i = 0; i < g.l->nItem; ++i) {
        char path[512];
        int n = snprintf(path, sizeof path, "%s/%s", VEXO_SCHED_PLUGIN_DIR, VLIBCSzListGet(g.l, i));
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;  // no file has such a name
        struct stat st;
        if (0 != stat(path, &st) || !S_ISREG(st.st_mode) || 0 == (st.st_mode & 0111)) continue;
        // Root runs it: only a plugin nobody else could have changed.
        if ((0 != st.st_uid && geteuid() != st.st_uid) || 0 != (st.st_mode & 022)) {
            VLOG(LOG_ERR, "plugin %s is writable by others, not run", path);
            rc = -1;
            continue;
        }
        if (0 != run_plugin(path, p->szAction, stage, env->envp)) {
            VLOG(LOG_ERR, "plugin %s failed at stage %d of %s", path, stage, p->szAction);
            rc = -1;
        }
    }
    free(env);
    return rc;
}

void sched_plugin_close(SCHED_PLUGINS *p) { p->nPlugins = 0; }
